#pragma once
// The Ethernet data tunnel: a TCP connection to the converter's port of the line (1338 RS-232,
// 1339 RS-485) carrying length-prefixed frames both ways. The first frame of the first
// connection is a keep-alive, and keep-alives follow just over a second apart; a frame that
// was being sent when a connection broke goes again, whole, on the next one. What one read of
// the local side brings (up to 16 frames) goes out as one batch, in one system call where the
// socket takes it.
#include "RelayTunnelUnit.h"
#include "TunnelConnectionUnit.h"
#include "TunnelFramesUnit.h"

#include <array>
#include <optional>
#include <string>

class TTcpRelayTunnel : public IRelayTunnel {
public:
    static constexpr std::chrono::milliseconds CConnectTimeout {2000};
    static constexpr std::chrono::milliseconds CKeepAliveInterval {1000};
    // How long the converter's last bytes are read before a closed connection is let go.
    static constexpr std::chrono::milliseconds CDrainTimeout {500};
    static constexpr size_t CReceiveChunk = 16384;
    static constexpr size_t CBatchFrames = 16;
    // At a session's start: what arrives within this window from the connection (from the drop's
    // start, when that came later) is what the converter held (it sends that the moment it
    // serves the connection), or within twice the time the connection took to come up if that
    // is longer (the held bytes follow the handshake across the network). The window never
    // stretches for bytes that keep coming; it stretches by the time this thread was kept from
    // running, as a machine that delays this thread delays the converter's sending too.
    static constexpr std::chrono::milliseconds CHeldWindow {25};

    TTcpRelayTunnel(std::string aIPAddress, uint16_t aPort, TRelayLog& aLog);

    bool Connect() override;
    void Disconnect() override;
    void Drop() override;
    bool Exchange(IRelayLocalEnd& aLocal) override;
    bool Flush(IRelayLocalEnd& aLocal, bool aUp, TRelayClock::time_point aDeadline) override;
    THeldDrop DropHeld(TRelayClock::time_point aDeadline) override;
    size_t Unsent() const override;
    void Discard() override;
    bool HoldsConnection() const override { return FConnection.State() != TTunnelConnection::TState::Closed; }
    bool HasLine() const override { return true; }
    bool UpstreamRoom() const override { return !FramePending(); }
    void PlanWait(TPassWaits& aWaits, bool aFailedPass, bool aRelaying, bool aUp, bool aOutputWaits) override;
    void WaitEnded(const TPassWaits& aWaits) override;

private:
    // Idle: nothing more to send now; More: stopped by the per-pass bound; Blocked: the
    // socket is full; Failed: the tunnel broke.
    enum class TPump { Idle, More, Blocked, Failed };

    void Up();
    bool KeepAlive();
    TPump SendPendingFrames();
    TPump PumpUpstream(IRelayLocalEnd& aLocal);
    bool PumpDownstream(IRelayLocalEnd& aLocal);
    bool FramePending() const { return FFirst < FFrames; }
    // Builds the batch of the payload in FPayload's first aCount bytes (0: one keep-alive).
    void NewBatch(size_t aCount);
    size_t PayloadOf(size_t aFrame) const { return FSizes[aFrame] - CTunnelFrameHeaderSize; }
    void Advance(size_t aCount);

    std::string FIPAddress;
    uint16_t FPort;
    TRelayLog& FLog;
    TTunnelConnection FConnection;
    TRelayClock::time_point FConnectDeadline {};
    TRelayClock::time_point FConnectBegun {};
    TRelayClock::time_point FConnectedAt {};
    TRelayClock::duration FHeldWindow {CHeldWindow};
    std::optional<TRelayClock::time_point> FLastKeepAlive;
    TTunnelFrameReassembler FReassembler;
    // What one read of the local side brought, and the batch of frames made of it (each
    // encoded whole, header and payload). Frames before FFirst went out whole; FFrameSent
    // bytes of frame FFirst went out.
    std::array<uint8_t, CBatchFrames * CTunnelMaxFramePayload> FPayload {};
    std::array<TTunnelFrameBuffer, CBatchFrames> FBatch {};
    std::array<size_t, CBatchFrames> FSizes {};
    size_t FFrames = 0;
    size_t FFirst = 0;
    size_t FFrameSent = 0;
    bool FBatchIsKeepAlive = false;
    bool FSocketIdle = false;  // the socket reported an error or hang-up
    size_t FSocketEntry = TPassWaits::CNone;
};
