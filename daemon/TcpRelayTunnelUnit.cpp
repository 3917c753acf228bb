#include "TcpRelayTunnelUnit.h"

#include "NetSocketUnit.h"

#include <poll.h>

#include <algorithm>
#include <array>

namespace {

// Per pass, so one busy direction cannot keep a pass from the other and from the state steps.
constexpr int CMaxBatchesPerPass = 4;
constexpr int CMaxReceivesPerPass = 16;
// The longest single wait of a flush.
constexpr int CFlushStepMs = 10;
// The longest single wait of the drop at a session's start, and how much later than asked a
// wait may end before the thread counts as kept from running.
constexpr int CHeldStepMs = 5;
constexpr auto CHeldLateSlack = std::chrono::milliseconds(2);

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
    FConnectBegun = TRelayClock::now();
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
    FConnectedAt = TRelayClock::now();
    FHeldWindow = std::max<TRelayClock::duration>(CHeldWindow, 2 * (FConnectedAt - FConnectBegun));
    FReassembler.Reset();
    // An unfinished frame goes again, whole, on the new connection; a keep-alive is not owed.
    FFrameSent = 0;
    if (FBatchIsKeepAlive) {
        FFrames = 0;
        FFirst = 0;
        FBatchIsKeepAlive = false;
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
    if (!FramePending() || FBatchIsKeepAlive)
        return 0;
    size_t unsent = PayloadOf(FFirst) - (FFrameSent > CTunnelFrameHeaderSize ? FFrameSent - CTunnelFrameHeaderSize : 0);
    for (size_t frame = FFirst + 1; frame < FFrames; ++frame)
        unsent += PayloadOf(frame);
    return unsent;
}

void TTcpRelayTunnel::Discard()
{
    FFrames = 0;
    FFirst = 0;
    FFrameSent = 0;
    FBatchIsKeepAlive = false;
    FReassembler.Reset();
}

void TTcpRelayTunnel::NewBatch(size_t aCount)
{
    FFrames = 0;
    FFirst = 0;
    FFrameSent = 0;
    FBatchIsKeepAlive = aCount == 0;
    size_t offset = 0;
    do {
        const size_t length = std::min(aCount - offset, CTunnelMaxFramePayload);
        FSizes[FFrames] = EncodeTunnelFrame(std::span<const uint8_t>(FPayload).subspan(offset, length), FBatch[FFrames]);
        ++FFrames;
        offset += length;
    } while (offset < aCount);
}

void TTcpRelayTunnel::Advance(size_t aCount)
{
    while (aCount > 0 && FramePending()) {
        const size_t take = std::min(aCount, FSizes[FFirst] - FFrameSent);
        FFrameSent += take;
        aCount -= take;
        if (FFrameSent == FSizes[FFirst]) {
            ++FFirst;
            FFrameSent = 0;
        }
    }
}

// What is left of the batch, in one sendmsg per try.
TTcpRelayTunnel::TPump TTcpRelayTunnel::SendPendingFrames()
{
    while (FramePending()) {
        std::array<iovec, CBatchFrames> pieces;
        size_t count = 0;
        for (size_t frame = FFirst; frame < FFrames; ++frame) {
            const size_t skip = frame == FFirst ? FFrameSent : 0;
            pieces[count++] = {FBatch[frame].data() + skip, FSizes[frame] - skip};
        }
        size_t sent = 0;
        int error = 0;
        switch (FConnection.Send(std::span<const iovec>(pieces.data(), count), sent, error)) {
        case TTunnelConnection::TTransfer::Done:
            Advance(sent);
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
    if (FBatchIsKeepAlive)
        FLastKeepAlive = TRelayClock::now();
    else if (FFrames > 0)
        FLog.TunnelCarried();
    FBatchIsKeepAlive = false;
    FFrames = 0;
    FFirst = 0;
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
    NewBatch(0);
    return SendPendingFrames() != TPump::Failed;
}

// Frames from the local side, no more than the socket takes: a byte leaves the local side
// only when its batch can be built, and the batch is kept until send() took all of it.
TTcpRelayTunnel::TPump TTcpRelayTunnel::PumpUpstream(IRelayLocalEnd& aLocal)
{
    for (int batches = 0; batches < CMaxBatchesPerPass; ++batches) {
        if (FramePending()) {
            const TPump sent = SendPendingFrames();
            if (sent != TPump::Idle)
                return sent;
            continue;
        }
        if (!KeepAlive())
            return TPump::Failed;
        if (FramePending())
            continue;
        uint32_t count = 0;
        if (!aLocal.ReadInput(FPayload, count))
            return TPump::Idle;
        NewBatch(count);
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

THeldDrop TTcpRelayTunnel::DropHeld(TRelayClock::time_point aDeadline)
{
    THeldDrop drop;
    // From the connection, or later when the session's start waited a pass for an open or close:
    // what the converter sent at the connection waits here by then.
    auto windowEnd = std::max(FConnectedAt, TRelayClock::now()) + FHeldWindow;
    while (!NetworkWaitInterrupted()) {
        if (FConnection.State() != TTunnelConnection::TState::Connected) {
            drop.Done = false;
            break;
        }
        // Also the rest of a frame begun within the window: its payload is as old.
        const auto begun = TRelayClock::now();
        if (FReassembler.AtFrameBoundary() && begun >= windowEnd)
            break;
        if (begun >= aDeadline) {
            drop.CutShort = true;
            break;
        }
        const auto until = FReassembler.AtFrameBoundary() ? std::min(windowEnd, aDeadline) : aDeadline;
        const int wait = std::min(MillisecondsUntil(until), CHeldStepMs);
        pollfd entry {FConnection.Handle(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, wait);
        const auto late = TRelayClock::now() - begun - std::chrono::milliseconds(wait);
        if (late > CHeldLateSlack)
            windowEnd += late;
        if (ready <= 0)
            continue;
        std::array<uint8_t, CReceiveChunk> buffer;
        size_t count = 0;
        int error = 0;
        switch (FConnection.Receive(buffer, count, error)) {
        case TTunnelConnection::TTransfer::Done:
            drop.Bytes += FReassembler.Feed(std::span<const uint8_t>(buffer).first(count), buffer);
            break;
        case TTunnelConnection::TTransfer::WouldBlock:
            break;
        case TTunnelConnection::TTransfer::PeerClosed:
            FLog.LogTunnelLoss("closed by the converter");
            drop.Done = false;
            return drop;
        default:
            FLog.LogTunnelLoss(FormatRelayText("receive failed (%d)", error));
            drop.Done = false;
            return drop;
        }
    }
    return drop;
}

bool TTcpRelayTunnel::Flush(IRelayLocalEnd& aLocal, bool, TRelayClock::time_point aDeadline)
{
    for (;;) {
        if (FConnection.State() != TTunnelConnection::TState::Connected) {
            if ((!FramePending() || FBatchIsKeepAlive) && !aLocal.HasInput())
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
