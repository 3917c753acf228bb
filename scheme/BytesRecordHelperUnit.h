#pragma once
// Byte arrays as the write log and the bit display show them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class TBytesRecordHelper {
public:
    // A copy of aSize bytes at aData; empty when aSize is below 1.
    static std::vector<uint8_t> Create(const void* aData, std::ptrdiff_t aSize);
    // Two upper-case hexadecimal digits per byte, aSeparator between bytes ("00 AB FF").
    static std::string ToHexString(std::span<const uint8_t> aBytes, const std::string& aSeparator);
    // The bytes as 0/1 digits, the last byte first and each byte's most significant bit first;
    // aBitSeparator between the digits of a byte, aByteSeparator between bytes.
    static std::string ToBinString(std::span<const uint8_t> aBytes, const std::string& aBitSeparator,
                                   const std::string& aByteSeparator);
};
