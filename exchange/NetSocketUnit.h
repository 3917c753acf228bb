#pragma once
// Thin POSIX socket layer for the Ethernet transports. Addresses are dotted IPv4 only (no
// name lookup); every descriptor is close-on-exec; every wait is bounded by poll; every send
// uses MSG_NOSIGNAL, so a reset connection is an error, never a SIGPIPE. Failures of the
// layer are ESocketError.
#include "ExceptionUnit.h"

#include "PosixUtilityUnit.h"

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

using TNetClock = std::chrono::steady_clock;

class ESocketError : public Exception {
public:
    ESocketError(const std::string& aMessage, int aError = 0);
    int Error() const { return FError; }

private:
    int FError;
};

// A descriptor that, once readable, ends every network wait of the calling thread at once, as
// a time-out (-1: none). A stopping relay thread names its stop event here, so it does not sit
// out the attempts of a silent converter.
void SetNetworkWaitInterrupt(int aDescriptor);
// The calling thread's interrupt descriptor is readable.
bool NetworkWaitInterrupted();

// True when aText is a dotted IPv4 address (inet_pton); no name lookup.
bool ParseIPv4Address(const std::string& aText, in_addr& aAddress);
// The endpoint of a dotted address; throws ESocketError naming aText when it is not one.
sockaddr_in MakeSocketAddress(const std::string& aText, uint16_t aPort);
std::string SocketAddressHost(const sockaddr_in& aAddress);
uint16_t SocketAddressPort(const sockaddr_in& aAddress);

// One owned socket descriptor.
using TSocketHandle = TFileDescriptor;

class TUDPSocket {
public:
    // A socket connect()ed to the peer: the kernel drops datagrams from anyone else.
    static TUDPSocket Connected(const sockaddr_in& aPeer);
    // A socket on an ephemeral port of every local address, allowed to broadcast.
    static TUDPSocket Broadcasting();

    void Send(std::span<const uint8_t> aData);
    void SendTo(std::span<const uint8_t> aData, const sockaddr_in& aPeer);
    // One datagram (cut to aBuffer's size) when one arrives before aDeadline, else nothing.
    std::optional<size_t> Receive(std::span<uint8_t> aBuffer, TNetClock::time_point aDeadline,
                                  sockaddr_in* aSender = nullptr);

private:
    explicit TUDPSocket(TSocketHandle aHandle) : FHandle(std::move(aHandle)) {}
    TSocketHandle FHandle;
};

class TTCPSocket {
public:
    // Connects within aTimeoutMs; throws ESocketError when refused or out of time.
    static TTCPSocket Connect(const sockaddr_in& aPeer, int aTimeoutMs);

    // Open and not closed by the peer, as a zero-wait poll sees it.
    bool PeerOpen() const;
    // Sends every byte, waiting at most aTimeoutMs for room each time the socket is full.
    void SendAll(std::span<const uint8_t> aData, int aTimeoutMs);
    // Waits up to aTimeoutMs for data and reads what is there, at most aBuffer's size.
    // 0 when nothing came in time or the peer closed (then PeerClosed() is true).
    size_t ReceiveSome(std::span<uint8_t> aBuffer, int aTimeoutMs);
    bool PeerClosed() const { return FPeerClosed; }
    // Bytes that already wait in the socket, at most aLimit, read without waiting.
    std::vector<uint8_t> TakePending(size_t aLimit);

private:
    explicit TTCPSocket(TSocketHandle aHandle) : FHandle(std::move(aHandle)) {}
    TSocketHandle FHandle;
    bool FPeerClosed = false;
};
