/*
 * Wraps IPv4 UDP and TCP sockets so that every wait goes through WaitFor, which polls against a
 * steady-clock deadline and also watches the calling thread's interrupt descriptor. TCP sockets
 * stay non-blocking after Connect, so SendAll, ReceiveSome and TakePending treat EAGAIN as a
 * reason to wait, or as nothing there. Failing calls become ESocketError carrying the errno. A TCP
 * socket remembers an orderly close by the peer in FPeerClosed.
 */
#include "NetSocketUnit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

[[noreturn]] void ThrowSocketError(const std::string& aWhat, int aError)
{
    // The message is "what: strerror text"; Error() keeps the raw errno for callers that branch on
    // it.
    throw ESocketError(aWhat + ": " + std::strerror(aError), aError);
}

TNetClock::time_point DeadlineIn(int aMilliseconds)
{
    return TNetClock::now() + std::chrono::milliseconds(aMilliseconds);
}

// Per thread, so setting it affects only the calling thread's waits. Nothing here reads from it,
// so once readable it keeps ending waits.
thread_local int tNetworkWaitInterrupt = -1;

// Polls one descriptor until an event, the deadline or the thread's interrupt; the revents,
// 0 on time-out or interrupt.
short WaitFor(int aHandle, short aEvents, TNetClock::time_point aDeadline)
{
    for (;;) {
        // Rounds the remaining time up, so 0.4 ms left polls for 1 ms instead of 0. The deadline
        // is recomputed each round, also after EINTR.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(aDeadline - TNetClock::now()).count();
        pollfd entries[2] = {{aHandle, aEvents, 0}, {tNetworkWaitInterrupt, POLLIN, 0}};
        const int ready = ::poll(entries, tNetworkWaitInterrupt >= 0 ? 2 : 1, left > 0 ? static_cast<int>(left) : 0);
        // The interrupt is checked first, so it wins even when the socket is ready at the same
        // time; the caller sees a time-out.
        if (ready > 0 && (entries[1].revents & POLLIN))
            return 0;
        if (ready > 0)
            return entries[0].revents;
        if (ready == 0) {
            if (left <= 0)
                return 0;
            continue;  // poll rounds down: wait out the rest
        }
        if (errno != EINTR)
            ThrowSocketError("poll", errno);
    }
}

TSocketHandle NewSocket(int aType)
{
    const int handle = ::socket(AF_INET, aType | SOCK_CLOEXEC, 0);
    if (handle < 0)
        ThrowSocketError("socket", errno);
    return TSocketHandle(handle);
}

}  // namespace

void SetNetworkWaitInterrupt(int aDescriptor)
{
    tNetworkWaitInterrupt = aDescriptor;
}

bool NetworkWaitInterrupted()
{
    if (tNetworkWaitInterrupt < 0)
        return false;
    pollfd entry {tNetworkWaitInterrupt, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN);
}

ESocketError::ESocketError(const std::string& aMessage, int aError) : Exception(aMessage), FError(aError) {}

bool ParseIPv4Address(const std::string& aText, in_addr& aAddress)
{
    return ::inet_pton(AF_INET, aText.c_str(), &aAddress) == 1;
}

sockaddr_in MakeSocketAddress(const std::string& aText, uint16_t aPort)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(aPort);
    if (!ParseIPv4Address(aText, address.sin_addr))
        throw ESocketError("\"" + aText + "\" is not a dotted IPv4 address", EINVAL);
    return address;
}

std::string SocketAddressHost(const sockaddr_in& aAddress)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &aAddress.sin_addr, text, sizeof text);
    return text;
}

uint16_t SocketAddressPort(const sockaddr_in& aAddress)
{
    return ntohs(aAddress.sin_port);
}

TUDPSocket TUDPSocket::Connected(const sockaddr_in& aPeer)
{
    TSocketHandle handle = NewSocket(SOCK_DGRAM);
    // connect on a datagram socket sends nothing; it fixes the peer that Send uses, and receives
    // are limited to that peer.
    if (::connect(handle.Get(), reinterpret_cast<const sockaddr*>(&aPeer), sizeof aPeer) != 0)
        ThrowSocketError("connect " + SocketAddressHost(aPeer), errno);
    return TUDPSocket(std::move(handle));
}

TUDPSocket TUDPSocket::Broadcasting()
{
    TSocketHandle handle = NewSocket(SOCK_DGRAM);
    const int on = 1;
    if (::setsockopt(handle.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        ThrowSocketError("SO_BROADCAST", errno);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(handle.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        ThrowSocketError("bind", errno);
    return TUDPSocket(std::move(handle));
}

void TUDPSocket::Send(std::span<const uint8_t> aData)
{
    ssize_t sent;
    do
        sent = ::send(FHandle.Get(), aData.data(), aData.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0)
        ThrowSocketError("send", errno);
}

void TUDPSocket::SendTo(std::span<const uint8_t> aData, const sockaddr_in& aPeer)
{
    ssize_t sent;
    do
        sent = ::sendto(FHandle.Get(), aData.data(), aData.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&aPeer),
                        sizeof aPeer);
    while (sent < 0 && errno == EINTR);
    if (sent < 0)
        ThrowSocketError("sendto " + SocketAddressHost(aPeer), errno);
}

std::optional<size_t> TUDPSocket::Receive(std::span<uint8_t> aBuffer, TNetClock::time_point aDeadline,
                                          sockaddr_in* aSender)
{
    for (;;) {
        // Each turn waits against the same deadline, so a readiness that yields EAGAIN only costs
        // time out of the one budget.
        if (WaitFor(FHandle.Get(), POLLIN, aDeadline) == 0)
            return std::nullopt;
        sockaddr_in sender {};
        socklen_t senderSize = sizeof sender;
        // A datagram longer than aBuffer is cut and the rest discarded, and the count returned is
        // what was stored. aSender is written only on success.
        const ssize_t got = ::recvfrom(FHandle.Get(), aBuffer.data(), aBuffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&sender), &senderSize);
        if (got >= 0) {
            if (aSender != nullptr)
                *aSender = sender;
            return static_cast<size_t>(got);
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            ThrowSocketError("recv", errno);
    }
}

TTCPSocket TTCPSocket::Connect(const sockaddr_in& aPeer, int aTimeoutMs)
{
    // Non-blocking, so connect returns at once and the wait can be bounded; the socket stays
    // non-blocking for every later call.
    TSocketHandle handle = NewSocket(SOCK_STREAM | SOCK_NONBLOCK);
    const std::string peer = SocketAddressHost(aPeer) + ":" + std::to_string(SocketAddressPort(aPeer));
    if (::connect(handle.Get(), reinterpret_cast<const sockaddr*>(&aPeer), sizeof aPeer) != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            ThrowSocketError("connect " + peer, errno);
        // Writable means the attempt ended either way; an interrupt also ends here, reported as
        // ETIMEDOUT.
        if (WaitFor(handle.Get(), POLLOUT, DeadlineIn(aTimeoutMs)) == 0)
            ThrowSocketError("connect " + peer, ETIMEDOUT);
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(handle.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        if (error != 0)
            ThrowSocketError("connect " + peer, error);
    }
    return TTCPSocket(std::move(handle));
}

bool TTCPSocket::PeerOpen() const
{
    // FPeerClosed is sticky: once ReceiveSome or TakePending saw the end of the stream, no poll is
    // made. This const check never sets it.
    if (!FHandle.IsOpen() || FPeerClosed)
        return false;
    pollfd entry {FHandle.Get(), POLLIN | POLLRDHUP, 0};
    int ready;
    do
        ready = ::poll(&entry, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return false;
    if (entry.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL))
        return false;
    if (entry.revents & POLLIN) {
        // Readable: data, or the end of the stream, or an error waiting.
        uint8_t byte = 0;
        const ssize_t peeked = ::recv(FHandle.Get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        // A peek of 0 bytes is the end of the stream. EAGAIN means the readiness vanished, which
        // counts as open, and other errors count as closed. The peeked byte stays queued.
        return peeked > 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
    }
    return true;
}

void TTCPSocket::SendAll(std::span<const uint8_t> aData, int aTimeoutMs)
{
    size_t done = 0;
    while (done < aData.size()) {
        // Partial sends are normal on a non-blocking socket: done advances, and the rest goes in
        // the next turn.
        const ssize_t sent = ::send(FHandle.Get(), aData.data() + done, aData.size() - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            ThrowSocketError("send", errno);
        // Each stall gets a fresh deadline, so data that stalls three times may take up to three
        // times aTimeoutMs. A send returning 0 also lands here.
        if (WaitFor(FHandle.Get(), POLLOUT, DeadlineIn(aTimeoutMs)) == 0)
            ThrowSocketError("send", ETIMEDOUT);
    }
}

size_t TTCPSocket::ReceiveSome(std::span<uint8_t> aBuffer, int aTimeoutMs)
{
    if (aBuffer.empty() || FPeerClosed)
        return 0;
    const auto deadline = DeadlineIn(aTimeoutMs);
    for (;;) {
        if (WaitFor(FHandle.Get(), POLLIN, deadline) == 0)
            return 0;
        const ssize_t got = ::recv(FHandle.Get(), aBuffer.data(), aBuffer.size(), MSG_DONTWAIT);
        if (got > 0)
            return static_cast<size_t>(got);
        if (got == 0) {
            // recv returning 0 is an orderly close; it is remembered so that later reads and
            // PeerOpen answer at once.
            FPeerClosed = true;
            return 0;
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            ThrowSocketError("recv", errno);
    }
}

std::vector<uint8_t> TTCPSocket::TakePending(size_t aLimit)
{
    std::vector<uint8_t> pending;
    uint8_t chunk[4096];
    while (pending.size() < aLimit && !FPeerClosed) {
        // Never asks for more than the limit left: aLimit 5000 with 6000 bytes waiting reads 4096,
        // then 904. Any error other than EINTR, including EAGAIN, ends the loop with what was
        // read.
        const ssize_t got = ::recv(FHandle.Get(), chunk, std::min(sizeof chunk, aLimit - pending.size()), MSG_DONTWAIT);
        if (got > 0) {
            pending.insert(pending.end(), chunk, chunk + got);
            continue;
        }
        if (got == 0)
            FPeerClosed = true;
        else if (errno == EINTR)
            continue;
        break;
    }
    return pending;
}
