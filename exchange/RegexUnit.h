#pragma once
// A compiled PCRE2 pattern that several threads may use at once (match data is per call).
// Matching is bytewise: no UTF or Unicode properties, so \s, \d and [a-f] mean ASCII only.
// UTF-8 text passes through untouched; a \s that took 0xA0 would cut "Р" (D0 A0) in half.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

enum class TRegexCase { Sensitive, Ignore };

class TRegex {
public:
    // Throws Exception when aPattern does not compile.
    explicit TRegex(std::string_view aPattern, TRegexCase aCase = TRegexCase::Sensitive);

    // First match at or after aFrom: its offset and length. False when there is none.
    bool Search(std::string_view aText, size_t& aStart, size_t& aLength, size_t aFrom = 0) const;

    // aText with every non-overlapping match replaced by aReplacement, taken literally.
    std::string ReplaceAll(std::string_view aText, std::string_view aReplacement) const;

private:
    struct TCodeDeleter {
        void operator()(pcre2_code* aCode) const { pcre2_code_free(aCode); }
    };
    std::unique_ptr<pcre2_code, TCodeDeleter> FCode;
};
