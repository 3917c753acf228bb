/*
 * Decodes and builds the converter's Ethernet packets as the layout in the header describes them.
 * EthernetRequestSize reads the count and word fields of a header and gives the request's full
 * length. ParseEthernetRequest uses that length to check a datagram and copy its data, and
 * EthernetStreamAssembler uses the same rule to cut a TCP byte stream into whole requests. The two
 * answer builders put a status byte ahead of the reply data in the memory or the command layout.
 */
#include "EthernetPacket.h"

namespace rd6emu {

namespace {

std::uint16_t Le16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    // Little-endian: bytes 0x34, 0x12 at offset give 0x1234; the caller makes sure offset + 1 is
    // in range.
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

}  // namespace

EthernetRequestKind EthernetKindOfWord(std::uint16_t word)
{
    // The read range is tested first; of the rest only 0x00..0x02 are writes, so 0x03..0x7F and
    // 0x83 up are all commands.
    if (word >= 0x80 && word <= 0x82)
        return EthernetRequestKind::Read;
    if (word <= 0x02)
        return EthernetRequestKind::Write;
    return EthernetRequestKind::Command;
}

AreaCode EthernetAreaOfWord(std::uint16_t word)
{
    // The high bit only tells a read from a write; for example 0x81 and 0x01 both give area 1.
    return static_cast<AreaCode>(word & 0x7F);
}

std::size_t EthernetRequestSize(std::span<const std::uint8_t> header)
{
    const std::uint16_t word = Le16(header, 6);
    // A read's count is what to send back, not what follows, so a read is header only; a write
    // with count 10 takes 18 bytes.
    if (EthernetKindOfWord(word) == EthernetRequestKind::Read)
        return EthernetHeaderSize;
    return EthernetHeaderSize + Le16(header, 4);
}

std::optional<EthernetRequest> ParseEthernetRequest(std::span<const std::uint8_t> bytes)
{
    // The header size is checked first because EthernetRequestSize reads bytes 4..7 without a
    // bounds check; bytes past the computed size are ignored.
    if (bytes.size() < EthernetHeaderSize || bytes.size() < EthernetRequestSize(bytes))
        return std::nullopt;
    EthernetRequest request;
    // Byte 3 is widened to 32 bits before the 24-bit shift, so a top byte of 0x80 or more is not
    // shifted inside a signed int.
    request.address = static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
                      static_cast<std::uint32_t>(bytes[3]) << 24;
    request.count = Le16(bytes, 4);
    request.word = Le16(bytes, 6);
    request.kind = EthernetKindOfWord(request.word);
    const std::size_t size = EthernetRequestSize(bytes);
    request.data.assign(bytes.begin() + EthernetHeaderSize, bytes.begin() + static_cast<std::ptrdiff_t>(size));
    return request;
}

Bytes EthernetMemoryAnswer(std::uint8_t status, std::span<const std::uint8_t> data)
{
    Bytes answer{status, 0, 0, 0};
    answer.insert(answer.end(), data.begin(), data.end());
    return answer;
}

Bytes EthernetCommandAnswer(std::uint8_t status, std::span<const std::uint8_t> answerData)
{
    const auto length = static_cast<std::uint16_t>(answerData.size());
    // A goes low byte first: a 300-byte answer gives 0x2C, 0x01.
    Bytes answer{status, 0, 0, 0, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), 0, 0};
    answer.insert(answer.end(), answerData.begin(), answerData.end());
    return answer;
}

void EthernetStreamAssembler::Append(std::span<const std::uint8_t> bytes)
{
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<Bytes> EthernetStreamAssembler::Next()
{
    if (buffer_.size() < EthernetHeaderSize)
        return std::nullopt;
    // The header is copied out of the deque because EthernetRequestSize needs contiguous bytes.
    const Bytes header(buffer_.begin(), buffer_.begin() + EthernetHeaderSize);
    const std::size_t size = EthernetRequestSize(header);
    if (buffer_.size() < size)
        return std::nullopt;
    Bytes request(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
    // Only the returned request is removed; later bytes stay for the next call, so a caller loops
    // on Next until nullopt.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
    return request;
}

}  // namespace rd6emu
