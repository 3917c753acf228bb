#pragma once
// UTF-8 <-> code page 1251 for the converter's identification text, through iconv.
// The emulator has its own codec on purpose: it must not share a mistake with the product's.

#include "EmulatorBytes.h"

#include <span>
#include <string>
#include <string_view>

namespace rd6emu {

// Throws std::invalid_argument naming the text when it is not valid UTF-8 or has a character
// that code page 1251 lacks. NUL characters pass through as 0x00.
Bytes EncodeCp1251(std::string_view utf8);

// Byte 0x98 (unassigned) becomes U+FFFD.
std::string DecodeCp1251(std::span<const std::uint8_t> bytes);

}  // namespace rd6emu
