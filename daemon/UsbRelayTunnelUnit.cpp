#include "UsbRelayTunnelUnit.h"

#include "ExchangeFailureUnit.h"
#include "ExchangeUSBLinuxUnit.h"
#include "NetSocketUnit.h"

#include <poll.h>

#include <algorithm>
#include <array>

namespace {

constexpr uint8_t CTunnelCommand = 0x7A;
constexpr uint8_t CTunnelOpen = 1;
constexpr uint8_t CTunnelClose = 2;

}  // namespace

TUsbRelayTunnel::TUsbRelayTunnel(std::string aTechNumber, int aLine, TRelayLog& aLog)
    : FTechNumber(std::move(aTechNumber)), FLine(aLine), FLog(aLog)
{
}

bool TUsbRelayTunnel::LineCommand(uint8_t aState)
{
    std::array<uint8_t, 2> data {0, 0};  // the other line gets 0: left as it is
    data[FLine == 0 ? 0 : 1] = aState;
    uint16_t length = 0;
    return USBCommand(FTechNumber, CTunnelCommand, data, {}, length);
}

void TUsbRelayTunnel::LogFailure(const char* aWhat)
{
    const std::string& text = LastExchangeFailure().Text;
    FLog.LogTunnelLoss(text.empty() ? aWhat : text);
}

bool TUsbRelayTunnel::Connect()
{
    // The close before every open is the converter's protocol.
    Disconnect();
    if (!LineCommand(CTunnelOpen)) {
        LogFailure("the open command failed");
        return false;
    }
    FLastFetchBroughtBytes = false;
    return true;
}

void TUsbRelayTunnel::Disconnect()
{
    LineCommand(CTunnelClose);  // its result changes nothing
    FLastFetchBroughtBytes = false;
}

void TUsbRelayTunnel::Discard()
{
    FUpstream.Clear();
    FLastFetchBroughtBytes = false;
}

bool TUsbRelayTunnel::ReadLocal(IRelayLocalEnd& aLocal)
{
    if (FUpstream.Size() >= CReadLimit)
        return false;
    std::array<uint8_t, CReadLimit> buffer;
    uint32_t count = 0;
    if (!aLocal.ReadInput(std::span<uint8_t>(buffer).first(CReadLimit - FUpstream.Size()), count))
        return false;
    FUpstream.Append(std::span<const uint8_t>(buffer).first(count));
    return true;
}

bool TUsbRelayTunnel::Fetch(std::array<uint8_t, CAnswerSize>& aAnswer, uint16_t& aLength, bool& aFull)
{
    aLength = 0;
    aFull = false;
    TUSBCommandAnswer answer;
    if (!USBCommand(FTechNumber, FLine == 0 ? 0x83 : 0x84, {}, aAnswer, answer)) {
        LogFailure("the fetch command failed");
        return false;
    }
    aLength = static_cast<uint16_t>(std::min<size_t>(answer.Length, aAnswer.size()));
    aFull = aLength >= answer.Capacity;
    return true;
}

// What the converter held comes first, a full fetch after a full fetch; the first fetch that is
// not full emptied the converter, and what the line brings from then on is the session's.
THeldDrop TUsbRelayTunnel::DropHeld(TRelayClock::time_point aDeadline)
{
    THeldDrop drop;
    std::array<uint8_t, CAnswerSize> answer {};
    uint16_t length = 0;
    bool full = true;
    while (!NetworkWaitInterrupted()) {
        if (TRelayClock::now() >= aDeadline) {
            drop.CutShort = true;
            break;
        }
        if (!Fetch(answer, length, full)) {
            drop.Done = false;
            break;
        }
        drop.Bytes += length;
        if (!full)
            break;
    }
    return drop;
}

// Pieces of at most 128 bytes; a piece leaves the queue only when its command succeeded, so
// after a failure it goes first again on the reopened tunnel.
TUsbRelayTunnel::TSent TUsbRelayTunnel::SendPieces(std::optional<TRelayClock::time_point> aDeadline,
                                                   const IRelayLocalEnd* aLocal)
{
    const uint8_t command = FLine == 0 ? 3 : 4;
    while (!FUpstream.Empty()) {
        if (aDeadline && TRelayClock::now() >= *aDeadline)
            return TSent::Stopped;
        const auto piece = FUpstream.Front().first(std::min(FUpstream.Size(), CPieceSize));
        uint16_t length = 0;
        if (!USBCommand(FTechNumber, command, piece, {}, length)) {
            LogFailure("a data command failed");
            return TSent::Failed;
        }
        FUpstream.Consume(piece.size());
        FLog.TunnelCarried();
        // Each piece takes a command's time: a queue of 2 KiB would keep the pass from an
        // open or close for half a second.
        if (aLocal && !FUpstream.Empty() && aLocal->OpenOrCloseWaits())
            return TSent::Stopped;
    }
    return TSent::All;
}

bool TUsbRelayTunnel::Exchange(IRelayLocalEnd& aLocal)
{
    ReadLocal(aLocal);
    const TSent sent = SendPieces(std::nullopt, &aLocal);
    if (sent == TSent::Failed)
        return false;
    FLastFetchBroughtBytes = false;
    // A program opened or closed the port: the pass ends without the fetch's time.
    if (sent == TSent::Stopped)
        return true;
    if (aLocal.OutputWaits())
        return true;  // no fetch while the local side has not taken the last one
    std::array<uint8_t, CAnswerSize> answer {};
    uint16_t length = 0;
    bool full = false;
    if (!Fetch(answer, length, full))
        return false;
    if (length > 0) {
        aLocal.Deliver(std::span<const uint8_t>(answer).first(length));
        FLastFetchBroughtBytes = true;
        FLog.TunnelCarried();
    }
    return true;
}

bool TUsbRelayTunnel::Flush(IRelayLocalEnd& aLocal, bool aUp, TRelayClock::time_point aDeadline)
{
    for (;;) {
        // Only a read that brings nothing proves the local side empty.
        if (FUpstream.Empty() && !ReadLocal(aLocal))
            return true;
        if (TRelayClock::now() >= aDeadline || NetworkWaitInterrupted())
            return false;
        if (!aUp) {
            aUp = Connect();
            if (!aUp) {
                ::poll(nullptr, 0, std::min(MillisecondsUntil(aDeadline), 10));
                continue;
            }
        }
        ReadLocal(aLocal);
        if (SendPieces(aDeadline) == TSent::Failed)
            aUp = false;
    }
}

void TUsbRelayTunnel::PlanWait(TPassWaits& aWaits, bool aFailedPass, bool aRelaying, bool aUp, bool aOutputWaits)
{
    // The converter may have more: fetch again soon, unless the program answers first (its
    // input wakes the wait, and the pass sends the answer before it fetches).
    if (!aFailedPass && aRelaying && aUp && FLastFetchBroughtBytes && !aOutputWaits)
        aWaits.Due = std::min(aWaits.Due, TRelayClock::now() + CLocalAnswerWait);
}
