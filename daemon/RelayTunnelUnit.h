#pragma once
// The data tunnel of a served port to one line (RS-232 or RS-485) of its converter, whatever
// carries it: TCP frames on Ethernet (TTcpRelayTunnel), tunnel commands on USB
// (TUsbRelayTunnel). The port's passes move bytes through this interface only and never ask
// which link they use. Everything here runs on the port's relay thread.
#include "RelayLogUnit.h"
#include "RelayPassLoopUnit.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

struct TRD6Settings;

// The local side a tunnel moves bytes from and to: in the service, the pseudo-terminal master.
class IRelayLocalEnd {
public:
    virtual ~IRelayLocalEnd() = default;
    // Up to aBuffer.size() bytes a program wrote; aCount is how many. False when none wait.
    virtual bool ReadInput(std::span<uint8_t> aBuffer, uint32_t& aCount) = 0;
    virtual bool HasInput() const = 0;
    // Bytes for the program, queued behind what the local side has not taken yet.
    virtual void Deliver(std::span<const uint8_t> aBytes) = 0;
    // Writes what waits for the program; True when bytes still wait. The converter is not
    // read meanwhile, so a program that stops reading holds it back instead of losing bytes.
    virtual bool OutputWaits() = 0;
    // A program opened or closed the port since the pass began: a tunnel that would go on
    // sending for a long time stops between commands, so the pass sees it at once.
    virtual bool OpenOrCloseWaits() const { return false; }
};

// What the start of a session dropped: payload bytes, and whether the drop is over (False: the
// tunnel failed first, so what is left of the held bytes still waits in the converter).
// CutShort: the bound ended the drop while the converter may still have held older bytes.
struct THeldDrop {
    size_t Bytes = 0;
    bool Done = true;
    bool CutShort = false;
};

class IRelayTunnel {
public:
    virtual ~IRelayTunnel() = default;

    // Opens the tunnel; True when it is up. May take several calls (a TCP connect in progress
    // is checked, not waited for).
    virtual bool Connect() = 0;
    // Closes it, gracefully where the link has a way to; it is down afterwards.
    virtual void Disconnect() = 0;
    // Brings it down at once after a failed pass.
    virtual void Drop() = 0;
    // One relay pass in both directions; False when the tunnel broke.
    virtual bool Exchange(IRelayLocalEnd& aLocal) = 0;
    // After the last close: sends what the program wrote, reopening the tunnel when it must,
    // until nothing is left (True) or aDeadline passes (False). aUp: the tunnel is up now.
    virtual bool Flush(IRelayLocalEnd& aLocal, bool aUp, TRelayClock::time_point aDeadline) = 0;
    // Right after the tunnel came up for a new session, before anything is relayed: takes
    // what the converter held for the host from before (the converter keeps what the line
    // brought across tunnel closes and opens, and hands it over at once when the tunnel opens)
    // and drops it, but nothing the line brings after that: a device that talks all the time
    // keeps its stream. Ends when the held bytes are over, the tunnel fails (said in the log)
    // or aDeadline passes (CutShort).
    virtual THeldDrop DropHeld(TRelayClock::time_point aDeadline) = 0;
    // Payload bytes taken from the local side that did not reach the converter.
    virtual size_t Unsent() const = 0;
    // Forgets every byte not yet delivered, either way.
    virtual void Discard() = 0;
    // A connection exists or is being made (TCP); USB keeps none of its own.
    virtual bool HoldsConnection() const = 0;
    // Whether the tunnel can be opened at all (a link with a tunnel, a line 0 or 1).
    virtual bool HasLine() const = 0;
    // Room for more bytes from the local side.
    virtual bool UpstreamRoom() const = 0;

    // What the wait after a pass must watch for the tunnel, and how soon the next pass is due.
    // aFailedPass: the pass failed; aRelaying: the port is in use; aUp: the tunnel is up;
    // aOutputWaits: bytes for the program wait on the local side.
    virtual void PlanWait(TPassWaits& aWaits, bool aFailedPass, bool aRelaying, bool aUp, bool aOutputWaits) = 0;
    virtual void WaitEnded(const TPassWaits& aWaits) = 0;
};

// The tunnel for a port's settings: TCP for link kind 3, USB for 2, none for the others
// (Connect then always fails; for kinds 2 and 3 on a line without a tunnel it says so once
// per outage).
std::unique_ptr<IRelayTunnel> CreateRelayTunnel(const TRD6Settings& aSettings, TRelayLog& aLog);
