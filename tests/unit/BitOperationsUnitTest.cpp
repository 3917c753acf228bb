/*
 * Tests the bit helpers on byte buffers, where bit n is weight 1<<(n%8) in byte n/8; bit 9, for
 * example, is 0x02 in byte 1. The field functions take an inclusive range from..to of at most 32
 * bits, with bit from as the value's lowest bit. A reversed range reads 0 and writes nothing, and
 * value bits above the width are dropped. Bits past the buffer, or fields wider than 32 bits,
 * throw and leave the buffer as it was.
 */
#include "BitOperationsUnit.h"

#include "ExceptionUnit.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

TEST(BitOperationsTest, ClearBitMask)
{
    uint32_t cell = 0xFFFF00F0;
    // The mask clears bits 31 and 4: 0xFFFF00F0 becomes 0x7FFF00E0.
    ClearBitMask(cell, 0x8000'0010);
    EXPECT_EQ(cell, 0x7FFF00E0u);
}

TEST(BitOperationsTest, GetAndSetSingleBits)
{
    const TBytes data = {0x00, 0x02};
    EXPECT_TRUE(GetBit(data, 9));
    EXPECT_FALSE(GetBit(data, 8));

    TBytes cleared = {0x00, 0x00};
    SetBit(cleared, 15, true);
    EXPECT_EQ(cleared, (TBytes{0x00, 0x80}));

    TBytes full = {0xFF, 0xFF};
    SetBit(full, 3, false);
    EXPECT_EQ(full, (TBytes{0xF7, 0xFF}));
}

TEST(BitOperationsTest, BitFieldEdges)
{
    const TBytes byte18 = {0x18};
    // 0x18 has bits 3 and 4 set, so field 3..4 reads 0b11 = 3, field 5..6 reads 0, and the
    // reversed range 4..3 also reads 0.
    EXPECT_EQ(GetBitField(byte18, 3, 4), 3u);
    EXPECT_EQ(GetBitField(byte18, 5, 6), 0u);
    EXPECT_EQ(GetBitField(byte18, 4, 3), 0u);

    TBytes data = {0x08};
    // Bits 0..2 take 13 & 7 = 5, and bit 3 of 0x08 is kept: 0x08 | 0x05 = 0x0D.
    SetBitField(data, 0, 2, 13);
    EXPECT_EQ(data, (TBytes{0x0D})) << "only the low three bits of 13 (5) are stored, bit 3 stays";

    TBytes untouched = {0xA5};
    SetBitField(untouched, 4, 3, 0xFFFFFFFF);
    EXPECT_EQ(untouched, (TBytes{0xA5}));
}

TEST(BitOperationsTest, Full32BitFieldAcrossBytes)
{
    TBytes data(6, 0x00);
    // 0xDEADBEEF shifted up by four bits is 0xDEADBEEF0, stored low byte first as F0 EE DB EA 0D.
    // Reading bits 0..31 gives its low 32 bits, 0xEADBEEF0.
    SetBitField(data, 4, 35, 0xDEADBEEF);
    EXPECT_EQ(data, (TBytes{0xF0, 0xEE, 0xDB, 0xEA, 0x0D, 0x00}));
    EXPECT_EQ(GetBitField(data, 4, 35), 0xDEADBEEFu);
    EXPECT_EQ(GetBitField(data, 0, 31), 0xEADBEEF0u);
}

TEST(BitOperationsTest, HighestBitNumberReachesByte8191)
{
    TBytes data(8192, 0x00);
    // 65535 / 8 = 8191 with remainder 7, so the bit lands as 0x80 in the last byte. 65504..65535
    // is a 32-bit field whose top bit is that bit.
    SetBit(data, 65535, true);
    EXPECT_EQ(data.back(), 0x80);
    EXPECT_EQ(GetBitField(data, 65504, 65535), 0x8000'0000u);
}

TEST(BitOperationsTest, RandomFieldRoundTripLeavesOtherBitsAlone)
{
    // A fixed seed makes every failure repeat with the same data.
    std::mt19937 random(20240521);
    constexpr unsigned CBufferBits = 16 * 8;
    for (int round = 0; round < 2000; ++round) {
        TBytes data(16);
        for (auto& byte : data)
            byte = static_cast<uint8_t>(random());
        const TBytes before = data;
        const auto from = static_cast<uint16_t>(random() % CBufferBits);
        // The width is capped so that to never passes bit 127, the last bit of the 16-byte buffer.
        const unsigned maxWidth = std::min(32u, CBufferBits - from);
        const unsigned width = 1 + random() % maxWidth;
        const auto to = static_cast<uint16_t>(from + width - 1);
        const uint32_t value = random();
        // Shifting a 32-bit value by 32 is undefined, so the full-width mask is given directly.
        const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (uint32_t(1) << width) - 1;

        SetBitField(data, from, to, value);

        ASSERT_EQ(GetBitField(data, from, to), value & mask) << "bits " << from << ".." << to;
        for (unsigned bit = 0; bit < CBufferBits; ++bit) {
            if (bit < from || bit > to) {
                ASSERT_EQ(GetBit(data, bit), GetBit(before, bit)) << "bit " << bit << " outside " << from << ".."
                                                                   << to;
            }
        }
    }
}

TEST(BitOperationsTest, BadBitNumbersThrowAndLeaveTheBufferAlone)
{
    const TBytes original = {0x5A, 0xC3};
    TBytes data = original;

    EXPECT_THROW(GetBit(data, 16), Exception);
    EXPECT_THROW(SetBit(data, 16, true), Exception);
    EXPECT_THROW(GetBit(std::span<const uint8_t>(), 0), Exception);
    EXPECT_THROW(GetBitField(data, 8, 16), Exception);
    // The range starts inside the buffer: nothing may be written before the end is found outside.
    EXPECT_THROW(SetBitField(data, 8, 16, 0), Exception);
    // 0..65535 runs past the buffer and is also far wider than 32 bits.
    EXPECT_THROW(SetBitField(data, 0, 65535, 0), Exception);
    EXPECT_EQ(data, original);

    TBytes large(8, 0x00);
    EXPECT_THROW(GetBitField(large, 0, 32), Exception) << "33 bits";
    EXPECT_THROW(SetBitField(large, 0, 32, 0xFFFFFFFF), Exception) << "33 bits";
    // 10..60 fits inside the 64-bit buffer but is 51 bits wide.
    EXPECT_THROW(SetBitField(large, 10, 60, 0xFFFFFFFF), Exception);
    EXPECT_EQ(large, TBytes(8, 0x00));
}

} // namespace
