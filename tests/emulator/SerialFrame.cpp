/*
 * Checks and builds the serial protocol's text frames: a start character, four hex address digits,
 * a body and a two-digit checksum over everything before it. ParseSerialRequest yields the address
 * and body, ParseSerialMemoryRequest splits a body into a read or write, and SerialAnswer frames a
 * reply.
 */
#include "SerialFrame.h"

#include <cstdio>

namespace rd6emu {

namespace {

bool IsHex(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

unsigned HexValue(std::string_view text)
{
    unsigned value = 0;
    // Callers check IsHex first; OR-ing 0x20 lowers a letter, so both cases convert.
    for (char c : text)
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    return value;
}

}  // namespace

std::string SerialChecksum(std::string_view text)
{
    unsigned sum = 0;
    for (char c : text)
        sum += static_cast<unsigned char>(c);
    char digits[3];
    // Example: "AB" sums to 0x83 and gives "83"; the digits are always upper-case.
    std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
    return digits;
}

std::string HexAddress(std::uint16_t address)
{
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04X", address);
    return digits;
}

std::optional<SerialRequest> ParseSerialRequest(std::string_view text)
{
    // Parsing starts at the last '$' and ignores anything before it; seven characters are the '$',
    // the address and the checksum around an empty body.
    const std::size_t start = text.rfind('$');
    if (start == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(start);
    if (text.size() < 7)
        return std::nullopt;
    const std::string_view checked = text.substr(0, text.size() - 2);
    // The comparison is textual, so lower-case checksum digits are refused.
    if (text.substr(text.size() - 2) != SerialChecksum(checked) || !IsHex(checked.substr(1, 4)))
        return std::nullopt;
    return SerialRequest{static_cast<std::uint16_t>(HexValue(checked.substr(1, 4))), std::string(checked.substr(5))};
}

std::optional<SerialMemoryRequest> ParseSerialMemoryRequest(std::string_view body)
{
    if (body.size() < 8 || (body[0] != 'R' && body[0] != 'W') || !IsHex(body.substr(2, 4)))
        return std::nullopt;
    SerialMemoryRequest request;
    request.write = body[0] == 'W';
    request.area = body[1];
    request.address = static_cast<std::uint16_t>(HexValue(body.substr(2, 4)));
    const std::string_view rest = body.substr(6);
    // A read count is two to four hex digits, since the body is at least eight characters.
    if (!request.write) {
        if (rest.size() > 4 || !IsHex(rest))
            return std::nullopt;
        request.count = HexValue(rest);
        return request;
    }
    // A write tries count widths 2, 3 and 4 and takes the first whose length fits: "02ABCD" reads
    // as count 2 with data AB CD.
    for (std::size_t digits = 2; digits <= 4 && digits <= rest.size(); ++digits) {
        const std::string_view count = rest.substr(0, digits);
        if (!IsHex(count) || rest.size() != digits + 2 * HexValue(count))
            continue;
        request.count = HexValue(count);
        const std::string_view data = rest.substr(digits);
        if (!data.empty() && !IsHex(data))
            return std::nullopt;
        for (std::size_t i = 0; i < data.size(); i += 2)
            request.data.push_back(static_cast<std::uint8_t>(HexValue(data.substr(i, 2))));
        return request;
    }
    return std::nullopt;
}

std::string SerialAnswer(char start, std::uint16_t address, std::string_view command, std::string_view payload)
{
    std::string text(1, start);
    text += HexAddress(address);
    text += command;
    text += payload;
    return text + SerialChecksum(text) + "\r";
}

}  // namespace rd6emu
