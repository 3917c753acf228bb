#pragma once
// TCP transport (link kind 4): the Ethernet packets (see ExchangeUDPUnit.h) over one kept
// connection per endpoint. Every call runs under the endpoint's named lock "WiFi_<ip>:<port>".
// Memory moves in 128-byte blocks; a failed block is tried once more on a new connection.
// Any exchange that ends in failure closes its connection, so a late answer can never be
// taken as the next call's; bytes found waiting before a request are discarded.
#include "ExchangeUDPUnit.h"
#include "NetSocketUnit.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

constexpr int CTCPConnectTimeoutMs = 2000;
constexpr int CTCPReadTimeoutMs = 3000;
constexpr int CTCPConnectPauseMs = 500;
constexpr int CTCPAnswerDelayMs = 100;  // the converter's time to answer, plus 1 ms per byte of the count
constexpr size_t CTCPBlockSize = 128;
constexpr int CTCPBlockPauseMs = 500;
constexpr size_t CTCPCommandCollectSize = 132;
constexpr size_t CTCPIDBufferSize = 256;
constexpr size_t CTCPMaxAnswerSize = CPacketHeaderSize + 0xFFFF;

// Gathers one answer from the byte stream into a bounded buffer. The socket loop reads at
// most Wanted() bytes at a time and feeds them; what is not wanted stays in the socket.
class TTCPAnswerCollector {
public:
    // Exactly aWanted bytes: a memory answer (count + 4, or 4 for a write).
    static TTCPAnswerCollector ForMemory(size_t aWanted);
    // A command answer: 132 bytes, or the announced length + 8 when that is more and the
    // status is 0.
    static TTCPAnswerCollector ForCommand();

    // How many more bytes it takes; 0 when the answer is complete.
    size_t Wanted() const { return FTarget - FBytes.size(); }
    // Takes at most Wanted() bytes from the front of aChunk; returns how many it took.
    size_t Feed(std::span<const uint8_t> aChunk);
    std::span<const uint8_t> Bytes() const { return FBytes; }

private:
    TTCPAnswerCollector(size_t aTarget, bool aCommand) : FTarget(aTarget), FCommand(aCommand) {}

    std::vector<uint8_t> FBytes;
    size_t FTarget;
    bool FCommand;
};

// One endpoint's kept connection.
class TTCPClient {
public:
    TTCPClient(std::string aHost, uint16_t aPort) : FHost(std::move(aHost)), FPort(aPort) {}

    const std::string& Host() const { return FHost; }
    uint16_t Port() const { return FPort; }
    // An open socket the converter has not closed.
    bool Connected() const { return FSocket && FSocket->PeerOpen(); }
    TTCPSocket* Socket() { return FSocket ? &*FSocket : nullptr; }
    void Attach(TTCPSocket aSocket) { FSocket.emplace(std::move(aSocket)); }
    void Disconnect() { FSocket.reset(); }

private:
    std::string FHost;
    uint16_t FPort;
    std::optional<TTCPSocket> FSocket;
};

// Endpoint key "ip:port" to its client; clients live as long as the map. The map's mutex
// covers lookups only: each client is used under its endpoint's device lock.
class TTCPClients {
public:
    TTCPClient& ClientFor(const std::string& aIPAddress, uint16_t aPort);
    size_t Count();

private:
    std::mutex FMonitor;
    std::map<std::string, std::unique_ptr<TTCPClient>> FClients;
};

// Memory of area aMemory (R, F or I). A count of 0, above 65535 or past the 32-bit address
// space gives False without traffic.
bool TCPReadMemory(const std::string& aIPAddress, uint16_t aPort, char aMemory, uint32_t aAddress,
                   std::span<uint8_t> aBuffer);
bool TCPWriteMemory(const std::string& aIPAddress, uint16_t aPort, char aMemory, uint32_t aAddress,
                    std::span<const uint8_t> aBuffer);
// One raw command, without retry. aData holds the aLength request bytes and receives the
// answer (aLength out); a null aData sends no request data. A request longer than aData, or
// an answer longer than it, gives False.
bool TCPCommand(const std::string& aIPAddress, uint16_t aPort, uint8_t aCommand, std::span<uint8_t> aData,
                uint16_t& aLength);
// The identification string (cp1251, NUL bytes as blanks).
bool TCPReadID(const std::string& aIPAddress, uint16_t aPort, std::string& aID);
