#pragma once
// One TCP connection of a converter's data tunnel (port 1338 for RS-232, 1339 for RS-485), as
// the TCP way in serves it: frames from the host are taken apart into the line's journal and
// its far end; what the line has for the host goes back in frames, shaped as the line's send
// style says (split, coalesced, with keep-alives, or behind a hostile length). Without a line
// the connection is a raw echo, unframed, for comparing the relay with a plain pty bridge.
// Used by the TCP way in's one thread only.

#include "ConverterLine.h"
#include "TunnelFrameStream.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace rd6emu {

class TunnelSession {
public:
    using Clock = std::chrono::steady_clock;
    enum class Outcome { Keep, Close, Reset };

    // line: null for a raw echo. Takes no ownership of the socket.
    TunnelSession(ConverterLine* line, int socket, const std::string& peer);
    ~TunnelSession();
    TunnelSession(const TunnelSession&) = delete;
    TunnelSession& operator=(const TunnelSession&) = delete;

    // Poll events wanted now.
    short Events() const;
    // When Pump has something to do without a socket event (split pieces, script bytes).
    std::optional<Clock::time_point> NextWake() const;
    // A descriptor that is readable while the line holds bytes for the host and nothing else is
    // being sent; -1 when there is none to watch.
    int LineBytesHandle() const;
    // Reads what the host sent.
    Outcome OnReadable();
    // Sends what is due; carries out a drop the test asked for.
    Outcome Pump(Clock::time_point now);

private:
    bool Refill();

    ConverterLine* const line_;
    const int socket_;
    int session_ = 0;
    std::uint64_t dropsSeen_ = 0;
    TunnelFrameReader reader_;
    Bytes outgoing_;
    std::size_t sent_ = 0;
    std::size_t pieceEnd_ = 0;       // split: end of the piece being sent
    Clock::time_point nextPiece_{};  // split: when the next piece may go
    bool hostileHeaderSent_ = false;
    std::uint64_t frames_ = 0;
};

}  // namespace rd6emu
