/*
 * Wraps PCRE2. The constructor compiles the pattern once and throws on a bad one. Search creates
 * fresh match data on every call, so one const TRegex can be shared. ReplaceAll calls Search
 * repeatedly, each time from where the last match ended, and builds the result.
 */
#include "RegexUnit.h"

#include "ExceptionUnit.h"

#include <new>

namespace {

std::string ErrorText(int aCode)
{
    // A negative result, from an unknown code or a message too long for the buffer, falls back to
    // the bare number.
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(aCode, buffer, sizeof buffer) < 0)
        return "error " + std::to_string(aCode);
    return reinterpret_cast<const char*>(buffer);
}

struct TMatchDataDeleter {
    void operator()(pcre2_match_data* aData) const { pcre2_match_data_free(aData); }
};

} // namespace

TRegex::TRegex(std::string_view aPattern, TRegexCase aCase)
{
    const uint32_t options = aCase == TRegexCase::Ignore ? PCRE2_CASELESS : 0;
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    // The pattern is passed with its length, so it need not be NUL-terminated.
    FCode.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(aPattern.data()), aPattern.size(), options, &errorCode,
                              &errorOffset, nullptr));
    if (!FCode) {
        throw Exception("Bad regular expression \"" + std::string(aPattern) + "\" at offset " +
                        std::to_string(errorOffset) + ": " + ErrorText(errorCode));
    }
}

bool TRegex::Search(std::string_view aText, size_t& aStart, size_t& aLength, size_t aFrom) const
{
    // aFrom equal to the size is allowed, so an empty match at the very end can still be found.
    if (aFrom > aText.size())
        return false;
    // Created per call from the pattern, so concurrent searches share nothing but the compiled
    // code.
    std::unique_ptr<pcre2_match_data, TMatchDataDeleter> matchData(
        pcre2_match_data_create_from_pattern(FCode.get(), nullptr));
    if (!matchData)
        throw std::bad_alloc();
    // PCRE2 refuses a null subject even when it is empty.
    const char* subject = aText.data() != nullptr ? aText.data() : "";
    const int rc = pcre2_match(FCode.get(), reinterpret_cast<PCRE2_SPTR>(subject), aText.size(), aFrom, 0,
                               matchData.get(), nullptr);
    if (rc == PCRE2_ERROR_NOMATCH)
        return false;
    if (rc < 0)
        throw Exception("Regular expression match failed: " + ErrorText(rc));
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData.get());
    aStart = ovector[0];
    // Never negative for our patterns; guarded so a pattern with \K cannot wrap the length.
    aLength = ovector[1] > ovector[0] ? ovector[1] - ovector[0] : 0;
    return true;
}

std::string TRegex::ReplaceAll(std::string_view aText, std::string_view aReplacement) const
{
    std::string result;
    result.reserve(aText.size());
    size_t position = 0;
    size_t start = 0, length = 0;
    // Each round copies the text between the end of the last match and the start of this one, then
    // appends the replacement.
    while (position <= aText.size() && Search(aText, start, length, position)) {
        result.append(aText.substr(position, start - position));
        result.append(aReplacement);
        position = start + length;
        // Trace with pattern "a*", replacement "X" and text "bc": empty matches at 0, 1 and 2 give
        // "XbXcX", and position 3 ends the loop.
        if (length == 0) {
            // An empty match: keep the next byte and search on after it, or the loop would stall.
            if (position < aText.size())
                result += aText[position];
            ++position;
        }
    }
    // After an empty match at the end, position is past the size and nothing is left to copy.
    if (position < aText.size())
        result.append(aText.substr(position));
    return result;
}
