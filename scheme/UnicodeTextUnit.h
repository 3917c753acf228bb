#pragma once
// UTF-8 and UTF-16 by hand, without the locale or iconv: device texts in UTF-16LE and the
// descriptor's UTF-16LE document must round-trip exactly, and malformed input must be seen.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char32_t CReplacementCharacter = 0xFFFD;

// The code points of well-formed UTF-8 (shortest forms of scalar values only); False at the
// first malformed sequence.
bool DecodeUtf8(std::string_view aText, std::vector<char32_t>& aCodePoints);
void AppendUtf8(std::string& aText, char32_t aCodePoint);
// One unit, or a surrogate pair above U+FFFF.
void AppendUtf16(std::vector<uint16_t>& aUnits, char32_t aCodePoint);
// UTF-16 code units as UTF-8; an unpaired surrogate becomes U+FFFD and clears aWellFormed.
std::string Utf16ToUtf8(std::span<const uint16_t> aUnits, bool& aWellFormed);
