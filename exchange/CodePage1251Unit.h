#pragma once
// Code page 1251 <-> UTF-8. Converters send their identification text in cp1251; the
// programs work in UTF-8. Bad bytes never throw: a cp1251 byte without a character (0x98)
// decodes to U+FFFD; a character that cp1251 cannot hold, and any byte that is not part of
// well-formed UTF-8, encodes as '?'.
// Each call opens its own iconv descriptor, so calls from several threads do not meet.
#include <string>
#include <string_view>

std::string Cp1251ToUtf8(std::string_view aText);
std::string Utf8ToCp1251(std::string_view aText);

// Text a converter (or any host answering a broadcast) sent, in code page 1251, as UTF-8 that
// is safe on a terminal: each control character (below 0x20 and 0x7F) becomes a blank, so
// widths stay, and 0x98, which code page 1251 lacks, becomes "?".
std::string PrintableDeviceText(std::string_view aCp1251);
