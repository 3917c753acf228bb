/*
 * Reads and writes single bits and bit ranges of byte buffers. The public functions first validate
 * the bit numbers through CheckBit or CheckField. Only then do they call BitAt and PutBit, which
 * index without any check. A range is walked one bit at a time, with bit i of the value paired
 * with buffer bit aFromBit + i.
 */
#include "BitOperationsUnit.h"

#include "ExceptionUnit.h"

#include <string>

namespace {

constexpr unsigned CMaxFieldBits = 32;

void CheckBit(const char* aRoutine, size_t aSize, uint16_t aBit)
{
    // aBit / 8 is the byte index: in a 2-byte buffer, bit 15 passes and bit 16 throws.
    if (aBit / 8u >= aSize) {
        throw Exception(std::string(aRoutine) + ": bit " + std::to_string(aBit) + " is outside the " +
                        std::to_string(aSize) + "-byte buffer");
    }
}

// Checked once for the whole range, so a bad range leaves the buffer as it was.
void CheckField(const char* aRoutine, size_t aSize, uint16_t aFromBit, uint16_t aToBit)
{
    // Only the difference is checked, because callers have already returned for aToBit < aFromBit.
    // For bits 3..34 the difference is 31 and passes as 32 bits; for 3..35 it is 32 and throws.
    if (unsigned(aToBit - aFromBit) >= CMaxFieldBits) {
        throw Exception(std::string(aRoutine) + ": bits " + std::to_string(aFromBit) + ".." +
                        std::to_string(aToBit) + " span more than 32 bits");
    }
    // Checking the last bit is enough, since aFromBit is never above it here.
    CheckBit(aRoutine, aSize, aToBit);
}

bool BitAt(std::span<const uint8_t> aData, unsigned aBit)
{
    return (aData[aBit / 8] >> (aBit % 8)) & 1u;
}

void PutBit(std::span<uint8_t> aData, unsigned aBit, bool aValue)
{
    // For bit 10 the mask is 0x04, and it applies to byte 1.
    const auto mask = static_cast<uint8_t>(1u << (aBit % 8));
    if (aValue)
        aData[aBit / 8] |= mask;
    else
        aData[aBit / 8] &= static_cast<uint8_t>(~mask);
}

} // namespace

void ClearBitMask(uint32_t& aCell, uint32_t aMask)
{
    aCell &= ~aMask;
}

bool GetBit(std::span<const uint8_t> aData, uint16_t aBit)
{
    CheckBit("GetBit", aData.size(), aBit);
    return BitAt(aData, aBit);
}

void SetBit(std::span<uint8_t> aData, uint16_t aBit, bool aValue)
{
    CheckBit("SetBit", aData.size(), aBit);
    PutBit(aData, aBit, aValue);
}

uint32_t GetBitField(std::span<const uint8_t> aData, uint16_t aFromBit, uint16_t aToBit)
{
    if (aToBit < aFromBit)
        return 0;
    CheckField("GetBitField", aData.size(), aFromBit, aToBit);
    uint32_t result = 0;
    for (unsigned i = 0; i <= unsigned(aToBit - aFromBit); ++i) {
        if (BitAt(aData, aFromBit + i))
            result |= uint32_t(1) << i;
    }
    return result;
}

void SetBitField(std::span<uint8_t> aData, uint16_t aFromBit, uint16_t aToBit, uint32_t aValue)
{
    if (aToBit < aFromBit)
        return;
    CheckField("SetBitField", aData.size(), aFromBit, aToBit);
    for (unsigned i = 0; i <= unsigned(aToBit - aFromBit); ++i)
        PutBit(aData, aFromBit + i, (aValue >> i) & 1u);
}
