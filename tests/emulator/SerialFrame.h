#pragma once
// Frames of the serial ASCII protocol as a device on the line sees them. The emulator has its own
// reading of the protocol on purpose: it must not share a mistake with the product's.
//
// Request: "$" AAAA BODY CS CR      Answer: "!" AAAA CMD PAYLOAD CS CR, or "?" AAAA CMD CS CR
// CS: the 8-bit sum of every byte before it, start character included, as 2 upper-case hex digits.

#include "EmulatorBytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rd6emu {

constexpr std::uint16_t SerialBroadcastAddress = 0xFFFF;  // the device behind a channel switch
constexpr std::uint16_t Rs485BoxAddress = 0xFFFE;

std::string SerialChecksum(std::string_view text);

struct SerialRequest {
    std::uint16_t address = 0;
    std::string body;  // between the address and the checksum
};

// The request in a line of received text (up to, not including, its CR): from its last "$" on,
// with a right checksum; nullopt otherwise.
std::optional<SerialRequest> ParseSerialRequest(std::string_view text);

// A memory request's fields.
struct SerialMemoryRequest {
    bool write = false;
    char area = 0;
    std::uint16_t address = 0;
    std::size_t count = 0;
    Bytes data;  // write
};

// "R" M AAAA NN or "W" M AAAA NN DATA, NN of 2 to 4 digits (the one reading that fits the data);
// nullopt for anything else.
std::optional<SerialMemoryRequest> ParseSerialMemoryRequest(std::string_view body);

// start + AAAA + command + payload, then the checksum and CR.
std::string SerialAnswer(char start, std::uint16_t address, std::string_view command, std::string_view payload);

std::string HexAddress(std::uint16_t address);

}  // namespace rd6emu
