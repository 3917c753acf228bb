#pragma once
// The pseudo-terminal side of a served port: the master, the slave's symlink at the port path,
// the tracking of local programs' opens and closes (inotify, checked against the master's
// hang-up state), and holding the slave against local programs (hold/free). Bytes for the
// program that the master did not take yet wait here. The link kind of the port is unknown
// here: the tunnel reaches this side only through IRelayLocalEnd.
#include "ByteQueueUnit.h"
#include "PosixUtilityUnit.h"
#include "RelayPassLoopUnit.h"
#include "RelayTunnelUnit.h"
#include "SlaveOpenWatchUnit.h"

#include <sys/types.h>

#include <string>

class TPortTerminal : public IRelayLocalEnd {
public:
    // Group given to the slave; (gid_t)-1 leaves it root's.
    static constexpr gid_t CKeepGroup = static_cast<gid_t>(-1);

    explicit TPortTerminal(TRelayLog& aLog) : FLog(aLog) {}
    ~TPortTerminal() override { Destroy(); }
    TPortTerminal(const TPortTerminal&) = delete;
    TPortTerminal& operator=(const TPortTerminal&) = delete;

    // Makes the pseudo-terminal, its watch and the symlink at aVCP; each failing step logs
    // its message and gives False (what was made stays until Destroy).
    bool Create(const std::string& aVCP, gid_t aAccessGroup);
    // Frees the slave, removes the symlink this port made, closes everything.
    void Destroy();

    // Reads the open and close events and settles whether a program has the slave open.
    void Check();
    // A program has the slave open, as the last check found.
    bool Open() const { return FVCPOpen; }
    // An open or close came since the last relay pass: data may wait although nobody has
    // the port open now.
    bool CouldContainData() const { return FVCPCouldContainData; }
    // Programs that nobody saw with the port open came and went since the last pass, or left
    // bytes: their session is owed its end (their bytes go out) although none has the port now.
    // A close alone, after the pass that ended its session, with nothing in the master, needs
    // none: ending it again would open an empty session.
    bool ClosedSessionOwed() const;
    void RelayPassDone()
    {
        FVCPCouldContainData = false;
        FOpenedSinceRelayPass = false;
    }

    // When the last program closed the port: what the session's programs wrote and the relay
    // has not taken yet is taken from the master (LeftInput; aTakeInput False, for a port
    // without a tunnel, leaves it there), what was on its way to them or left unread is
    // dropped. A program that opens the port from then on starts clean, and its bytes stay in
    // the master for its own session. Each step first makes sure that no program has the port;
    // False when one has it (it joins the session, which goes on: nothing is taken from it or
    // dropped under it, and what was taken goes out first).
    bool SettleLastClose(bool aTakeInput);
    // What SettleLastClose took, as a local side of its own for the tunnel's flush: bytes for
    // the programs have no reader there and are dropped.
    IRelayLocalEnd& LeftInput() { return FLeftInputEnd; }
    // Drops what SettleLastClose took and was not sent; how many bytes.
    size_t DiscardLeftInput();
    // Everything programs wrote goes to LeftInput, whoever has the port (at the service's stop,
    // where all of it ends).
    void TakeInput();

    // Holds the slave (exclusive: unprivileged programs' opens fail with EBUSY); True when this
    // call took it. A program that has it open already makes it in use instead.
    bool Hold();
    // Gives the slave back to local programs.
    void Free();

    // IRelayLocalEnd: the master, behind what SettleLastClose took when a program joined.
    bool ReadInput(std::span<uint8_t> aBuffer, uint32_t& aCount) override;
    bool HasInput() const override;
    void Deliver(std::span<const uint8_t> aBytes) override;
    bool OutputWaits() override;
    bool OpenOrCloseWaits() const override { return FOpenWatch.Waiting(); }
    bool OutputQueued() const { return !FOutput.Empty(); }
    // Bytes for the program that were not written yet are dropped.
    void DiscardOutput() { FOutput.Clear(); }
    // Drops what the last program left unread: a pseudo-terminal keeps the slave's input
    // across a close, so the next program would read it. Not while a program has the port,
    // which is checked right before; False then.
    bool DropUnread();

    // What the wait after a pass watches here: open and close events always; the master while
    // a program has the port (aWantInput: the tunnel has room for its bytes).
    void PlanWait(TPassWaits& aWaits, bool aFailedPass, bool aWantInput);
    void WaitEnded(const TPassWaits& aWaits);

    const std::string& SlaveName() const { return FCNCName; }
    int MasterHandle() const { return FMaster.Get(); }
    int HeldHandle() const { return FHeld.Get(); }

private:
    // The bytes SettleLastClose took, seen by the flush: nothing here is read from the master.
    class TLeftInputEnd : public IRelayLocalEnd {
    public:
        explicit TLeftInputEnd(TByteQueue& aBytes) : FBytes(aBytes) {}
        bool ReadInput(std::span<uint8_t> aBuffer, uint32_t& aCount) override;
        bool HasInput() const override { return !FBytes.Empty(); }
        void Deliver(std::span<const uint8_t>) override {}
        bool OutputWaits() override { return false; }

    private:
        TByteQueue& FBytes;
    };

    // Takes the open and close events that came; aOwnEvents: they are the service's own.
    void ReadINotify(bool aOwnEvents);
    void ReadOwnEvents();
    // Reads the events, settles the open state and tells whether a program has the port.
    bool ProgramHasPort();
    bool MasterHungUp() const;
    bool MasterHasInput() const;
    // Up to aBuffer.size() bytes programs wrote, straight from the master.
    bool ReadMaster(std::span<uint8_t> aBuffer, uint32_t& aCount);
    void ResyncOpenCount();
    void SetOpenState();

    TRelayLog& FLog;
    std::string FVCP;
    std::string FCNCName;
    TFileDescriptor FMaster;
    TSlaveOpenWatch FOpenWatch;
    TFileDescriptor FHeld;        // the service's own descriptor of the slave while held
    TFileDescriptor FPortParent;  // the directory of the port path, as the validator checked it
    std::string FPortName;
    bool FLinkCreated = false;
    dev_t FSlaveDevice = 0;
    bool FVCPOpen = false;
    bool FVCPCouldContainData = false;
    bool FOpenedSinceRelayPass = false;  // a program's open came since the last relay pass
    // Open counting: every IN_OPEN +1, every close -1; the service's own open is subtracted.
    int FOpenEvents = 0;
    bool FMasterIdle = false;  // the master hung up: not polled until the next inotify event
    TByteQueue FOutput;        // bytes for the program the master has not taken yet
    TByteQueue FLeftInput;     // what the programs of an ending session wrote, taken from the master
    TLeftInputEnd FLeftInputEnd {FLeftInput};
    size_t FINotifyEntry = TPassWaits::CNone;
    size_t FMasterEntry = TPassWaits::CNone;
};
