#pragma once
// One served port: a pseudo-terminal whose slave is reachable under the port path, with the
// tracking of local programs' opens and closes (TPortTerminal), the port's status block, and
// the data tunnel to one line of the converter (IRelayTunnel: TCP frames or USB commands).
// Its thread (TRelayPassLoop) runs the passes: while a program has the port open a pass
// relays bytes; otherwise it reads the converter's configuration once a second and holds the
// slave against local programs while the converter cannot be reached or its line is busy.
//
// The main thread calls, in this order: the constructor, Load, InitializeDevice, Start (only
// after a successful InitializeDevice), then Terminate, WaitFor (only if started) and the
// destructor. The relay thread alone runs the passes and the tunnel.
#include "PortTerminalUnit.h"
#include "RelayLogUnit.h"
#include "RelayPassLoopUnit.h"
#include "RelayTunnelUnit.h"
#include "TRD6ConfigUnit.h"
#include "TRD6SettingsUnit.h"
#include "TRD6StatusUnit.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

class TMemIniFile;

class TRD6Device : private IRelayPasses {
public:
    enum class TLogMode { lmStdOut, lmSyslog };
    using TClock = TRelayClock;

    // Group given to the status block and the slave; (gid_t)-1 leaves them root's.
    static constexpr gid_t CKeepGroup = TPortTerminal::CKeepGroup;
    // Between passes while a program has the port open (reconnects, keep-alives, USB fetches).
    static constexpr std::chrono::milliseconds CStepInterval {10};
    static constexpr std::chrono::milliseconds CInfoReadInterval {1000};
    // After the last close: how long pending bytes may take to reach the converter.
    static constexpr std::chrono::milliseconds CFlushTimeout {2000};
    // At a session's start: how long what the converter held from before may take to fetch.
    static constexpr std::chrono::milliseconds CHeldDropTimeout {2000};

    // Creates the thread suspended. As root it is given SCHED_RR priority 1; a refusal
    // raises Exception naming the errno, and no port object exists.
    explicit TRD6Device(TLogMode aLogMode);
    virtual ~TRD6Device();
    TRD6Device(const TRD6Device&) = delete;
    TRD6Device& operator=(const TRD6Device&) = delete;

    void Load(const TMemIniFile& aMemIniFile, const std::string& aVCPNumber);
    // Sets up the status block and the pseudo-terminal; aAccessGroup becomes the group of both.
    bool InitializeDevice(gid_t aAccessGroup = CKeepGroup);

    void Start() { FLoop.Start(); }
    void Terminate() { FLoop.Terminate(); }
    bool Terminated() const { return FLoop.Terminated(); }
    void WaitFor() { FLoop.WaitFor(); }
    bool Started() const { return FLoop.Started(); }

    TRD6Settings RD6Settings;
    // The relay thread's; read from elsewhere only while the thread is not running.
    TRD6Config RD6Config {};
    std::atomic<bool> InfoConnected {false};
    std::atomic<bool> DataConnected {false};
    std::atomic<int> RD6Count {0};

    // Read-only views for tests and the status display.
    const std::string& CNCName() const { return FTerminal.SlaveName(); }
    int CNCHandle() const { return FTerminal.MasterHandle(); }
    int VCPHandle() const { return FTerminal.HeldHandle(); }
    TLogMode LogMode() const { return FLogMode; }

protected:
    bool InitializeSharedMemory();
    void FinalizeSharedMemory();
    void UpdateStatus();
    bool CreateVCP();
    void DestroyVCP();
    bool OpenVCP() { return FTerminal.Hold(); }
    void CloseVCP() { FTerminal.Free(); }
    void CheckVCP() { FTerminal.Check(); }
    bool ReadRD6Information();
    void MainCycle();

    // The tunnel, whatever carries it.
    bool ConnectToRD6();
    void DisconnectFromRD6();

private:
    // IRelayPasses: the thread's loop.
    bool RunPass() override;
    void PlanWait(bool aFailedPass, TPassWaits& aWaits) override;
    void WaitEnded(const TPassWaits& aWaits) override;
    void PassesEnded() override;

    // One pass while a program has the port open: the tunnel up, the session started, bytes
    // relayed both ways.
    void RelayPass();
    // The first time the tunnel is up in a session: what the converter held from before goes.
    // False when the tunnel failed before that was done.
    bool StartSession();
    // After the last close, or at the stop (aStopping: no flush is waited for).
    bool FinishTunnelAfterLastUser(bool aStopping = false);

    TLogMode FLogMode;
    TRelayLog FLog;
    TPortTerminal FTerminal {FLog};
    std::unique_ptr<IRelayTunnel> FTunnel;
    TRD6StatusOwner FStatus;
    gid_t FAccessGroup = CKeepGroup;
    std::optional<TClock::time_point> FLastInfoRead;
    bool FCOMEditAllowed = true;
    bool FVCPOpenByUser = false;
    bool FTunnelRequested = false;  // a tunnel was asked for since set-up
    bool FSessionStart = true;      // the next tunnel that comes up starts a program's session
    bool FInSession = false;        // a program's session was relayed and has not been ended
    TRD6StatusSnapshot FPublished {};
    bool FPublishedValid = false;
    bool FStatusSkipLogged = false;
    // Last, so its thread is made when everything it uses exists.
    TRelayPassLoop FLoop {*this};
};
