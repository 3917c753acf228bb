/*
 * Copies raw memory into byte vectors and renders byte spans as hexadecimal or binary digit text;
 * the functions share no state.
 */
#include "BytesRecordHelperUnit.h"

#include <cstring>

std::vector<uint8_t> TBytesRecordHelper::Create(const void* aData, std::ptrdiff_t aSize)
{
    if (aSize < 1)
        return {};
    std::vector<uint8_t> result(static_cast<size_t>(aSize));
    std::memcpy(result.data(), aData, result.size());
    return result;
}

std::string TBytesRecordHelper::ToHexString(std::span<const uint8_t> aBytes, const std::string& aSeparator)
{
    static constexpr char CDigits[] = "0123456789ABCDEF";
    std::string result;
    for (size_t i = 0; i < aBytes.size(); ++i) {
        if (i > 0)
            result += aSeparator;
        // High nibble first: 0xAB gives 'A' then 'B'.
        result += CDigits[aBytes[i] >> 4];
        result += CDigits[aBytes[i] & 0x0F];
    }
    return result;
}

std::string TBytesRecordHelper::ToBinString(std::span<const uint8_t> aBytes, const std::string& aBitSeparator,
                                            const std::string& aByteSeparator)
{
    std::string result;
    // Counts down so the last byte comes first; testing before decrementing stops at index 0
    // without unsigned wrap. For {0x01, 0x80} with empty separators this gives 1000000000000001.
    for (size_t i = aBytes.size(); i-- > 0;) {
        if (i + 1 < aBytes.size())
            result += aByteSeparator;
        for (int bit = 7; bit >= 0; --bit) {
            if (bit < 7)
                result += aBitSeparator;
            result += (aBytes[i] >> bit) & 1 ? '1' : '0';
        }
    }
    return result;
}
