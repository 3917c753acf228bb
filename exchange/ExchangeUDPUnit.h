#pragma once
// UDP transport (link kind 3) and broadcast discovery of converters on Ethernet, plus the
// 8-byte packet both Ethernet transports carry (TCP sends the same packets over a stream).
//
// Request: address (4), count (2), command word (2), then the data; all little-endian.
// Answer: status byte (0 done), 3 bytes not interpreted, then for a read the data at 4, for a
// command its length A at 4 and A data bytes at 8.
//
// Every call is one whole exchange under the endpoint's named lock "UDP_<ip>:<port>". Each
// packet gets a fresh socket connect()ed to the endpoint, kept across that packet's attempts:
// the kernel drops datagrams from anyone else, and a late answer to an earlier packet cannot
// be taken for a later one.
#include "PosixUtilityUnit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

// ---- The shared packet ----

constexpr size_t CPacketHeaderSize = 8;
constexpr size_t CPacketAnswerDataOffset = 4;   // memory read data
constexpr size_t CPacketCommandDataOffset = 8;  // command answer data
constexpr uint16_t CPacketReadFlag = 0x80;
constexpr uint8_t CPacketIdentifyCommand = 0x8F;
constexpr uint8_t CPacketDWCommand = 0x56;
constexpr uint64_t CPacketAddressSpace = uint64_t {1} << 32;
constexpr size_t CPacketMaxCount = 0xFFFF;

using TPacketHeader = std::array<uint8_t, CPacketHeaderSize>;


// The area code of a memory letter on Ethernet: R 0, F 1, I 2; -1 for any other letter.
int PacketAreaCode(char aMemory);
TPacketHeader MakePacketHeader(uint32_t aAddress, uint16_t aCount, uint16_t aCommandWord);
TPacketHeader MakeReadHeader(uint8_t aAreaCode, uint32_t aAddress, uint16_t aCount);
TPacketHeader MakeWriteHeader(uint8_t aAreaCode, uint32_t aAddress, uint16_t aCount);
TPacketHeader MakeCommandHeader(uint8_t aCommand, uint16_t aDataLength);

// What an answer says. Short means it holds too few bytes to judge (a UDP attempt is then
// repeated); the others are final.
enum class TAnswerVerdict { Good, Short, Refused, Malformed, TooLarge };
const char* AnswerVerdictText(TAnswerVerdict aVerdict);

// A memory read answer for aBuffer.size() bytes; on Good the data is copied into aBuffer.
TAnswerVerdict CheckReadAnswer(std::span<const uint8_t> aAnswer, std::span<uint8_t> aBuffer);
TAnswerVerdict CheckWriteAnswer(std::span<const uint8_t> aAnswer);
// A command answer: its length A at offset 4 must be at most aMaxLength and its A bytes must
// lie inside aAnswer; with a data buffer they must also fit it (TooLarge otherwise, nothing
// copied). aData with a null data() means no buffer. On Good aLength is A and the bytes are
// copied into aData.
TAnswerVerdict CheckCommandAnswer(std::span<const uint8_t> aAnswer, size_t aMaxLength, std::span<uint8_t> aData,
                                  uint16_t& aLength);
// The identification text of an identify answer's data: NUL bytes become blanks; cp1251 kept.
std::string IdentificationText(std::span<const uint8_t> aData);

// Checks a memory call both Ethernet transports carry: area R, F or I, 1 to 65535 bytes, all
// inside the 32-bit address space. False, with the reason recorded for aEndpointName, else.
bool CheckPacketMemoryCall(const std::string& aEndpointName, char aMemory, uint32_t aAddress, size_t aCount);
// "R:0x00000010 (16 bytes)", for failure texts.
std::string PacketAreaText(char aMemory, uint32_t aAddress, size_t aCount);

// ---- UDP transport ----

constexpr uint16_t CUDPPort = 1337;
constexpr int CUDPAttempts = 3;
constexpr int CUDPReceiveTimeoutMs = 2000;
constexpr size_t CUDPReceiveBufferSize = 1032;
constexpr size_t CUDPBlockSize = 1024;
constexpr size_t CUDPMaxAnswerLength = CUDPReceiveBufferSize - CPacketHeaderSize;
constexpr int CUDPDiscoveryTimeMs = 3000;
constexpr size_t CUDPIDBufferSize = 256;
// Request data of one command: what one IPv4 datagram carries after the header.
constexpr size_t CUDPMaxCommandData = 65507 - CPacketHeaderSize;
extern const char* const CUDPBroadcastAddress;  // "255.255.255.255"

// Memory of area aMemory (R, F or I). A count of 0, above 65535 or past the 32-bit address
// space gives False without traffic. An address that is not dotted IPv4 throws ESocketError.
bool UDPReadMemory(const std::string& aIPAddress, uint16_t aPort, char aMemory, uint32_t aAddress,
                   std::span<uint8_t> aBuffer);
bool UDPWriteMemory(const std::string& aIPAddress, uint16_t aPort, char aMemory, uint32_t aAddress,
                    std::span<const uint8_t> aBuffer);
// One raw command. aData holds the aLength request bytes and receives the answer (aLength
// out); a null aData sends no request data. A request longer than aData, or an answer longer
// than it, gives False.
bool UDPCommand(const std::string& aIPAddress, uint16_t aPort, uint8_t aCommand, std::span<uint8_t> aData,
                uint16_t& aLength);
// The identification string (cp1251, NUL bytes as blanks).
bool UDPReadID(const std::string& aIPAddress, uint16_t aPort, std::string& aID);

// (sender's address, identification text in cp1251)
using TUDPDevice = std::pair<std::string, std::string>;

// The most converters one discovery lists; anything answering past them is left out.
constexpr size_t CUDPDiscoveryMaxConverters = 256;

// Collects discovery answers as they arrive: only accepted answers (ParseDiscoveryAnswer) from
// a converter's port 1337, one per converter (sender's address and the tech number of its
// text; the first answer counts), at most CUDPDiscoveryMaxConverters. A peer answering again
// and again adds nothing.
class TUDPServerReceiver {
public:
    void OnUDPRead(std::span<const uint8_t> aData, const std::string& aPeerIP, uint16_t aPeerPort);
    bool Full() const { return FDevices.size() >= CUDPDiscoveryMaxConverters; }

    std::vector<TUDPDevice> FDevices;  // in arrival order

private:
    std::set<std::pair<std::string, std::string>> FConverters;  // (address, tech number)
};

// The identification text of a discovery answer; false when the answer is not accepted.
bool ParseDiscoveryAnswer(std::span<const uint8_t> aAnswer, std::string& aID);
// Broadcasts the identify request to 255.255.255.255:1337 and lists who answered from port
// 1337 within 3000 ms, in arrival order, one pair per converter (TUDPServerReceiver). aPort
// only names the lock.
std::vector<TUDPDevice> DiscoverUDPDevices(uint16_t aPort);
