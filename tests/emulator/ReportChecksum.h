#pragma once
// The converter's report checksum: 0xFF plus the covered bytes, modulo 256.

#include <cstdint>
#include <span>

namespace rd6emu {

std::uint8_t ReportChecksum(std::span<const std::uint8_t> covered);

}  // namespace rd6emu
