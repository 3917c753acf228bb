#pragma once
// One served port: a pseudo-terminal whose slave is reachable under the port path, an inotify
// watch that tells when local programs open and close it, the port's status block, and the
// data tunnel (USB commands or TCP frames) to one line of the converter. Its thread relays
// bytes while a program has the port open; otherwise it reads the converter's configuration
// once a second and holds the slave against local programs while the converter cannot be
// reached or its line is busy.
//
// The main thread calls, in this order: the constructor, Load, InitializeDevice, Start (only
// after a successful InitializeDevice), then Terminate, WaitFor (only if started) and the
// destructor. The relay thread alone runs the passes and the tunnel.
#include "TRD6ConfigUnit.h"
#include "TRD6SettingsUnit.h"
#include "TRD6StatusUnit.h"
#include "TunnelConnectionUnit.h"
#include "TunnelFramesUnit.h"

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

class TMemIniFile;

// Bytes waiting to move on, taken from the front.
class TByteQueue {
public:
    bool Empty() const { return FHead == FBytes.size(); }
    size_t Size() const { return FBytes.size() - FHead; }
    std::span<const uint8_t> Front() const { return std::span<const uint8_t>(FBytes).subspan(FHead); }
    void Append(std::span<const uint8_t> aBytes);
    void Consume(size_t aCount);
    void Clear();

private:
    std::vector<uint8_t> FBytes;
    size_t FHead = 0;
};

class TRD6Device {
public:
    enum class TLogMode { lmStdOut, lmSyslog };
    using TClock = std::chrono::steady_clock;

    // Group given to the status block and the slave; (gid_t)-1 leaves them root's.
    static constexpr gid_t CKeepGroup = static_cast<gid_t>(-1);
    // Between passes while a program has the port open (reconnects, keep-alives, USB fetches).
    static constexpr std::chrono::milliseconds CStepInterval {10};
    static constexpr std::chrono::milliseconds CInfoReadInterval {1000};
    static constexpr std::chrono::milliseconds CKeepAliveInterval {1000};
    static constexpr std::chrono::milliseconds CConnectTimeout {2000};
    // After the last close: how long pending bytes may take to reach the converter, and how
    // long the peer's last bytes are read before the connection is closed.
    static constexpr std::chrono::milliseconds CFlushTimeout {2000};
    static constexpr std::chrono::milliseconds CDrainTimeout {500};
    static constexpr size_t CUSBReadLimit = 2048;
    static constexpr size_t CUSBPieceSize = 128;
    static constexpr size_t CUSBAnswerSize = 128;
    static constexpr size_t CTCPReceiveChunk = 4096;

    // Creates the thread suspended. As root it is given SCHED_RR priority 1; a refusal
    // raises Exception naming the errno, and no port object exists.
    explicit TRD6Device(TLogMode aLogMode);
    virtual ~TRD6Device();
    TRD6Device(const TRD6Device&) = delete;
    TRD6Device& operator=(const TRD6Device&) = delete;

    void Load(const TMemIniFile& aMemIniFile, const std::string& aVCPNumber);
    void Save(const std::string& aRD6DConfigFile);
    // Sets up the status block and the pseudo-terminal; aAccessGroup becomes the group of both.
    bool InitializeDevice(gid_t aAccessGroup = CKeepGroup);

    void Start();
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    void WaitFor();
    bool Started() const { return FStarted; }

    TRD6Settings RD6Settings;
    // The relay thread's; read from elsewhere only while the thread is not running.
    TRD6Config RD6Config {};
    std::atomic<bool> InfoConnected {false};
    std::atomic<bool> DataConnected {false};
    std::atomic<int> RD6Count {0};

    // Read-only views for tests and the status display.
    const std::string& CNCName() const { return FCNCName; }
    int CNCHandle() const { return FCNCHandle; }
    int VCPHandle() const { return FVCPHandle; }
    TLogMode LogMode() const { return FLogMode; }

protected:
    bool InitializeSharedMemory();
    void FinalizeSharedMemory();
    void UpdateStatus();
    bool CreateVCP();
    void DestroyVCP();
    bool OpenVCP();
    void CloseVCP();
    void CheckVCP();
    bool ReadRD6Information();
    void MainCycle();
    void Execute();

    // Tunnels.
    bool ConnectToRD6();
    void DisconnectFromRD6();
    bool KeepAliveTCP();
    bool ProcessExchangeTCP();
    bool ProcessExchangeUSB();

private:
    // Idle: nothing more to send now; More: stopped by the per-pass bound; Blocked: the
    // socket is full; Failed: the tunnel broke.
    enum class TPump { Idle, More, Blocked, Failed };

    static void* ThreadEntry(void* aSelf);
    void RunThread();
    void WaitForNextPass(bool aErrorPass);

    void Log(const std::string& aText);
    void LogOnce(const std::string& aText);
    void LogTunnelLoss(const std::string& aWhy);

    int LinkKind() const;
    bool HasTunnelLine() const;
    uint8_t USBDataCommand() const;
    uint8_t USBFetchCommand() const;
    bool USBLineCommand(uint8_t aState);

    // Open tracking.
    void ReadINotify(bool aOwnEvents);
    bool MasterHungUp() const;
    void ResyncOpenCount();
    void SetOpenState();

    // Relay steps.
    bool WriteDownstream();
    bool ReadMaster(std::span<uint8_t> aBuffer, uint32_t& aCount);
    bool MasterHasInput() const;
    TPump SendPendingFrame();
    TPump PumpUpstreamTCP();
    bool PumpDownstreamTCP();
    bool SendUSBPieces(std::optional<TClock::time_point> aDeadline);
    void TunnelUp();
    bool FinishTunnelAfterLastUser();
    bool FlushTCP(TClock::time_point aDeadline);
    bool FlushUSB(TClock::time_point aDeadline);
    void TunnelDown();

    // Thread.
    pthread_t FThread {};
    bool FThreadCreated = false;
    bool FStarted = false;
    bool FJoined = false;
    std::atomic<bool> FTerminated {false};
    std::mutex FGateMonitor;
    std::condition_variable FGate;
    bool FGateOpen = false;
    bool FRunPasses = false;
    int FStopEvent = -1;

    // The Part's fields.
    std::string FCNCName;
    int FINotifyDescriptor = -1;
    bool FVCPOpen = false;
    bool FVCPCouldContainData = false;
    int FCNCHandle = -1;
    int FVCPHandle = -1;
    TRD6StatusOwner FStatus;
    TTunnelConnection FTCPClient;
    std::optional<TClock::time_point> FLastKeepAlive;
    std::optional<TClock::time_point> FLastInfoRead;
    bool FCOMEditAllowed = true;
    bool FVCPOpenByUser = false;
    TLogMode FLogMode;

    // Set-up.
    gid_t FAccessGroup = CKeepGroup;
    int FPortParent = -1;
    std::string FPortName;
    bool FLinkCreated = false;
    dev_t FSlaveDevice = 0;

    // Open counting: every IN_OPEN +1, every close -1; the service's own open is subtracted.
    int FOpenEvents = 0;
    bool FMasterIdle = false;  // the master hung up: not polled until the next inotify event

    // Tunnel state.
    TClock::time_point FConnectDeadline {};
    bool FTunnelOutageLogged = false;
    TTunnelFrameReassembler FReassembler;
    bool FTunnelRequested = false;           // a tunnel was asked for since set-up
    // TCP: the frame being sent, kept whole until all of it went out (a new connection
    // sends it again from its start).
    TTunnelFrameBuffer FUpstreamFrame {};
    size_t FUpstreamFrameSize = 0;
    size_t FUpstreamFrameSent = 0;
    bool FUpstreamKeepAlive = false;
    TByteQueue FUpstream;                    // USB: bytes read from the master, not yet accepted
    TByteQueue FDownstream;                  // bytes for the master
    bool FLastFetchBroughtBytes = false;
    bool FSocketIdle = false;                // the socket reported an error or hang-up

    // Logging: a message repeats only after a pass without error.
    std::set<std::string> FLoggedSinceCleanPass;
    bool FPassLogged = false;
    TRD6StatusSnapshot FPublished {};
    bool FPublishedValid = false;
    bool FStatusSkipLogged = false;
};
