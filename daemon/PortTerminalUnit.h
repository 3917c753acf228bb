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
    // Whether this pass must relay: a program has the port open, or one opened or closed it
    // since the last relay pass and may have left bytes. A close alone, after the pass that
    // already relayed and finished its session, with nothing in the master and no tunnel up
    // (aTunnelUp), needs none: relaying it would open an empty session.
    bool NeedsRelayPass(bool aTunnelUp) const;
    void RelayPassDone()
    {
        FVCPCouldContainData = false;
        FOpenedSinceRelayPass = false;
    }

    // Holds the slave (exclusive: unprivileged programs' opens fail with EBUSY); True when this
    // call took it. A program that has it open already makes it in use instead.
    bool Hold();
    // Gives the slave back to local programs.
    void Free();

    // IRelayLocalEnd: the master.
    bool ReadInput(std::span<uint8_t> aBuffer, uint32_t& aCount) override;
    bool HasInput() const override;
    void Deliver(std::span<const uint8_t> aBytes) override;
    bool OutputWaits() override;
    bool OutputQueued() const { return !FOutput.Empty(); }
    // Bytes for the program that were not written yet are dropped.
    void DiscardOutput() { FOutput.Clear(); }
    // Drops what programs wrote that was not taken yet; how many bytes.
    size_t DiscardInput();
    // Drops what the last program left unread: a pseudo-terminal keeps the slave's input
    // across a close, so the next program would read it.
    void DropUnread();

    // What the wait after a pass watches here: open and close events always; the master while
    // a program has the port (aWantInput: the tunnel has room for its bytes).
    void PlanWait(TPassWaits& aWaits, bool aFailedPass, bool aWantInput);
    void WaitEnded(const TPassWaits& aWaits);

    const std::string& SlaveName() const { return FCNCName; }
    int MasterHandle() const { return FMaster.Get(); }
    int HeldHandle() const { return FHeld.Get(); }

private:
    // Takes the open and close events that came; aOwnEvents: they are the service's own.
    void ReadINotify(bool aOwnEvents);
    void ReadOwnEvents();
    bool MasterHungUp() const;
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
    size_t FINotifyEntry = TPassWaits::CNone;
    size_t FMasterEntry = TPassWaits::CNone;
};
