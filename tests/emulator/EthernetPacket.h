#pragma once
// The converter's Ethernet packets, seen from the converter (UDP and TCP ways in).
//
// Request: address(4 LE) count(2 LE) word(2 LE) data. Word 0x80..0x82 reads `count` bytes of area
// R F I (no data follows); 0x00..0x02 writes the `count` bytes that follow; any other word is a
// command whose `count` data bytes follow.
// Answers: memory  status 0 0 0 data
//          command status 0 0 0 A(2 LE) 0 0 answer(A)

#include "ConverterArea.h"
#include "EmulatorBytes.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

namespace rd6emu {

constexpr std::size_t EthernetHeaderSize = 8;
constexpr std::uint16_t EthernetUdpPort = 1337;

enum class EthernetRequestKind { Read, Write, Command };

struct EthernetRequest {
    std::uint32_t address = 0;
    std::uint16_t count = 0;
    std::uint16_t word = 0;
    EthernetRequestKind kind = EthernetRequestKind::Command;
    Bytes data;
};

EthernetRequestKind EthernetKindOfWord(std::uint16_t word);
// The area a read or write word addresses (R 0, F 1, I 2).
AreaCode EthernetAreaOfWord(std::uint16_t word);
// How many bytes the request starting with this header takes (8 for a read, 8 + count else).
std::size_t EthernetRequestSize(std::span<const std::uint8_t> header);
// A whole request; nullopt when it is shorter than its header says.
std::optional<EthernetRequest> ParseEthernetRequest(std::span<const std::uint8_t> bytes);

Bytes EthernetMemoryAnswer(std::uint8_t status, std::span<const std::uint8_t> data);
Bytes EthernetCommandAnswer(std::uint8_t status, std::span<const std::uint8_t> answer);

// Cuts a TCP byte stream into requests: a request split across reads, or several in one read,
// come out whole and in order.
class EthernetStreamAssembler {
public:
    void Append(std::span<const std::uint8_t> bytes);
    // The next complete request's bytes, if one is in.
    std::optional<Bytes> Next();
    std::size_t Buffered() const { return buffer_.size(); }

private:
    std::deque<std::uint8_t> buffer_;
};

}  // namespace rd6emu
