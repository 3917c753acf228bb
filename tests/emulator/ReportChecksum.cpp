/*
 * Adds each byte to 0xFF and keeps the low byte: {0x01} gives 0x00.
 */
#include "ReportChecksum.h"

namespace rd6emu {

std::uint8_t ReportChecksum(std::span<const std::uint8_t> covered)
{
    unsigned sum = 0xFF;
    for (std::uint8_t b : covered)
        sum += b;
    return static_cast<std::uint8_t>(sum);
}

}  // namespace rd6emu
