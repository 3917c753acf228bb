#include "PIDFileUnit.h"
#include "PosixUtilityUnit.h"

#include "ExceptionUnit.h"
#include "ServiceLogUnit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>

namespace {

// A client's probe holds the lock for an instant; the service waits that long for it.
constexpr int CLockAttempts = 20;
constexpr auto CLockRetryPause = std::chrono::milliseconds(50);
// Longer than any pid text, so a big file is not read whole.
constexpr size_t CMaxPIDText = 32;


bool WriteAll(int aDescriptor, const std::string& aText)
{
    size_t done = 0;
    while (done < aText.size()) {
        const ssize_t written = ::pwrite(aDescriptor, aText.data() + done, aText.size() - done,
                                         static_cast<off_t>(done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

// Another process holds the lock of the file open on aDescriptor.
bool LockHeldElsewhere(int aDescriptor)
{
    if (::flock(aDescriptor, LOCK_EX | LOCK_NB) == 0) {
        ::flock(aDescriptor, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

// The pid behind a pid file whose lock another process holds, read through aFile; -1 otherwise.
pid_t ReadLockedPID(const TFileDescriptor& aFile)
{
    struct stat status{};
    if (aFile.Get() < 0 || ::fstat(aFile.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    if (!LockHeldElsewhere(aFile.Get()))
        return -1;
    char buffer[CMaxPIDText + 1];
    size_t length = 0;
    while (length < sizeof buffer) {
        const ssize_t got = ::pread(aFile.Get(), buffer + length, sizeof buffer - length, static_cast<off_t>(length));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw Exception(ErrorText(errno));
        }
        if (got == 0)
            break;
        length += static_cast<size_t>(got);
    }
    if (length > CMaxPIDText)
        return -1;
    return ParsePIDText(std::string_view(buffer, length));
}

int OpenForProbe(const std::string& aPIDFile)
{
    // O_NONBLOCK: a FIFO planted at the path must not hang the client.
    return ::open(aPIDFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

} // namespace

TPIDFile::TPIDFile(std::string aPath) : FPath(std::move(aPath)) {}

TPIDFile::~TPIDFile()
{
    ReleasePIDFile();
}

void TPIDFile::Fail()
{
    FDescriptor.Close();  // the lock, if taken, goes with it; the file stays
    LogServiceMessage(LOG_CRIT, "Cannot acquire PID file (\"" + FPath + "\")!");
    throw EAbort();
}

void TPIDFile::AcquirePIDFile()
{
    FDescriptor.Reset(::open(FPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644));
    if (!FDescriptor.IsOpen())
        Fail();
    struct stat status{};
    if (::fstat(FDescriptor.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        Fail();
    // Clients must not be able to write a pid that the next client would signal.
    if (::fchmod(FDescriptor.Get(), 0644) != 0)
        Fail();
    bool locked = false;
    for (int attempt = 0; attempt < CLockAttempts && !locked; ++attempt) {
        if (::flock(FDescriptor.Get(), LOCK_EX | LOCK_NB) == 0)
            locked = true;
        else if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        else if (attempt + 1 < CLockAttempts)
            std::this_thread::sleep_for(CLockRetryPause);
    }
    // Only now, holding the lock, may the old text go: a live service's file is never touched.
    if (!locked || ::ftruncate(FDescriptor.Get(), 0) != 0)
        Fail();
}

void TPIDFile::WritePIDFile()
{
    if (!FDescriptor.IsOpen() || ::ftruncate(FDescriptor.Get(), 0) != 0 ||
        !WriteAll(FDescriptor.Get(), std::to_string(::getpid())))
        Fail();
}

void TPIDFile::ClearPIDFile()
{
    if (FDescriptor.IsOpen())
        (void)::ftruncate(FDescriptor.Get(), 0);
}

void TPIDFile::ReleasePIDFile()
{
    if (!FDescriptor.IsOpen())
        return;
    // Delete only the file this process locked: the path may have been replaced meanwhile.
    struct stat own{}, atPath{};
    if (::fstat(FDescriptor.Get(), &own) == 0 && ::lstat(FPath.c_str(), &atPath) == 0 && own.st_dev == atPath.st_dev &&
        own.st_ino == atPath.st_ino)
        ::unlink(FPath.c_str());
    FDescriptor.Close();
}

pid_t ParsePIDText(std::string_view aText)
{
    size_t i = 0;
    while (i < aText.size() && aText[i] == ' ')
        ++i;
    if (i == aText.size())
        return -1;
    long long value = 0;
    for (; i < aText.size(); ++i) {
        const char c = aText[i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
        if (value > INT_MAX)
            return -1;
    }
    return value > 1 ? static_cast<pid_t>(value) : -1;
}

pid_t GetRD6DPID(const std::string& aPIDFile)
{
    const TFileDescriptor file(OpenForProbe(aPIDFile));
    return ReadLockedPID(file);
}

void SendRD6DReloadSignal(const std::string& aPIDFile)
{
    // The descriptor stays open until the signal is sent: the lock was seen held through it.
    const TFileDescriptor file(OpenForProbe(aPIDFile));
    const pid_t pid = ReadLockedPID(file);
    if (pid < 0)
        throw Exception("Cannot get rd6d PID");
    if (::kill(pid, SIGHUP) != 0)
        throw Exception("Cannot send SIGHUP signal to rd6d process (" + std::to_string(errno) + ")");
    std::fputs("SIGHUP sent\n", stdout);
    std::fflush(stdout);
}
