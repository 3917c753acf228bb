/*
 * Converts between bytes and text. It writes uppercase hex without separators, reads that hex back
 * into bytes, and parses decimal or 0x-prefixed hex numbers up to a maximum the caller gives.
 * Malformed input throws std::invalid_argument quoting the text.
 */
#include "EmulatorBytes.h"

#include <stdexcept>

namespace rd6emu {

namespace {

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // -1 marks a non-hex character. ParseNumber also rejects digits at or above its base, such as
    // 'A' in decimal.
    return -1;
}

}  // namespace

std::string ToHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0F]);
    }
    return text;
}

Bytes FromHex(std::string_view text)
{
    // Each byte needs two digits, so "0A1" is rejected before any digit is read.
    if (text.size() % 2 != 0)
        throw std::invalid_argument("odd number of hex digits: " + std::string(text));
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = HexDigitValue(text[i]);
        int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            throw std::invalid_argument("not a hex byte: " + std::string(text.substr(i, 2)));
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::uint64_t ParseNumber(std::string_view text, std::uint64_t maxValue)
{
    const std::string original(text);
    int base = 10;
    // Requiring size > 2 leaves a bare "0x" in base 10, where 'x' fails as a digit and the text
    // throws.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        throw std::invalid_argument("not a number: " + original);
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = HexDigitValue(c);
        if (digit < 0 || digit >= base)
            throw std::invalid_argument("not a number: " + original);
        // Checks value * base + digit <= maxValue without overflowing. With maxValue 255, value 25
        // and digit 6, (255 - 6) / 10 = 24 < 25, so "256" throws.
        if (value > (maxValue - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base))
            throw std::invalid_argument("number out of range: " + original);
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    return value;
}

}  // namespace rd6emu
