/*
 * Converts between the one-byte area codes of the converter protocol and their text form. Codes 0
 * to 4 are the named areas R F I P D, read requests carry them offset by 0x80, and any other byte
 * stands for itself. ParseArea and AreaName round-trip each other.
 */
#include "ConverterArea.h"

#include "EmulatorBytes.h"

#include <cstdio>
#include <stdexcept>

namespace rd6emu {

namespace {

constexpr std::string_view NamedAreas = "RFIPD";
constexpr std::uint8_t FirstReadCode = 0x80;

}  // namespace

AreaCode AreaOfReadCode(std::uint8_t code)
{
    // For example, 0x82 gives 2 (I); codes below 0x80 and from 0x85 up pass through unchanged.
    if (code >= FirstReadCode && code < FirstReadCode + NamedAreas.size())
        return static_cast<AreaCode>(code - FirstReadCode);
    return code;
}

AreaCode AreaOfWriteCode(std::uint8_t code)
{
    return code;
}

AreaCode ParseArea(std::string_view text)
{
    // A letter of RFIPD gives 0 to 4; any other printable, non-space character gives its own byte,
    // so "y" gives 0x79.
    if (text.size() == 1) {
        std::size_t named = NamedAreas.find(text[0]);
        if (named != std::string_view::npos)
            return static_cast<AreaCode>(named);
        auto c = static_cast<unsigned char>(text[0]);
        if (c > ' ' && c < 0x7F)
            return c;
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // Only 0x-prefixed text reaches here; ParseNumber is given 0xFF as its bound.
        return static_cast<AreaCode>(ParseNumber(text, 0xFF));
    }
    throw std::invalid_argument("bad area: " + std::string(text) + " (R F I P D, one printable character or 0xHH)");
}

std::string AreaName(AreaCode area)
{
    if (area < NamedAreas.size())
        return std::string(1, NamedAreas[area]);
    // Skipping the letters RFIPD keeps code 0x52 from printing as "R", which would parse back as
    // 0; such codes print as "0x52".
    if (area > ' ' && area < 0x7F && NamedAreas.find(static_cast<char>(area)) == std::string_view::npos)
        return std::string(1, static_cast<char>(area));
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", area);
    return text;
}

}  // namespace rd6emu
