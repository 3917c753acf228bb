/*
 * Takes an identification string apart with a small set of regular expressions. Each extractor
 * takes the first match of its pattern and trims it, and the device name is what remains once
 * every tag pattern has been removed. ExtractMajorVersion works on the output of ExtractVersion,
 * and FormatDeviceName combines StripIDTags with ExtractVersion. The compiled patterns are
 * function-local statics, built once on first use.
 */
#include "IDReadUtilityUnit.h"

#include "RegexUnit.h"

#include <charconv>
#include <string_view>

namespace {

// Each tag takes one optional blank after it, so removing the tag removes the separator too.
constexpr std::string_view CEALPattern = R"(EAL=[0-9a-f]{4}\s?)";
constexpr std::string_view CPIDPattern = R"(PID=[0-9a-f]{4}\s?)";
constexpr std::string_view CVIDPattern = R"(VID=[0-9a-f]{4}\s?)";
// The pattern has no word boundaries, so a run of nine digits yields its first eight; stripping
// then leaves the ninth digit in the name.
constexpr std::string_view CTechNumberPattern = R"(\d{8}\s?)";
constexpr std::string_view CVersionPattern = R"([r]\d[.]\d{1,3}\s?)";
// This pattern is applied only to ExtractVersion's result, so "\d+" here always meets a single
// digit, e.g. "r1." in "r1.004".
constexpr std::string_view CMajorVersionPattern = R"([r]\d+[.])";

constexpr size_t CPIDDigitsOffset = 4; // after "PID="
constexpr size_t CPIDDigitsLength = 4;

std::string Trim(std::string_view aText)
{
    // Every byte up to 32 counts as an edge, control characters included. UTF-8 lead and
    // continuation bytes are above 127 as unsigned, so Cyrillic text is never cut.
    const auto isEdge = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    size_t first = 0;
    size_t last = aText.size();
    while (first < last && isEdge(aText[first]))
        ++first;
    while (last > first && isEdge(aText[last - 1]))
        --last;
    return std::string(aText.substr(first, last - first));
}

// The first match of aRegex in aText, or "" when there is none.
std::string_view FirstMatch(const TRegex& aRegex, std::string_view aText)
{
    size_t start = 0, length = 0;
    if (!aRegex.Search(aText, start, length))
        return {};
    return aText.substr(start, length);
}

} // namespace

std::string StripIDTags(const std::string& aID)
{
    // Stripping ignores case, but ExtractVersion does not. So "R1.004" is removed from the name
    // yet never reported as the version.
    static const TRegex tags[] = {
        TRegex(CEALPattern, TRegexCase::Ignore),        TRegex(CPIDPattern, TRegexCase::Ignore),
        TRegex(CVIDPattern, TRegexCase::Ignore),        TRegex(CTechNumberPattern, TRegexCase::Ignore),
        TRegex(CVersionPattern, TRegexCase::Ignore),
    };
    std::string name = aID;
    for (const TRegex& tag : tags)
        name = tag.ReplaceAll(name, "");
    // Tags are removed together with the blank after them, so only the edges need trimming.
    // Example: "РД-6 r1.004 12345678 PID=1015" loses "PID=1015", then "12345678 ", then "r1.004 ",
    // leaving "РД-6 ", which trims to "РД-6".
    return Trim(name);
}

std::string ExtractTechNumber(const std::string& aID)
{
    static const TRegex techNumber(CTechNumberPattern);
    return Trim(FirstMatch(techNumber, aID));
}

std::string ExtractVersion(const std::string& aID)
{
    static const TRegex version(CVersionPattern);
    return Trim(FirstMatch(version, aID));
}

int ExtractMajorVersion(const std::string& aID)
{
    static const TRegex majorVersion(CMajorVersionPattern);
    const std::string version = ExtractVersion(aID);
    if (version.empty())
        return -1;
    const std::string_view match = FirstMatch(majorVersion, version);
    if (match.size() < 2)
        return -1;
    // Drops the leading "r" and the trailing "."; for "r1." the result is "1".
    const std::string_view digits = match.substr(1, match.size() - 2);
    int result = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
    // The text must be consumed entirely, or the result is -1 rather than a partial number.
    if (error != std::errc() || end != digits.data() + digits.size())
        return -1;
    return result;
}

int ExtractPID(const std::string& aID)
{
    static const TRegex pid(CPIDPattern, TRegexCase::Ignore);
    const std::string_view match = FirstMatch(pid, aID);
    // Guards the fixed offset below. A match is at least "PID=" plus four digits, since a trailing
    // blank only makes it longer.
    if (match.size() < CPIDDigitsOffset + CPIDDigitsLength)
        return -1;
    const std::string_view digits = match.substr(CPIDDigitsOffset, CPIDDigitsLength);
    int result = 0;
    // Base 16 accepts digits of either case; "PID=1015" gives 0x1015 = 4117.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result, 16);
    if (error != std::errc() || end != digits.data() + digits.size())
        return -1;
    return result;
}

std::string FormatDeviceName(const std::string& aID)
{
    const std::string name = StripIDTags(aID);
    const std::string version = ExtractVersion(aID);
    // An ID made only of tags comes back whole, tags included, rather than as an empty name.
    if (name.empty())
        return aID;
    if (version.empty())
        return name;
    return name + " (" + version + ")";
}
