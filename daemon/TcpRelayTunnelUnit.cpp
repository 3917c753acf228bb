#include "TcpRelayTunnelUnit.h"

#include "NetSocketUnit.h"

#include <poll.h>

#include <algorithm>
#include <array>

namespace {

// Per pass, so one busy direction cannot keep a pass from the other and from the state steps.
constexpr int CMaxFramesPerPass = 64;
constexpr int CMaxReceivesPerPass = 16;
// The longest single wait of a flush.
constexpr int CFlushStepMs = 10;

}  // namespace

TTcpRelayTunnel::TTcpRelayTunnel(std::string aIPAddress, uint16_t aPort, TRelayLog& aLog)
    : FIPAddress(std::move(aIPAddress)), FPort(aPort), FLog(aLog)
{
}

bool TTcpRelayTunnel::Connect()
{
    int error = 0;
    if (FConnection.State() == TTunnelConnection::TState::Connecting) {
        switch (FConnection.CheckConnect(error)) {
        case TTunnelConnection::TState::Connected:
            Up();
            return true;
        case TTunnelConnection::TState::Closed:
            FLog.LogTunnelLoss(FormatRelayText("connect to %s:%u failed (%d)", FIPAddress.c_str(), FPort, error));
            return false;
        case TTunnelConnection::TState::Connecting:
            if (TRelayClock::now() < FConnectDeadline)
                return false;
            FConnection.Abort();
            FLog.LogTunnelLoss(FormatRelayText("connect to %s:%u timed out", FIPAddress.c_str(), FPort));
            return false;
        }
    }
    Disconnect();
    in_addr address {};
    // A dotted address only: a host name would mean a lookup that blocks the thread.
    if (!ParseIPv4Address(FIPAddress, address)) {
        FLog.LogTunnelLoss(FormatRelayText("\"%s\" is not an IPv4 address", FIPAddress.c_str()));
        return false;
    }
    if (!FConnection.BeginConnect(address, FPort, error)) {
        FLog.LogTunnelLoss(FormatRelayText("connect to %s:%u failed (%d)", FIPAddress.c_str(), FPort, error));
        return false;
    }
    FConnectDeadline = TRelayClock::now() + CConnectTimeout;
    if (FConnection.State() != TTunnelConnection::TState::Connected)
        return false;
    Up();
    return true;
}

void TTcpRelayTunnel::Up()
{
    FReassembler.Reset();
    // An unfinished frame goes again, whole, on the new connection; a keep-alive is not owed.
    FFrameSent = 0;
    if (FFrameIsKeepAlive) {
        FFrameSize = 0;
        FFrameIsKeepAlive = false;
    }
    FSocketIdle = false;
}

void TTcpRelayTunnel::Disconnect()
{
    // A graceful close: FIN, then the peer's last bytes, so close() sends no RST (an RST can
    // make the converter drop bytes it has not passed on yet).
    if (FConnection.State() == TTunnelConnection::TState::Connected)
        FConnection.CloseGracefully(TRelayClock::now() + CDrainTimeout);
    else
        FConnection.Abort();
    FReassembler.Reset();
    FSocketIdle = false;
}

void TTcpRelayTunnel::Drop()
{
    if (FConnection.State() == TTunnelConnection::TState::Connected)
        FConnection.Abort();
    FSocketIdle = false;
}

size_t TTcpRelayTunnel::Unsent() const
{
    if (!FramePending() || FFrameIsKeepAlive)
        return 0;
    return FFrameSize - std::max(FFrameSent, CTunnelFrameHeaderSize);
}

void TTcpRelayTunnel::Discard()
{
    FFrameSize = 0;
    FFrameSent = 0;
    FFrameIsKeepAlive = false;
    FReassembler.Reset();
}

TTcpRelayTunnel::TPump TTcpRelayTunnel::SendPendingFrame()
{
    while (FramePending()) {
        size_t count = 0;
        int error = 0;
        const auto frame = std::span<const uint8_t>(FFrame).subspan(FFrameSent, FFrameSize - FFrameSent);
        switch (FConnection.Send(frame, count, error)) {
        case TTunnelConnection::TTransfer::Done:
            FFrameSent += count;
            if (FramePending())
                return TPump::Blocked;
            break;
        case TTunnelConnection::TTransfer::WouldBlock:
            return TPump::Blocked;
        default:
            FLog.LogTunnelLoss(FormatRelayText("send failed (%d)", error));
            return TPump::Failed;
        }
    }
    if (FFrameIsKeepAlive)
        FLastKeepAlive = TRelayClock::now();
    else if (FFrameSize > 0)
        FLog.TunnelCarried();
    FFrameIsKeepAlive = false;
    FFrameSize = 0;
    FFrameSent = 0;
    return TPump::Idle;
}

bool TTcpRelayTunnel::KeepAlive()
{
    if (FConnection.State() != TTunnelConnection::TState::Connected)
        return false;
    if (FramePending())
        return true;  // a keep-alive goes only between frames
    if (FLastKeepAlive && TRelayClock::now() - *FLastKeepAlive <= CKeepAliveInterval)
        return true;
    FFrameSize = EncodeTunnelFrame({}, FFrame);
    FFrameSent = 0;
    FFrameIsKeepAlive = true;
    return SendPendingFrame() != TPump::Failed;
}

// Frames from the local side, no more than the socket takes: a byte leaves the local side
// only when its frame can be built, and the frame is kept until send() took all of it.
TTcpRelayTunnel::TPump TTcpRelayTunnel::PumpUpstream(IRelayLocalEnd& aLocal)
{
    for (int frames = 0; frames < CMaxFramesPerPass; ++frames) {
        if (FramePending()) {
            const TPump sent = SendPendingFrame();
            if (sent != TPump::Idle)
                return sent;
            continue;
        }
        if (!KeepAlive())
            return TPump::Failed;
        if (FramePending())
            continue;
        std::array<uint8_t, CTunnelMaxFramePayload> payload;
        uint32_t count = 0;
        if (!aLocal.ReadInput(payload, count))
            return TPump::Idle;
        FFrameSize = EncodeTunnelFrame(std::span<const uint8_t>(payload).first(count), FFrame);
        FFrameSent = 0;
        FFrameIsKeepAlive = false;
    }
    return TPump::More;
}

// The socket is read only while nothing waits for the local side.
bool TTcpRelayTunnel::PumpDownstream(IRelayLocalEnd& aLocal)
{
    for (int reads = 0; reads < CMaxReceivesPerPass && !aLocal.OutputWaits(); ++reads) {
        std::array<uint8_t, CReceiveChunk> buffer;
        size_t count = 0;
        int error = 0;
        switch (FConnection.Receive(buffer, count, error)) {
        case TTunnelConnection::TTransfer::Done: {
            FSocketIdle = false;
            FLog.TunnelCarried();
            const size_t payload = FReassembler.Feed(std::span<const uint8_t>(buffer).first(count), buffer);
            aLocal.Deliver(std::span<const uint8_t>(buffer).first(payload));
            break;
        }
        case TTunnelConnection::TTransfer::WouldBlock:
            return true;
        case TTunnelConnection::TTransfer::PeerClosed:
            FLog.LogTunnelLoss("closed by the converter");
            return false;
        default:
            FLog.LogTunnelLoss(FormatRelayText("receive failed (%d)", error));
            return false;
        }
    }
    return true;
}

bool TTcpRelayTunnel::Exchange(IRelayLocalEnd& aLocal)
{
    if (!KeepAlive())
        return false;
    if (PumpUpstream(aLocal) == TPump::Failed)
        return false;
    return PumpDownstream(aLocal);
}

bool TTcpRelayTunnel::Flush(IRelayLocalEnd& aLocal, bool, TRelayClock::time_point aDeadline)
{
    for (;;) {
        if (FConnection.State() != TTunnelConnection::TState::Connected) {
            if ((!FramePending() || FFrameIsKeepAlive) && !aLocal.HasInput())
                return true;
            if (TRelayClock::now() >= aDeadline || NetworkWaitInterrupted())
                return false;
            if (!Connect()) {
                const bool connecting = FConnection.State() == TTunnelConnection::TState::Connecting;
                pollfd entry {connecting ? FConnection.Handle() : -1, POLLOUT, 0};
                ::poll(&entry, 1, std::min(MillisecondsUntil(aDeadline), CFlushStepMs));
                continue;
            }
        }
        const TPump pumped = PumpUpstream(aLocal);
        if (pumped == TPump::Failed) {
            Drop();
            continue;
        }
        if (pumped == TPump::Idle && !FramePending() && !aLocal.HasInput())
            return true;
        if (TRelayClock::now() >= aDeadline || NetworkWaitInterrupted())
            return false;
        if (pumped == TPump::Blocked) {
            // In steps, so a stop is seen within one.
            pollfd entry {FConnection.Handle(), POLLOUT | POLLIN, 0};
            if (::poll(&entry, 1, std::min(MillisecondsUntil(aDeadline), CFlushStepMs)) > 0 &&
                (entry.revents & (POLLIN | POLLERR | POLLHUP))) {
                // Nobody is left to read the converter's bytes, but they must be taken, or a
                // converter that echoes would stop reading ours.
                std::array<uint8_t, CReceiveChunk> scratch;
                size_t count = 0;
                int error = 0;
                const auto received = FConnection.Receive(scratch, count, error);
                if (received == TTunnelConnection::TTransfer::PeerClosed) {
                    FLog.LogTunnelLoss("closed by the converter");
                    Drop();
                } else if (received == TTunnelConnection::TTransfer::Failed) {
                    FLog.LogTunnelLoss(FormatRelayText("receive failed (%d)", error));
                    Drop();
                }
            }
        }
    }
}

void TTcpRelayTunnel::PlanWait(TPassWaits& aWaits, bool aFailedPass, bool, bool aUp, bool aOutputWaits)
{
    const bool connecting = FConnection.State() == TTunnelConnection::TState::Connecting;
    if (connecting)
        aWaits.Due = std::min(aWaits.Due, std::max(TRelayClock::now(), FConnectDeadline));
    FSocketEntry = TPassWaits::CNone;
    if (aFailedPass || FSocketIdle)
        return;
    short events = 0;
    if (connecting)
        events |= POLLOUT;
    else if (aUp) {
        if (!aOutputWaits)
            events |= POLLIN;
        if (FramePending())
            events |= POLLOUT;
    }
    FSocketEntry = aWaits.Add(FConnection.Handle(), events);
}

void TTcpRelayTunnel::WaitEnded(const TPassWaits& aWaits)
{
    const short events = aWaits.Events(FSocketEntry);
    if ((events & (POLLHUP | POLLERR | POLLNVAL)) && !(events & (POLLIN | POLLOUT)))
        FSocketIdle = true;
}
