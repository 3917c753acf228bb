#pragma once
// Memory areas of a converter, keyed by their wire code: R 0, F 1, I 2, P 3, D 4; any other
// code (e.g. 'y' = 0x79) names an extra area of its own.

#include <cstdint>
#include <string>
#include <string_view>

namespace rd6emu {

using AreaCode = std::uint8_t;

// Area addressed by the code byte of a 7-byte read request (0x80..0x84 are R..D).
AreaCode AreaOfReadCode(std::uint8_t code);

// Area addressed by the code byte of a write request (0..4 are R..D).
AreaCode AreaOfWriteCode(std::uint8_t code);

// "R".."D" for the five named areas; else one character (the code's own byte, e.g. "y") or "0x80".
// Throws std::invalid_argument for anything else.
AreaCode ParseArea(std::string_view text);

// Inverse of ParseArea for display: "R", "y", "0x80".
std::string AreaName(AreaCode area);

}  // namespace rd6emu
