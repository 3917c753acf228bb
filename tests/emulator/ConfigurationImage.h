#pragma once
// The configuration image a converter keeps in area "I" from address 0, written out by hand so
// that the exchange library's own encoder is checked against it, not against itself. Every
// field holds a value of its own, none 0. Integers are little-endian.
//
// The two line use counts at 0x60 and 0x64 are the converter's run-time state: 0 here (both
// lines free), set by a test with "mem write <key> I 0x60 <8 bytes>". A client's writes leave
// them alone (WriteClientBytes).

#include "ConverterArea.h"
#include "ConverterMemory.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace rd6emu {

inline constexpr AreaCode ConfigurationArea = 2;  // "I"
inline constexpr std::uint32_t LineCountsAddress = 0x60;
inline constexpr std::uint32_t LineCountsSize = 8;

// clang-format off
inline constexpr std::array<std::uint8_t, 1024> DefaultConfigurationImage = [] {
    std::array<std::uint8_t, 1024> image{};
    const std::uint8_t head[0x60] = {
        // 0x00 serial number "12345678", then 8 unused bytes
        0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,  0, 0, 0, 0, 0, 0, 0, 0,
        // 0x10 IP 192.168.1.240      0x14 mask 255.255.255.0   0x18 gateway 192.168.1.1
        0xF0, 0x01, 0xA8, 0xC0,       0x00, 0xFF, 0xFF, 0xFF,   0x01, 0x01, 0xA8, 0xC0,
        // 0x1C MAC ..:0A:0B:0C, 0x1F DHCP on (bit 0)
        0x0A, 0x0B, 0x0C, 0x01,
        // RS-232: 0x20 buffer 1024        0x24 time-out 50 ms
        0x00, 0x04, 0x00, 0x00,           0x32, 0x00, 0x00, 0x00,
        // 0x28 delimiter 1 0x0D, 0x29 delimiter 2 0x0A    0x2C speed 115200
        0x0D, 0x0A, 0, 0,                                   0x00, 0xC2, 0x01, 0x00,
        // 0x30 parity 2 "odd" (bits 0-2), stop code 1 "2" (bits 3-4), flow 1 "rts/cts" (bits 5-6),
        //      delimiter 1 in use (bit 7); 0x31 bit 0: delimiter 2 in use
        0xAA, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        // RS-485: 0x40 buffer 512         0x44 time-out 20 ms
        0x00, 0x02, 0x00, 0x00,           0x14, 0x00, 0x00, 0x00,
        // 0x48 delimiter 1 0x03, 0x49 delimiter 2 0x04    0x4C speed 9600
        0x03, 0x04, 0, 0,                                   0x80, 0x25, 0x00, 0x00,
        // 0x50 parity 1 "even" (bits 0-2), stop code 1 "2" (bits 3-4), delimiter 1 in use
        //      (bit 7); 0x51 bit 0: delimiter 2 in use
        0x89, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    };
    for (std::size_t i = 0; i < sizeof head; ++i)
        image[i] = head[i];
    // 0x60 RS-232 use count 0, 0x64 RS-485 use count 0; then zeros up to the trailer.
    // 0x3F8 the number 96; 0x3FC the 32-bit sum of the 256 words taken while both were 0.
    const std::uint8_t trailer[8] = {0x60, 0x00, 0x00, 0x00,  0x6A, 0x74, 0xC8, 0xEE};
    for (std::size_t i = 0; i < sizeof trailer; ++i)
        image[0x3F8 + i] = trailer[i];
    return image;
}();
// clang-format on

inline constexpr std::size_t SerialNumberSize = 8;
inline constexpr std::size_t TrailerAddress = 0x3F8;

// One converter's image: the default with the converter's own tech number as its serial number,
// so that reading two converters tells them apart, and the trailer sum taken again. A key that
// is not 8 digits (no real converter has one) keeps the default serial number.
inline std::array<std::uint8_t, 1024> ConfigurationImageFor(std::string_view techNumber)
{
    std::array<std::uint8_t, 1024> image = DefaultConfigurationImage;
    const bool digits = techNumber.size() == SerialNumberSize &&
                        techNumber.find_first_not_of("0123456789") == std::string_view::npos;
    if (!digits)
        return image;
    for (std::size_t i = 0; i < SerialNumberSize; ++i)
        image[i] = static_cast<std::uint8_t>(techNumber[i]);
    const std::uint32_t trailerSize = 0x60;
    for (std::size_t i = TrailerAddress; i < image.size(); ++i)
        image[i] = 0;
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < image.size(); at += 4)
        sum += static_cast<std::uint32_t>(image[at]) | static_cast<std::uint32_t>(image[at + 1]) << 8 |
               static_cast<std::uint32_t>(image[at + 2]) << 16 | static_cast<std::uint32_t>(image[at + 3]) << 24;
    for (std::size_t i = 0; i < 4; ++i) {
        image[TrailerAddress + i] = static_cast<std::uint8_t>(trailerSize >> (8 * i));
        image[TrailerAddress + 4 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
    }
    return image;
}

// A client's write: every byte lands except the line use counts, which only the converter
// changes.
inline void WriteClientBytes(ConverterMemory& memory, AreaCode area, std::uint32_t address,
                             std::span<const std::uint8_t> bytes)
{
    if (area != ConfigurationArea) {
        memory.Write(area, address, bytes);
        return;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        if (at < LineCountsAddress || at >= LineCountsAddress + LineCountsSize)
            memory.Write(area, at, bytes.subspan(i, 1));
    }
}

}  // namespace rd6emu
