#pragma once
// The TCP connection of a port's Ethernet data tunnel. Nothing here waits: the connect is
// started and later checked, sends and receives never block, so the relay thread keeps
// serving its port (stop, close, the other direction) while the converter is slow. The one
// bounded wait is the graceful close, which reads the peer's last bytes so that close()
// sends no RST (an RST can make the converter drop bytes it has not yet passed on).
#include "PosixUtilityUnit.h"

#include <netinet/in.h>
#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

using TTunnelClock = std::chrono::steady_clock;

class TTunnelConnection {
public:
    enum class TState { Closed, Connecting, Connected };
    enum class TTransfer { Done, WouldBlock, PeerClosed, Failed };

    TTunnelConnection() = default;
    TTunnelConnection(const TTunnelConnection&) = delete;
    TTunnelConnection& operator=(const TTunnelConnection&) = delete;

    // Starts connecting (TCP_NODELAY, close-on-exec, non-blocking). False, closed, with
    // aError set when the attempt failed at once.
    bool BeginConnect(const in_addr& aAddress, uint16_t aPort, int& aError);
    // The state of a connect in progress once the socket turned writable (or at any time):
    // Connected, still Connecting, or Closed with aError.
    TState CheckConnect(int& aError);

    // Sends what the socket takes now (MSG_NOSIGNAL); aCount is how much. Done when some or
    // all went out, WouldBlock when the socket is full, Failed (aError) otherwise.
    TTransfer Send(std::span<const uint8_t> aData, size_t& aCount, int& aError);
    // The same for the pieces of aPieces, in order, in one system call.
    TTransfer Send(std::span<const iovec> aPieces, size_t& aCount, int& aError);
    // Reads what waits now, at most aBuffer's size. Done with aCount > 0, WouldBlock when
    // nothing waits, PeerClosed at the end of the stream, Failed (aError) on an error.
    TTransfer Receive(std::span<uint8_t> aBuffer, size_t& aCount, int& aError);

    // Sends FIN, then reads and drops what the peer still sends until it closes or aDeadline
    // passes, then closes.
    void CloseGracefully(TTunnelClock::time_point aDeadline);
    // Closes at once.
    void Abort();

    TState State() const { return FState; }
    int Handle() const { return FHandle.Get(); }

private:
    TFileDescriptor FHandle;
    TState FState = TState::Closed;
};
