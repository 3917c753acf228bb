#pragma once
// Byte strings of the emulated converters and their hex text form (control lines, journal).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rd6emu {

using Bytes = std::vector<std::uint8_t>;

// "00A1FF": two upper-case digits per byte, no separators.
std::string ToHex(std::span<const std::uint8_t> bytes);

// Two hex digits per byte, either case; an empty text gives no bytes. Throws std::invalid_argument.
Bytes FromHex(std::string_view text);

// Whole unsigned number, decimal or with a 0x prefix hex, at most maxValue. Throws std::invalid_argument.
std::uint64_t ParseNumber(std::string_view text, std::uint64_t maxValue);

}  // namespace rd6emu
