#include "TRD6LUnit.h"

#include "ExceptionUnit.h"
#include "ExchangeCOMUnit.h"
#include "ExchangeFailureUnit.h"
#include "ExchangeInterfaceLinuxUnit.h"
#include "ExchangeUSBLinuxUnit.h"
#include "IniFilesUnit.h"
#include "NetSocketUnit.h"
#include "PortLinkUnit.h"
#include "PortPathValidatorUnit.h"
#include "RD6ClassesUnit.h"
#include "ServiceLogUnit.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int CLinkUSB = 2;
constexpr int CLinkEthernet = 3;
constexpr uint8_t CUSBTunnelCommand = 0x7A;
constexpr uint8_t CUSBTunnelOpen = 1;
constexpr uint8_t CUSBTunnelClose = 2;
constexpr uint32_t CVCPSpeed = 9600;
// Per pass, so one busy direction cannot keep a pass from the other and from the state steps.
constexpr int CMaxFramesPerPass = 64;
constexpr int CMaxReceivesPerPass = 16;

std::string Format(const char* aFormat, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* aFormat, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, aFormat);
    std::vsnprintf(text, sizeof text, aFormat, arguments);
    va_end(arguments);
    return text;
}

int MillisecondsUntil(TRD6Device::TClock::time_point aWhen)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(aWhen - TRD6Device::TClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Raw 8N1 at 9600 bit/s, as the service's own open of the slave sets it, so the mode of a new
// port never depends on what its pseudo-terminal held before. Set through the master, which
// on Linux changes the slave's settings.
bool SetRawMode(int aHandle)
{
    termios settings {};
    if (::tcgetattr(aHandle, &settings) != 0)
        return false;
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    settings.c_iflag |= IGNBRK | IGNPAR;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return ::tcsetattr(aHandle, TCSANOW, &settings) == 0;
}

// The errno that tells best why the validator refused a port path.
int PortPathErrno(TPortPathFault aFault)
{
    switch (aFault) {
    case TPortPathFault::ParentMissing:
        return ENOENT;
    case TPortPathFault::ParentNotDirectory:
        return ENOTDIR;
    case TPortPathFault::ParentSymlink:
        return ELOOP;
    case TPortPathFault::ParentNotOwnedByRoot:
    case TPortPathFault::ParentWritableByOthers:
        return EPERM;
    case TPortPathFault::ParentUnreachable:
        return EACCES;
    default:
        return EINVAL;
    }
}

void CloseDescriptor(int& aHandle)
{
    if (aHandle >= 0)
        ::close(aHandle);
    aHandle = -1;
}

}  // namespace

// ---- TByteQueue -----------------------------------------------------------------------------

void TByteQueue::Append(std::span<const uint8_t> aBytes)
{
    if (FHead > 0 && FHead == FBytes.size()) {
        FBytes.clear();
        FHead = 0;
    }
    FBytes.insert(FBytes.end(), aBytes.begin(), aBytes.end());
}

void TByteQueue::Consume(size_t aCount)
{
    FHead += std::min(aCount, Size());
    if (FHead == FBytes.size()) {
        FBytes.clear();
        FHead = 0;
    } else if (FHead >= 4096 && FHead * 2 >= FBytes.size()) {
        FBytes.erase(FBytes.begin(), FBytes.begin() + static_cast<ptrdiff_t>(FHead));
        FHead = 0;
    }
}

void TByteQueue::Clear()
{
    FBytes.clear();
    FHead = 0;
}

// ---- Thread -----------------------------------------------------------------------------

TRD6Device::TRD6Device(TLogMode aLogMode) : FLogMode(aLogMode)
{
    FStopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FStopEvent < 0)
        throw Exception(Format("Unable to create the stop event of an RD6 device thread (errno %d)", errno));

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (::geteuid() == 0) {
        // Real-time, so a busy machine does not starve the relay of its port.
        sched_param parameters {};
        parameters.sched_priority = 1;
        pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attributes, SCHED_RR);
        pthread_attr_setschedparam(&attributes, &parameters);
    }
    // The service's signals are for its main thread: the relay thread is born with them blocked.
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGHUP);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const int error = pthread_create(&FThread, &attributes, &TRD6Device::ThreadEntry, this);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        CloseDescriptor(FStopEvent);
        throw Exception(Format("Unable to create the thread of an RD6 device with SCHED_RR priority 1 (errno %d)", error));
    }
    FThreadCreated = true;
}

TRD6Device::~TRD6Device()
{
    Terminate();
    WaitFor();
    FinalizeSharedMemory();
    DestroyVCP();
    CloseDescriptor(FStopEvent);
}

void* TRD6Device::ThreadEntry(void* aSelf)
{
    static_cast<TRD6Device*>(aSelf)->RunThread();
    return nullptr;
}

void TRD6Device::RunThread()
{
    {
        std::unique_lock lock(FGateMonitor);
        FGate.wait(lock, [this] { return FGateOpen; });
        if (!FRunPasses)
            return;  // never started: no pass
    }
    Execute();
}

void TRD6Device::Start()
{
    std::lock_guard lock(FGateMonitor);
    if (FGateOpen)
        return;
    FStarted = true;
    FRunPasses = true;
    FGateOpen = true;
    FGate.notify_all();
}

void TRD6Device::Terminate()
{
    FTerminated = true;
    if (FStopEvent >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(FStopEvent, &one, sizeof one);
    }
}

void TRD6Device::WaitFor()
{
    if (!FThreadCreated || FJoined)
        return;
    {
        // A thread never started is released to end without a pass.
        std::lock_guard lock(FGateMonitor);
        if (!FGateOpen) {
            FGateOpen = true;
            FGate.notify_all();
        }
    }
    pthread_join(FThread, nullptr);
    FJoined = true;
}

// ---- Settings and set-up ------------------------------------------------------------------

void TRD6Device::Load(const TMemIniFile& aMemIniFile, const std::string& aVCPNumber)
{
    RD6Settings.Load(aMemIniFile, aVCPNumber);
}

void TRD6Device::Save(const std::string& aRD6DConfigFile)
{
    RD6Settings.Save(aRD6DConfigFile);
}

bool TRD6Device::InitializeDevice(gid_t aAccessGroup)
{
    FAccessGroup = aAccessGroup;
    if (!InitializeSharedMemory())
        return false;
    UpdateStatus();
    if (RD6Settings.VCPInitialized == 1)
        return true;
    const bool created = CreateVCP();
    if (created) {
        RD6Settings.VCPInitialized = 1;
        UpdateStatus();
    }
    return created;
}

bool TRD6Device::InitializeSharedMemory()
{
    if (FStatus.Create(RD6Settings.VCP, FAccessGroup))
        return true;
    const int error = FStatus.FailedErrno();
    switch (FStatus.FailedStep()) {
    case TRD6StatusStep::Truncate:
        Log(Format("Unable to truncate shared memory for RD6 device (errno %d)", error));
        break;
    case TRD6StatusStep::Map:
        Log(Format("Unable to mmap struct for RD6 device (errno %d)", error));
        break;
    case TRD6StatusStep::Semaphore:
        Log(Format("Unable to init semaphore for RD6 device (errno %d)", error));
        break;
    case TRD6StatusStep::Lock:
        Log(Format("Unable to put lock on shared memory of RD6 device (errno %d)", error));
        break;
    default:  // opening it, or giving it its mode and group
        Log(Format("Unable to open shared memory for RD6 device (errno %d)", error));
        break;
    }
    return false;
}

void TRD6Device::FinalizeSharedMemory()
{
    FStatus.Close();
    FPublishedValid = false;
}

void TRD6Device::UpdateStatus()
{
    if (!FStatus.Active())
        return;
    TRD6StatusSnapshot snapshot;
    snapshot.RD6Config = RD6Config;
    snapshot.RD6Count = RD6Count.load();
    snapshot.CNCHandle = RD6Settings.VCPInitialized == 1 ? FCNCHandle : -1;
    snapshot.VCPHandle = FVCPHandle;
    snapshot.InfoConnected = InfoConnected.load() ? 1 : 0;
    snapshot.DataConnected = DataConnected.load() ? 1 : 0;
    snapshot.COMEditAllowed = FCOMEditAllowed ? 1 : 0;
    snapshot.VCPOpenByUser = FVCPOpenByUser ? 1 : 0;
    // Only this thread writes the block: an unchanged state needs no trip through the semaphore.
    if (FPublishedValid && std::memcmp(&snapshot, &FPublished, sizeof snapshot) == 0)
        return;
    if (FStatus.Publish(snapshot)) {
        FPublished = snapshot;
        FPublishedValid = true;
        FStatusSkipLogged = false;
    } else if (!FStatusSkipLogged) {
        FStatusSkipLogged = true;
        LogOnce(Format("Status of \"%s\" not updated: its semaphore is held elsewhere (errno %d)",
                       RD6Settings.VCP.c_str(), FStatus.Gate().LastError));
    }
}

bool TRD6Device::CreateVCP()
{
    const std::string& vcp = RD6Settings.VCP;
    TPortPathValidation validation = ValidatePortPath(vcp);
    if (!validation.Valid()) {
        Log(Format("Port path \"%s\" refused: %s", vcp.c_str(), validation.Reason().c_str()));
        Log(Format("Unable to create PTY symlink \"%s\" (%d)", vcp.c_str(), PortPathErrno(validation.Fault())));
        return false;
    }
    CloseDescriptor(FPortParent);
    FPortName = validation.Name();
    FPortParent = validation.ReleaseParentDescriptor();

    FCNCHandle = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_NONBLOCK | O_DSYNC | O_CLOEXEC);
    if (FCNCHandle < 0) {
        FCNCHandle = -1;
        Log(Format("Unable to open pseudo terminal (%d)", errno));
        return false;
    }
    if (::ioctl(FCNCHandle, TIOCEXCL) != 0)
        Log(Format("Unable to set exclusive access to PTY (%d)", errno));
    char name[128];
    if (::ptsname_r(FCNCHandle, name, sizeof name) != 0) {
        Log(Format("Unable to open pseudo terminal (%d)", errno));
        return false;
    }
    FCNCName = name;
    struct stat slaveStatus {};
    if (::stat(FCNCName.c_str(), &slaveStatus) != 0) {
        Log(Format("Unable to open pseudo terminal (%d)", errno));
        return false;
    }
    FSlaveDevice = slaveStatus.st_rdev;
    if (!SetRawMode(FCNCHandle)) {
        Log(Format("Unable to set raw mode of the PTY (%d)", errno));
        return false;
    }
    // Users of the port are root and the access group, nobody else.
    if (::chmod(FCNCName.c_str(), 0660) != 0 ||
        (FAccessGroup != CKeepGroup && ::chown(FCNCName.c_str(), static_cast<uid_t>(-1), FAccessGroup) != 0)) {
        Log(Format("Unable to change permissions of the PTY (%d)", errno));
        return false;
    }
    FINotifyDescriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FINotifyDescriptor < 0) {
        FINotifyDescriptor = -1;
        Log(Format("Unable to initialize inotify (%d)", errno));
        return false;
    }
    if (::inotify_add_watch(FINotifyDescriptor, FCNCName.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        Log(Format("Unable to add inotify watches (%d)", errno));
        return false;
    }
    const TPortLinkResult link = CreatePortLink(FPortParent, FPortName, FCNCName);
    if (link.Step == TPortLinkStep::Delete) {
        Log(Format("Unable to delete old PTY symlink \"%s\" (%d)", vcp.c_str(), link.Errno));
        return false;
    }
    if (link.Step == TPortLinkStep::Create) {
        Log(Format("Unable to create PTY symlink \"%s\" (%d)", vcp.c_str(), link.Errno));
        return false;
    }
    FLinkCreated = true;
    if (::unlockpt(FCNCHandle) != 0) {
        Log(Format("Unable to unlock PTY (%d)", errno));
        return false;
    }
    // A master shows a hang-up only once a slave has been opened and closed; one open and
    // close of our own here makes "hang-up" mean "no program has the port open" from now on.
    const int slave = ::open(FCNCName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave >= 0)
        ::close(slave);
    ReadINotify(true);
    FOpenEvents = 0;
    FVCPCouldContainData = false;
    ResyncOpenCount();
    SetOpenState();
    return true;
}

void TRD6Device::DestroyVCP()
{
    if (DataConnected || FTCPClient.State() != TTunnelConnection::TState::Closed || FTunnelRequested)
        FinishTunnelAfterLastUser();
    CloseVCP();
    // Only the link this port made, and only while it still points to this port's slave.
    if (FLinkCreated && FPortParent >= 0)
        RemovePortLink(FPortParent, FPortName, FCNCName);
    FLinkCreated = false;
    CloseDescriptor(FINotifyDescriptor);
    CloseDescriptor(FCNCHandle);
    CloseDescriptor(FPortParent);
}

// ---- Open tracking ------------------------------------------------------------------------

void TRD6Device::ReadINotify(bool aOwnEvents)
{
    if (FINotifyDescriptor < 0)
        return;
    alignas(inotify_event) std::array<char, 4096> buffer;
    bool events = false;
    bool overflow = false;
    for (;;) {
        const ssize_t length = ::read(FINotifyDescriptor, buffer.data(), buffer.size());
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        for (size_t offset = 0; offset + sizeof(inotify_event) <= static_cast<size_t>(length);) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + offset, sizeof event);
            offset += sizeof(inotify_event) + event.len;
            if (event.mask & IN_Q_OVERFLOW)
                overflow = true;
            if (event.mask & IN_OPEN) {
                ++FOpenEvents;
                events = true;
            }
            if (event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                --FOpenEvents;
                events = true;
            }
        }
    }
    if (events || overflow) {
        FMasterIdle = false;
        if (!aOwnEvents || overflow)
            FVCPCouldContainData = true;
    }
    if (overflow)
        FOpenEvents = FVCPHandle >= 0 ? 1 : 0;  // counts lost: start again from what can be seen
}

bool TRD6Device::MasterHungUp() const
{
    if (FCNCHandle < 0)
        return true;
    pollfd entry {FCNCHandle, 0, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLHUP) != 0;
}

// inotify merges an event with an identical one still unread, so two opens (or two closes)
// that come close together count once. While the service does not hold the slave itself, the
// master's hang-up state says for certain whether any program has it open.
void TRD6Device::ResyncOpenCount()
{
    const int own = FVCPHandle >= 0 ? 1 : 0;
    if (own == 0 && FCNCHandle >= 0) {
        if (MasterHungUp())
            FOpenEvents = 0;
        else if (FOpenEvents < 1)
            FOpenEvents = 1;
    } else if (FOpenEvents < own) {
        FOpenEvents = own;
    }
}

void TRD6Device::SetOpenState()
{
    FVCPOpen = FOpenEvents - (FVCPHandle >= 0 ? 1 : 0) > 0;
}

void TRD6Device::CheckVCP()
{
    ReadINotify(false);
    ResyncOpenCount();
    SetOpenState();
}

bool TRD6Device::OpenVCP()
{
    if (FVCPHandle != -1 || FCNCName.empty())
        return false;
    // A program that opened the port since the pass began makes it in use, not held.
    CheckVCP();
    if (FVCPOpen)
        return false;
    // Through the port path, as a program would open it; the link is root's, and the device
    // check below makes sure it still leads to this port's slave.
    int handle = CCOMNoHandle;
    if (!OpenCOMPort(RD6Settings.VCP, CVCPSpeed, handle) || handle < 0)
        return false;
    struct stat opened {};
    if (::fstat(handle, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != FSlaveDevice) {
        CloseCOMPort(handle);
        ReadINotify(true);
        return false;
    }
    FVCPHandle = handle;
    // From now on opens by unprivileged programs fail with EBUSY.
    ::ioctl(FVCPHandle, TIOCEXCL);
    // The service's own open counts as its own, not as a user's.
    ReadINotify(true);
    if (FOpenEvents < 1)
        FOpenEvents = 1;
    SetOpenState();
    return true;
}

void TRD6Device::CloseVCP()
{
    if (FVCPHandle == -1)
        return;
    ReadINotify(false);
    // The exclusive mode belongs to the slave, not to this descriptor: left set, it would
    // keep refusing programs after the port is free again.
    ::ioctl(FVCPHandle, TIOCNXCL);
    ::close(FVCPHandle);
    FVCPHandle = -1;
    ReadINotify(true);
    ResyncOpenCount();
    SetOpenState();
}

// ---- Information read ---------------------------------------------------------------------

bool TRD6Device::ReadRD6Information()
{
    std::array<uint8_t, CRD6ConfigReadSize> buffer {};
    const bool read = ReadDeviceMemory(RD6Settings.ExchangeInterface, CRD6ConfigArea, 0, buffer,
                                       CRD6ConfigReadBlockSize);
    if (read && RD6Config.Parse(buffer)) {
        const auto clamp = [](uint32_t aCount) { return static_cast<int>(std::min<uint32_t>(aCount, INT_MAX)); };
        if (RD6Settings.RD6Interface == 0)
            RD6Count = clamp(RD6Config.RS232Count);
        else if (RD6Settings.RD6Interface == 1)
            RD6Count = clamp(RD6Config.RS485Count);
    }
    return read;
}

// ---- Passes -------------------------------------------------------------------------------

void TRD6Device::MainCycle()
{
    CheckVCP();
    FCOMEditAllowed = true;
    FVCPOpenByUser = false;
    bool relayed = false;
    if (FVCPOpen || FVCPCouldContainData) {
        relayed = true;
        WriteDownstream();
        if (!DataConnected)
            DataConnected = ConnectToRD6();
        if (LinkKind() == CLinkEthernet && DataConnected)
            DataConnected = KeepAliveTCP() && ProcessExchangeTCP();
        if (LinkKind() == CLinkUSB && DataConnected)
            DataConnected = ProcessExchangeUSB();
        if (!DataConnected)
            TunnelDown();
        FCOMEditAllowed = false;
        FVCPOpenByUser = true;
        FVCPCouldContainData = false;
    }
    if (!FVCPOpen) {
        // The pass of the last close still relays what the program wrote before closing.
        if (relayed || DataConnected || FTCPClient.State() != TTunnelConnection::TState::Closed)
            FinishTunnelAfterLastUser();
        const auto now = TClock::now();
        if (!FLastInfoRead || now - *FLastInfoRead > CInfoReadInterval) {
            InfoConnected = ReadRD6Information();
            FLastInfoRead = now;
        }
        if (RD6Count == 0 && InfoConnected)
            CloseVCP();
        if (RD6Count != 0 || !InfoConnected)
            OpenVCP();
        FCOMEditAllowed = true;
        FVCPOpenByUser = false;
    }
}

void TRD6Device::Execute()
{
    while (!Terminated()) {
        bool failed = false;
        FPassLogged = false;
        try {
            MainCycle();
            UpdateStatus();
        } catch (const std::exception& error) {
            failed = true;
            LogOnce(error.what());
        } catch (...) {
            failed = true;
            LogOnce("Unknown exception in the relay pass of \"" + RD6Settings.VCP + "\"");
        }
        if (!failed && !FPassLogged)
            FLoggedSinceCleanPass.clear();
        if (Terminated())
            break;
        WaitForNextPass(failed);
    }
}

// One poll until the next pass is due: it ends at once on data from either side, an open or
// close of the slave, or Terminate; otherwise when the next state step is due. Only what the
// next pass can act on is asked for, so no descriptor can keep the thread spinning.
void TRD6Device::WaitForNextPass(bool aErrorPass)
{
    const auto now = TClock::now();
    TClock::time_point due;
    if (aErrorPass || FVCPOpen || FVCPCouldContainData) {
        due = now + CStepInterval;
        if (!aErrorPass && LinkKind() == CLinkUSB && DataConnected && FLastFetchBroughtBytes && FDownstream.Empty())
            due = now;  // the converter has more: fetch again at once
    } else if (!FLastInfoRead) {
        due = now;
    } else {
        due = std::max(now, *FLastInfoRead + CInfoReadInterval + std::chrono::milliseconds(1));
    }
    const bool connecting = FTCPClient.State() == TTunnelConnection::TState::Connecting;
    if (connecting)
        due = std::min(due, std::max(now, FConnectDeadline));

    std::array<pollfd, 4> entries {};
    size_t count = 0;
    entries[count++] = {FStopEvent, POLLIN, 0};
    if (FINotifyDescriptor >= 0)
        entries[count++] = {FINotifyDescriptor, POLLIN, 0};
    size_t masterEntry = SIZE_MAX;
    if (!aErrorPass && FVCPOpen && !FMasterIdle && FCNCHandle >= 0) {
        // A master without a slave open shows POLLHUP: it is only polled while a program
        // has the port, and only for what the tunnel can take.
        short events = 0;
        if (!FDownstream.Empty())
            events |= POLLOUT;
        const bool upstreamRoom = LinkKind() == CLinkEthernet ? FUpstreamFrameSize == 0 : FUpstream.Size() < CUSBReadLimit;
        if (DataConnected && upstreamRoom)
            events |= POLLIN;
        if (events != 0) {
            masterEntry = count;
            entries[count++] = {FCNCHandle, events, 0};
        }
    }
    size_t socketEntry = SIZE_MAX;
    if (!aErrorPass && FTCPClient.Handle() >= 0 && !FSocketIdle) {
        short events = 0;
        if (connecting)
            events |= POLLOUT;
        else if (DataConnected) {
            if (FDownstream.Empty())
                events |= POLLIN;
            if (FUpstreamFrameSent < FUpstreamFrameSize)
                events |= POLLOUT;
        }
        if (events != 0) {
            socketEntry = count;
            entries[count++] = {FTCPClient.Handle(), events, 0};
        }
    }

    const int ready = ::poll(entries.data(), count, MillisecondsUntil(due));
    if (ready <= 0)
        return;
    if (masterEntry != SIZE_MAX && (entries[masterEntry].revents & (POLLHUP | POLLERR | POLLNVAL)) &&
        !(entries[masterEntry].revents & POLLIN))
        FMasterIdle = true;  // no slave open: wait for the next inotify event or state step
    if (socketEntry != SIZE_MAX && (entries[socketEntry].revents & (POLLHUP | POLLERR | POLLNVAL)) &&
        !(entries[socketEntry].revents & (POLLIN | POLLOUT)))
        FSocketIdle = true;
}

// ---- Logging ------------------------------------------------------------------------------

void TRD6Device::Log(const std::string& aText)
{
    WriteServiceLog(FLogMode == TLogMode::lmSyslog ? TServiceLogTarget::Syslog : TServiceLogTarget::StdOut, LOG_ERR,
                    aText);
}

// A pass that fails every 10 ms would fill the log with one line: each text is written once,
// and again only after a pass that went without error.
void TRD6Device::LogOnce(const std::string& aText)
{
    FPassLogged = true;
    if (FLoggedSinceCleanPass.insert(aText).second)
        Log(aText);
}

void TRD6Device::LogTunnelLoss(const std::string& aWhy)
{
    if (FTunnelOutageLogged)
        return;
    FTunnelOutageLogged = true;
    LogOnce(Format("Data tunnel of \"%s\" is down: %s", RD6Settings.VCP.c_str(), aWhy.c_str()));
}

// ---- Tunnels ------------------------------------------------------------------------------

int TRD6Device::LinkKind() const
{
    return static_cast<int>(RD6Settings.ExchangeInterface.FInterface);
}

// Only the converter's two lines have a tunnel; the configuration file may hold any number.
bool TRD6Device::HasTunnelLine() const
{
    const int kind = LinkKind();
    return (kind == CLinkUSB || kind == CLinkEthernet) && RemoteInterfacePort(RD6Settings.RD6Interface).has_value();
}

uint8_t TRD6Device::USBDataCommand() const
{
    return RD6Settings.RD6Interface == 0 ? 3 : 4;
}

uint8_t TRD6Device::USBFetchCommand() const
{
    return RD6Settings.RD6Interface == 0 ? 0x83 : 0x84;
}

bool TRD6Device::USBLineCommand(uint8_t aState)
{
    std::array<uint8_t, 2> data {0, 0};  // the other line gets 0: left as it is
    data[RD6Settings.RD6Interface == 0 ? 0 : 1] = aState;
    uint16_t length = 0;
    return USBCommand(RD6Settings.ExchangeInterface.FTechNumber, CUSBTunnelCommand, data, {}, length);
}

void TRD6Device::TunnelUp()
{
    FReassembler.Reset();
    // An unfinished frame goes again, whole, on the new connection; a keep-alive is not owed.
    FUpstreamFrameSent = 0;
    if (FUpstreamKeepAlive) {
        FUpstreamFrameSize = 0;
        FUpstreamKeepAlive = false;
    }
    FSocketIdle = false;
    FLastFetchBroughtBytes = false;
}

void TRD6Device::TunnelDown()
{
    if (FTCPClient.State() == TTunnelConnection::TState::Connected)
        FTCPClient.Abort();
    FSocketIdle = false;
    FLastFetchBroughtBytes = false;
}

bool TRD6Device::ConnectToRD6()
{
    if (DataConnected)
        return true;
    const int kind = LinkKind();
    if (kind != CLinkUSB && kind != CLinkEthernet)
        return false;
    if (!HasTunnelLine()) {
        LogTunnelLoss(Format("line %d has no data tunnel", RD6Settings.RD6Interface));
        return false;
    }
    const std::string& ip = RD6Settings.ExchangeInterface.FIPAddress;
    const uint16_t port = *RemoteInterfacePort(RD6Settings.RD6Interface);
    if (kind == CLinkEthernet) {
        int error = 0;
        if (FTCPClient.State() == TTunnelConnection::TState::Connecting) {
            switch (FTCPClient.CheckConnect(error)) {
            case TTunnelConnection::TState::Connected:
                TunnelUp();
                return true;
            case TTunnelConnection::TState::Closed:
                LogTunnelLoss(Format("connect to %s:%u failed (%d)", ip.c_str(), port, error));
                return false;
            case TTunnelConnection::TState::Connecting:
                if (TClock::now() < FConnectDeadline)
                    return false;
                FTCPClient.Abort();
                LogTunnelLoss(Format("connect to %s:%u timed out", ip.c_str(), port));
                return false;
            }
        }
        DisconnectFromRD6();
        FTunnelRequested = true;
        in_addr address {};
        // A dotted address only: a host name would mean a lookup that blocks the thread.
        if (!ParseIPv4Address(ip, address)) {
            LogTunnelLoss(Format("\"%s\" is not an IPv4 address", ip.c_str()));
            return false;
        }
        if (!FTCPClient.BeginConnect(address, port, error)) {
            LogTunnelLoss(Format("connect to %s:%u failed (%d)", ip.c_str(), port, error));
            return false;
        }
        FConnectDeadline = TClock::now() + CConnectTimeout;
        if (FTCPClient.State() != TTunnelConnection::TState::Connected)
            return false;
        TunnelUp();
        return true;
    }
    // USB: the close before every open is the converter's protocol.
    DisconnectFromRD6();
    FTunnelRequested = true;
    if (!USBLineCommand(CUSBTunnelOpen)) {
        LogTunnelLoss(LastExchangeFailure().Text.empty() ? "the open command failed" : LastExchangeFailure().Text);
        return false;
    }
    TunnelUp();
    return true;
}

void TRD6Device::DisconnectFromRD6()
{
    const int kind = LinkKind();
    if (kind == CLinkEthernet) {
        // A graceful close: FIN, then the peer's last bytes, so close() sends no RST.
        if (FTCPClient.State() == TTunnelConnection::TState::Connected)
            FTCPClient.CloseGracefully(TClock::now() + CDrainTimeout);
        else
            FTCPClient.Abort();
    } else if (kind == CLinkUSB && HasTunnelLine()) {
        USBLineCommand(CUSBTunnelClose);  // its result changes nothing
    }
    FSocketIdle = false;
    DataConnected = false;
}

TRD6Device::TPump TRD6Device::SendPendingFrame()
{
    while (FUpstreamFrameSent < FUpstreamFrameSize) {
        size_t count = 0;
        int error = 0;
        const auto frame = std::span<const uint8_t>(FUpstreamFrame).subspan(FUpstreamFrameSent,
                                                                            FUpstreamFrameSize - FUpstreamFrameSent);
        switch (FTCPClient.Send(frame, count, error)) {
        case TTunnelConnection::TTransfer::Done:
            FUpstreamFrameSent += count;
            if (FUpstreamFrameSent < FUpstreamFrameSize)
                return TPump::Blocked;
            break;
        case TTunnelConnection::TTransfer::WouldBlock:
            return TPump::Blocked;
        default:
            LogTunnelLoss(Format("send failed (%d)", error));
            return TPump::Failed;
        }
    }
    if (FUpstreamKeepAlive)
        FLastKeepAlive = TClock::now();
    else if (FUpstreamFrameSize > 0)
        FTunnelOutageLogged = false;  // the tunnel carried data: a later loss is a new outage
    FUpstreamKeepAlive = false;
    FUpstreamFrameSize = 0;
    FUpstreamFrameSent = 0;
    return TPump::Idle;
}

bool TRD6Device::KeepAliveTCP()
{
    if (FTCPClient.State() != TTunnelConnection::TState::Connected)
        return false;
    if (FUpstreamFrameSent < FUpstreamFrameSize)
        return true;  // a keep-alive goes only between frames
    if (FLastKeepAlive && TClock::now() - *FLastKeepAlive <= CKeepAliveInterval)
        return true;
    FUpstreamFrameSize = EncodeTunnelFrame({}, FUpstreamFrame);
    FUpstreamFrameSent = 0;
    FUpstreamKeepAlive = true;
    return SendPendingFrame() != TPump::Failed;
}

bool TRD6Device::ReadMaster(std::span<uint8_t> aBuffer, uint32_t& aCount)
{
    aCount = 0;
    if (FCNCHandle < 0)
        return false;
    // EIO here means that no program has the slave open: not a fault.
    return ReadCOMData(FCNCHandle, aBuffer, aCount, static_cast<int>(aBuffer.size()));
}

bool TRD6Device::MasterHasInput() const
{
    int count = 0;
    return FCNCHandle >= 0 && ::ioctl(FCNCHandle, FIONREAD, &count) == 0 && count > 0;
}

bool TRD6Device::WriteDownstream()
{
    if (FDownstream.Empty())
        return true;
    if (FCNCHandle < 0)
        return false;
    // A full pseudo-terminal takes part or nothing: the rest waits for the next pass.
    size_t written = 0;
    WriteCOMData(FCNCHandle, FDownstream.Front(), written);
    FDownstream.Consume(written);
    return FDownstream.Empty();
}

// Frames from the master, no more than the socket takes: a byte leaves the pseudo-terminal
// only when its frame can be built, and the frame is kept until send() took all of it.
TRD6Device::TPump TRD6Device::PumpUpstreamTCP()
{
    for (int frames = 0; frames < CMaxFramesPerPass; ++frames) {
        if (FUpstreamFrameSent < FUpstreamFrameSize) {
            const TPump sent = SendPendingFrame();
            if (sent != TPump::Idle)
                return sent;
            continue;
        }
        if (!KeepAliveTCP())
            return TPump::Failed;
        if (FUpstreamFrameSent < FUpstreamFrameSize)
            continue;
        std::array<uint8_t, CTunnelMaxFramePayload> payload;
        uint32_t count = 0;
        if (!ReadMaster(payload, count))
            return TPump::Idle;
        FUpstreamFrameSize = EncodeTunnelFrame(std::span<const uint8_t>(payload).first(count), FUpstreamFrame);
        FUpstreamFrameSent = 0;
        FUpstreamKeepAlive = false;
    }
    return TPump::More;
}

// The socket is read only while nothing waits for the master, so a program that stops
// reading holds the converter back through TCP instead of losing bytes.
bool TRD6Device::PumpDownstreamTCP()
{
    WriteDownstream();
    for (int reads = 0; reads < CMaxReceivesPerPass && FDownstream.Empty(); ++reads) {
        std::array<uint8_t, CTCPReceiveChunk> buffer;
        size_t count = 0;
        int error = 0;
        switch (FTCPClient.Receive(buffer, count, error)) {
        case TTunnelConnection::TTransfer::Done: {
            FSocketIdle = false;
            FTunnelOutageLogged = false;
            const size_t payload = FReassembler.Feed(std::span<const uint8_t>(buffer).first(count), buffer);
            FDownstream.Append(std::span<const uint8_t>(buffer).first(payload));
            WriteDownstream();
            break;
        }
        case TTunnelConnection::TTransfer::WouldBlock:
            return true;
        case TTunnelConnection::TTransfer::PeerClosed:
            LogTunnelLoss("closed by the converter");
            return false;
        default:
            LogTunnelLoss(Format("receive failed (%d)", error));
            return false;
        }
    }
    return true;
}

bool TRD6Device::ProcessExchangeTCP()
{
    if (FTCPClient.State() != TTunnelConnection::TState::Connected)
        return false;
    if (PumpUpstreamTCP() == TPump::Failed)
        return false;
    return PumpDownstreamTCP();
}

// Pieces of at most 128 bytes; a piece leaves the queue only when its command succeeded, so
// after a failure it goes first again on the reopened tunnel.
bool TRD6Device::SendUSBPieces(std::optional<TClock::time_point> aDeadline)
{
    while (!FUpstream.Empty()) {
        if (aDeadline && TClock::now() >= *aDeadline)
            return true;
        const auto piece = FUpstream.Front().first(std::min(FUpstream.Size(), CUSBPieceSize));
        uint16_t length = 0;
        if (!USBCommand(RD6Settings.ExchangeInterface.FTechNumber, USBDataCommand(), piece, {}, length)) {
            LogTunnelLoss(LastExchangeFailure().Text.empty() ? "a data command failed" : LastExchangeFailure().Text);
            return false;
        }
        FUpstream.Consume(piece.size());
        FTunnelOutageLogged = false;
    }
    return true;
}

bool TRD6Device::ProcessExchangeUSB()
{
    WriteDownstream();
    if (FUpstream.Size() < CUSBReadLimit) {
        std::array<uint8_t, CUSBReadLimit> buffer;
        uint32_t count = 0;
        if (ReadMaster(std::span<uint8_t>(buffer).first(CUSBReadLimit - FUpstream.Size()), count))
            FUpstream.Append(std::span<const uint8_t>(buffer).first(count));
    }
    if (!SendUSBPieces(std::nullopt))
        return false;
    FLastFetchBroughtBytes = false;
    if (!FDownstream.Empty())
        return true;  // no fetch while the master has not taken the last one
    std::array<uint8_t, CUSBAnswerSize> answer {};
    uint16_t length = 0;
    if (!USBCommand(RD6Settings.ExchangeInterface.FTechNumber, USBFetchCommand(), {}, answer, length)) {
        LogTunnelLoss(LastExchangeFailure().Text.empty() ? "the fetch command failed" : LastExchangeFailure().Text);
        return false;
    }
    if (length > 0) {
        FDownstream.Append(std::span<const uint8_t>(answer).first(std::min<size_t>(length, answer.size())));
        WriteDownstream();
        FLastFetchBroughtBytes = true;
        FTunnelOutageLogged = false;
    }
    return true;
}

bool TRD6Device::FlushTCP(TClock::time_point aDeadline)
{
    for (;;) {
        const bool framePending = FUpstreamFrameSent < FUpstreamFrameSize && !FUpstreamKeepAlive;
        if (FTCPClient.State() != TTunnelConnection::TState::Connected) {
            if (!framePending && !MasterHasInput())
                return true;
            if (TClock::now() >= aDeadline)
                return false;
            DataConnected = ConnectToRD6();
            if (!DataConnected) {
                const bool connecting = FTCPClient.State() == TTunnelConnection::TState::Connecting;
                pollfd entry {connecting ? FTCPClient.Handle() : -1, POLLOUT, 0};
                ::poll(&entry, 1, std::min(MillisecondsUntil(aDeadline), static_cast<int>(CStepInterval.count())));
                continue;
            }
        }
        const TPump pumped = PumpUpstreamTCP();
        if (pumped == TPump::Failed) {
            DataConnected = false;
            TunnelDown();
            continue;
        }
        if (pumped == TPump::Idle && FUpstreamFrameSent >= FUpstreamFrameSize && !MasterHasInput())
            return true;
        if (TClock::now() >= aDeadline)
            return false;
        if (pumped == TPump::Blocked) {
            pollfd entry {FTCPClient.Handle(), POLLOUT | POLLIN, 0};
            if (::poll(&entry, 1, MillisecondsUntil(aDeadline)) > 0 && (entry.revents & (POLLIN | POLLERR | POLLHUP))) {
                // Nobody is left to read the converter's bytes, but they must be taken,
                // or a converter that echoes would stop reading ours.
                std::array<uint8_t, CTCPReceiveChunk> scratch;
                size_t count = 0;
                int error = 0;
                const auto received = FTCPClient.Receive(scratch, count, error);
                if (received == TTunnelConnection::TTransfer::PeerClosed ||
                    received == TTunnelConnection::TTransfer::Failed) {
                    LogTunnelLoss(received == TTunnelConnection::TTransfer::PeerClosed ? "closed by the converter"
                                                                                         : Format("receive failed (%d)", error));
                    DataConnected = false;
                    TunnelDown();
                }
            }
        }
    }
}

bool TRD6Device::FlushUSB(TClock::time_point aDeadline)
{
    for (;;) {
        if (FUpstream.Empty() && !MasterHasInput())
            return true;
        if (TClock::now() >= aDeadline)
            return false;
        if (!DataConnected) {
            DataConnected = ConnectToRD6();
            if (!DataConnected) {
                ::poll(nullptr, 0, std::min(MillisecondsUntil(aDeadline), static_cast<int>(CStepInterval.count())));
                continue;
            }
        }
        if (FUpstream.Size() < CUSBReadLimit) {
            std::array<uint8_t, CUSBReadLimit> buffer;
            uint32_t count = 0;
            if (ReadMaster(std::span<uint8_t>(buffer).first(CUSBReadLimit - FUpstream.Size()), count))
                FUpstream.Append(std::span<const uint8_t>(buffer).first(count));
        }
        if (!SendUSBPieces(aDeadline))
            DataConnected = false;
    }
}

// After the last close: what the program wrote still goes to the converter (bounded), then
// the tunnel closes. What the converter sends now has no reader and is dropped.
bool TRD6Device::FinishTunnelAfterLastUser()
{
    bool flushed = true;
    if (HasTunnelLine()) {
        const auto deadline = TClock::now() + CFlushTimeout;
        flushed = LinkKind() == CLinkEthernet ? FlushTCP(deadline) : FlushUSB(deadline);
        if (!flushed) {
            const size_t waiting = LinkKind() == CLinkEthernet ? FUpstreamFrameSize - FUpstreamFrameSent : FUpstream.Size();
            LogOnce(Format("Bytes written to \"%s\" did not reach the converter in %d ms; %zu bytes wait for the next "
                           "connection",
                           RD6Settings.VCP.c_str(), static_cast<int>(CFlushTimeout.count()), waiting));
        }
    }
    DisconnectFromRD6();
    FDownstream.Clear();
    FReassembler.Reset();
    FLastFetchBroughtBytes = false;
    FTunnelOutageLogged = false;
    return flushed;
}
