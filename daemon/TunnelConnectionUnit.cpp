/*
 * Wraps one non-blocking IPv4 TCP socket in a three-state machine (Closed, Connecting, Connected).
 * BeginConnect opens the socket and starts the connect, and CheckConnect polls for its outcome
 * without waiting. Send and Receive each make one non-blocking call and report Done, WouldBlock,
 * PeerClosed or Failed, with errno in aError. Interrupted calls are retried. CloseGracefully
 * half-closes and drains the socket, and Abort closes the handle and returns to Closed.
 */
#include "TunnelConnectionUnit.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

bool TTunnelConnection::BeginConnect(const in_addr& aAddress, uint16_t aPort, int& aError)
{
    // Any earlier socket is closed first, so a retry never leaks a handle or leaves a stale state.
    Abort();
    aError = 0;
    const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (handle < 0) {
        aError = errno;
        return false;
    }
    // Small frames go out at once: Nagle plus the peer's delayed ACK would add ~40 ms.
    const int one = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(aPort);
    peer.sin_addr = aAddress;
    FHandle.Reset(handle);
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
        FState = TState::Connected;
        return true;
    }
    // Both EINPROGRESS and EINTR mean the connect goes on in the background, and CheckConnect
    // learns how it ends.
    if (errno == EINPROGRESS || errno == EINTR) {
        FState = TState::Connecting;
        return true;
    }
    aError = errno;
    Abort();
    return false;
}

TTunnelConnection::TState TTunnelConnection::CheckConnect(int& aError)
{
    aError = 0;
    if (FState != TState::Connecting)
        return FState;
    // A zero timeout makes this a check, not a wait: no writability yet leaves the state at
    // Connecting.
    pollfd entry {FHandle.Get(), POLLOUT, 0};
    int ready;
    do
        ready = ::poll(&entry, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return FState;
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR gives the connect's outcome. On failure, Abort sets the state to Closed, and that
    // state is returned along with the error.
    if (::getsockopt(FHandle.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        aError = error;
        Abort();
        return FState;
    }
    FState = TState::Connected;
    return FState;
}

TTunnelConnection::TTransfer TTunnelConnection::Send(std::span<const uint8_t> aData, size_t& aCount, int& aError)
{
    // The const_cast is only there because iovec's pointer is non-const. sendmsg does not write
    // through it.
    const iovec piece {const_cast<uint8_t*>(aData.data()), aData.size()};
    return Send(std::span<const iovec>(&piece, 1), aCount, aError);
}

TTunnelConnection::TTransfer TTunnelConnection::Send(std::span<const iovec> aPieces, size_t& aCount, int& aError)
{
    aCount = 0;
    aError = 0;
    if (FState != TState::Connected) {
        aError = ENOTCONN;
        return TTransfer::Failed;
    }
    size_t total = 0;
    for (const iovec& piece : aPieces)
        total += piece.iov_len;
    // An empty send reports Done with aCount 0 and makes no system call.
    if (total == 0)
        return TTransfer::Done;
    msghdr message {};
    message.msg_iov = const_cast<iovec*>(aPieces.data());
    message.msg_iovlen = aPieces.size();
    ssize_t sent;
    do
        sent = ::sendmsg(FHandle.Get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (sent < 0 && errno == EINTR);
    if (sent >= 0) {
        // The count may be short of total, and the caller advances its position by it.
        aCount = static_cast<size_t>(sent);
        return TTransfer::Done;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return TTransfer::WouldBlock;
    aError = errno;
    return TTransfer::Failed;
}

TTunnelConnection::TTransfer TTunnelConnection::Receive(std::span<uint8_t> aBuffer, size_t& aCount, int& aError)
{
    aCount = 0;
    aError = 0;
    if (FState != TState::Connected) {
        aError = ENOTCONN;
        return TTransfer::Failed;
    }
    ssize_t received;
    do
        received = ::recv(FHandle.Get(), aBuffer.data(), aBuffer.size(), MSG_DONTWAIT);
    while (received < 0 && errno == EINTR);
    if (received > 0) {
        aCount = static_cast<size_t>(received);
        return TTransfer::Done;
    }
    if (received == 0)
        return aBuffer.empty() ? TTransfer::WouldBlock : TTransfer::PeerClosed;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return TTransfer::WouldBlock;
    aError = errno;
    return TTransfer::Failed;
}

void TTunnelConnection::CloseGracefully(TTunnelClock::time_point aDeadline)
{
    // SHUT_WR sends the FIN. The peer's bytes are then read and discarded until it closes, an
    // error occurs, or the deadline passes.
    if (FState == TState::Connected && ::shutdown(FHandle.Get(), SHUT_WR) == 0) {
        std::array<uint8_t, 4096> scratch;
        for (;;) {
            // Rounding up keeps a sub-millisecond remainder, such as 0.3 ms, as a 1 ms wait rather
            // than ending the drain early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(aDeadline - TTunnelClock::now()).count();
            if (left <= 0)
                break;
            pollfd entry {FHandle.Get(), POLLIN, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            const ssize_t received = ::recv(FHandle.Get(), scratch.data(), scratch.size(), MSG_DONTWAIT);
            if (received == 0 || (received < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
                break;
        }
    }
    Abort();
}

void TTunnelConnection::Abort()
{
    FHandle.Close();
    FState = TState::Closed;
}
