#include "PortTerminalUnit.h"

#include "ExchangeCOMUnit.h"
#include "PortLinkUnit.h"
#include "PortPathValidatorUnit.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace {

constexpr uint32_t CVCPSpeed = 9600;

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

}  // namespace

bool TPortTerminal::Create(const std::string& aVCP, gid_t aAccessGroup)
{
    TPortPathValidation validation = ValidatePortPath(aVCP);
    if (!validation.Valid()) {
        FLog.Log(FormatRelayText("Port path \"%s\" refused: %s", aVCP.c_str(), validation.Reason().c_str()));
        FLog.Log(FormatRelayText("Unable to create PTY symlink \"%s\" (%d)", aVCP.c_str(),
                                 PortPathErrno(validation.Fault())));
        return false;
    }
    FVCP = aVCP;
    FPortName = validation.Name();
    FPortParent.Reset(validation.ReleaseParentDescriptor());

    FMaster.Reset(::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_NONBLOCK | O_DSYNC | O_CLOEXEC));
    if (!FMaster.IsOpen()) {
        FLog.Log(FormatRelayText("Unable to open pseudo terminal (%d)", errno));
        return false;
    }
    char name[128];
    if (::ptsname_r(FMaster.Get(), name, sizeof name) != 0) {
        FLog.Log(FormatRelayText("Unable to open pseudo terminal (%d)", errno));
        return false;
    }
    FCNCName = name;
    struct stat slaveStatus {};
    if (::stat(FCNCName.c_str(), &slaveStatus) != 0) {
        FLog.Log(FormatRelayText("Unable to open pseudo terminal (%d)", errno));
        return false;
    }
    FSlaveDevice = slaveStatus.st_rdev;
    if (!SetRawMode(FMaster.Get())) {
        FLog.Log(FormatRelayText("Unable to set raw mode of the PTY (%d)", errno));
        return false;
    }
    // Users of the port are root and the access group, nobody else.
    if (::chmod(FCNCName.c_str(), 0660) != 0 ||
        (aAccessGroup != CKeepGroup && ::chown(FCNCName.c_str(), static_cast<uid_t>(-1), aAccessGroup) != 0)) {
        FLog.Log(FormatRelayText("Unable to change permissions of the PTY (%d)", errno));
        return false;
    }
    int error = 0;
    bool instanceFailed = false;
    if (!FOpenWatch.Add(FCNCName, error, instanceFailed)) {
        FLog.Log(FormatRelayText(instanceFailed ? "Unable to initialize inotify (%d)" : "Unable to add inotify watches (%d)",
                                 error));
        return false;
    }
    const TPortLinkResult link = CreatePortLink(FPortParent.Get(), FPortName, FCNCName);
    if (link.Step == TPortLinkStep::Delete) {
        FLog.Log(FormatRelayText("Unable to delete old PTY symlink \"%s\" (%d)", aVCP.c_str(), link.Errno));
        return false;
    }
    if (link.Step == TPortLinkStep::Create) {
        FLog.Log(FormatRelayText("Unable to create PTY symlink \"%s\" (%d)", aVCP.c_str(), link.Errno));
        return false;
    }
    FLinkCreated = true;
    if (::unlockpt(FMaster.Get()) != 0) {
        FLog.Log(FormatRelayText("Unable to unlock PTY (%d)", errno));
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

void TPortTerminal::Destroy()
{
    Free();
    // Only the link this port made, and only while it still points to this port's slave.
    if (FLinkCreated && FPortParent.IsOpen())
        RemovePortLink(FPortParent.Get(), FPortName, FCNCName);
    FLinkCreated = false;
    FOpenWatch.Remove();
    FMaster.Close();
    FPortParent.Close();
}

// ---- Open tracking ------------------------------------------------------------------------

void TPortTerminal::ReadINotify(bool aOwnEvents)
{
    bool events = false;
    bool overflow = false;
    for (const uint32_t mask : FOpenWatch.Take()) {
        if (mask & IN_Q_OVERFLOW)
            overflow = true;
        if (mask & IN_OPEN) {
            ++FOpenEvents;
            events = true;
            if (!aOwnEvents)
                FOpenedSinceRelayPass = true;
        }
        if (mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
            --FOpenEvents;
            events = true;
        }
    }
    if (events || overflow) {
        FMasterIdle = false;
        if (!aOwnEvents || overflow)
            FVCPCouldContainData = true;
    }
    if (overflow) {
        FOpenedSinceRelayPass = true;
        FOpenEvents = FHeld.IsOpen() ? 1 : 0;  // counts lost: start again from what can be seen
    }
}

// After the service's own open or close of the slave, with the programs' earlier events read.
// A program that opened, wrote and closed meanwhile may have had its events merged with the
// service's own (inotify merges an event with an identical one still unread): its bytes in the
// master still tell that a relay pass is owed.
void TPortTerminal::ReadOwnEvents()
{
    ReadINotify(true);
    if (MasterHasInput()) {
        FVCPCouldContainData = true;
        FOpenedSinceRelayPass = true;
    }
}

bool TPortTerminal::MasterHungUp() const
{
    if (!FMaster.IsOpen())
        return true;
    pollfd entry {FMaster.Get(), 0, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLHUP) != 0;
}

// inotify merges an event with an identical one still unread, so two opens (or two closes)
// that come close together count once. While the service does not hold the slave itself, the
// master's hang-up state says for certain whether any program has it open.
void TPortTerminal::ResyncOpenCount()
{
    const int own = FHeld.IsOpen() ? 1 : 0;
    if (own == 0 && FMaster.IsOpen()) {
        if (MasterHungUp())
            FOpenEvents = 0;
        else if (FOpenEvents < 1)
            FOpenEvents = 1;
    } else if (FOpenEvents < own) {
        FOpenEvents = own;
    }
}

void TPortTerminal::SetOpenState()
{
    FVCPOpen = FOpenEvents - (FHeld.IsOpen() ? 1 : 0) > 0;
}

void TPortTerminal::Check()
{
    ReadINotify(false);
    ResyncOpenCount();
    SetOpenState();
}

bool TPortTerminal::ProgramHasPort()
{
    Check();
    return FVCPOpen;
}

bool TPortTerminal::ClosedSessionOwed() const
{
    return FVCPCouldContainData && (FOpenedSinceRelayPass || HasInput());
}

// The master's bytes can be told apart only while no program has the port: the check before
// the take says that all of them are the ending session's programs', the one after that none
// opened meanwhile whose bytes could be among them. The unread bytes go before the last check,
// so one that opens after it finds its input clean.
bool TPortTerminal::SettleLastClose(bool aTakeInput)
{
    if (ProgramHasPort())
        return false;
    if (aTakeInput)
        TakeInput();
    FOutput.Clear();
    return DropUnread() && !ProgramHasPort();
}

void TPortTerminal::TakeInput()
{
    std::array<uint8_t, 4096> buffer;
    uint32_t count = 0;
    // Bounded: a pseudo-terminal holds far less, and a program that keeps writing (at the stop)
    // cannot hold the pass here.
    for (int round = 0; round < 64 && ReadMaster(buffer, count); ++round)
        FLeftInput.Append(std::span<const uint8_t>(buffer).first(count));
}

size_t TPortTerminal::DiscardLeftInput()
{
    const size_t discarded = FLeftInput.Size();
    FLeftInput.Clear();
    return discarded;
}

bool TPortTerminal::TLeftInputEnd::ReadInput(std::span<uint8_t> aBuffer, uint32_t& aCount)
{
    aCount = static_cast<uint32_t>(std::min(aBuffer.size(), FBytes.Size()));
    std::copy_n(FBytes.Front().begin(), aCount, aBuffer.begin());
    FBytes.Consume(aCount);
    return aCount > 0;
}

bool TPortTerminal::Hold()
{
    if (FHeld.IsOpen() || FCNCName.empty())
        return false;
    // A program that opened the port since the pass began makes it in use, not held.
    Check();
    if (FVCPOpen)
        return false;
    // Through the port path, as a program would open it; the link is root's, and the device
    // check below makes sure it still leads to this port's slave.
    int handle = CCOMNoHandle;
    if (!OpenCOMPort(FVCP, CVCPSpeed, handle) || handle < 0)
        return false;
    struct stat opened {};
    if (::fstat(handle, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != FSlaveDevice) {
        CloseCOMPort(handle);
        ReadOwnEvents();
        return false;
    }
    FHeld.Reset(handle);
    // From now on opens by unprivileged programs fail with EBUSY.
    ::ioctl(FHeld.Get(), TIOCEXCL);
    // The service's own open counts as its own, not as a user's.
    ReadOwnEvents();
    if (FOpenEvents < 1)
        FOpenEvents = 1;
    SetOpenState();
    return true;
}

void TPortTerminal::Free()
{
    if (!FHeld.IsOpen())
        return;
    ReadINotify(false);
    // The exclusive mode belongs to the slave, not to this descriptor: left set, it would
    // keep refusing programs after the port is free again.
    ::ioctl(FHeld.Get(), TIOCNXCL);
    FHeld.Close();
    ReadOwnEvents();
    ResyncOpenCount();
    SetOpenState();
}

// ---- The master -----------------------------------------------------------------------------

bool TPortTerminal::ReadInput(std::span<uint8_t> aBuffer, uint32_t& aCount)
{
    if (!FLeftInput.Empty())
        return FLeftInputEnd.ReadInput(aBuffer, aCount);
    return ReadMaster(aBuffer, aCount);
}

bool TPortTerminal::ReadMaster(std::span<uint8_t> aBuffer, uint32_t& aCount)
{
    aCount = 0;
    if (!FMaster.IsOpen())
        return false;
    // EIO here means that no program has the slave open: not a fault.
    return ReadCOMData(FMaster.Get(), aBuffer, aCount, static_cast<int>(aBuffer.size()));
}

bool TPortTerminal::HasInput() const
{
    return !FLeftInput.Empty() || MasterHasInput();
}

// A count of what waits (FIONREAD) misses bytes the kernel still holds on their way to the
// master; poll, like read, first passes them on, so "not readable" means nothing is left.
bool TPortTerminal::MasterHasInput() const
{
    if (!FMaster.IsOpen())
        return false;
    pollfd entry {FMaster.Get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

// Only a descriptor of the slave reaches its input: the master cannot flush it. The events
// that came before the service's own open are programs', and are read as theirs first.
bool TPortTerminal::DropUnread()
{
    if (FCNCName.empty())
        return true;
    if (ProgramHasPort())
        return false;
    if (FHeld.IsOpen()) {
        ::tcflush(FHeld.Get(), TCIFLUSH);
        return true;
    }
    const int slave = ::open(FCNCName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0)
        return true;
    struct stat opened {};
    if (::fstat(slave, &opened) == 0 && S_ISCHR(opened.st_mode) && opened.st_rdev == FSlaveDevice)
        ::tcflush(slave, TCIFLUSH);
    ::close(slave);
    ReadOwnEvents();
    ResyncOpenCount();
    SetOpenState();
    return true;
}

void TPortTerminal::Deliver(std::span<const uint8_t> aBytes)
{
    FOutput.Append(aBytes);
    OutputWaits();
}

// A full pseudo-terminal takes part or nothing: the rest waits for the next pass.
bool TPortTerminal::OutputWaits()
{
    if (FOutput.Empty())
        return false;
    if (!FMaster.IsOpen())
        return true;
    size_t written = 0;
    WriteCOMData(FMaster.Get(), FOutput.Front(), written);
    FOutput.Consume(written);
    return !FOutput.Empty();
}

// A master without a slave open shows POLLHUP: it is only polled while a program has the
// port, and only for what the tunnel can take.
void TPortTerminal::PlanWait(TPassWaits& aWaits, bool aFailedPass, bool aWantInput)
{
    FINotifyEntry = aWaits.Add(FOpenWatch.WakeHandle(), POLLIN);
    FMasterEntry = TPassWaits::CNone;
    if (aFailedPass || !FVCPOpen || FMasterIdle)
        return;
    short events = 0;
    if (!FOutput.Empty())
        events |= POLLOUT;
    if (aWantInput)
        events |= POLLIN;
    FMasterEntry = aWaits.Add(FMaster.Get(), events);
}

void TPortTerminal::WaitEnded(const TPassWaits& aWaits)
{
    const short events = aWaits.Events(FMasterEntry);
    if ((events & (POLLHUP | POLLERR | POLLNVAL)) && !(events & POLLIN))
        FMasterIdle = true;  // no slave open: wait for the next inotify event or state step
}
