#include "PIDFileUnit.h"

#include "PIDProbeUnit.h"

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

} // namespace

TPIDFile::TPIDFile(std::string aPath) : FPath(std::move(aPath)) {}

TPIDFile::~TPIDFile()
{
    ReleasePIDFile();
}

void TPIDFile::Fail(const std::string& aWhy)
{
    if (FDescriptor >= 0) {
        ::close(FDescriptor);  // the lock, if taken, goes with it; the file stays
        FDescriptor = -1;
    }
    LogServiceMessage(LOG_CRIT, "Cannot acquire PID file (\"" + FPath + "\")! (" + aWhy + ")");
    throw EAbort();
}

void TPIDFile::FailWithErrno()
{
    const int error = errno;
    Fail("errno " + std::to_string(error) + ": " + ErrorText(error));
}

void TPIDFile::AcquirePIDFile()
{
    FDescriptor = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (FDescriptor < 0)
        FailWithErrno();
    struct stat status{};
    if (::fstat(FDescriptor, &status) != 0)
        FailWithErrno();
    if (!S_ISREG(status.st_mode))
        Fail("not a regular file");
    // Clients must not be able to write a pid that the next client would signal.
    if (::fchmod(FDescriptor, 0644) != 0)
        FailWithErrno();
    for (int attempt = 0;; ++attempt) {
        if (::flock(FDescriptor, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno != EWOULDBLOCK && errno != EINTR)
            FailWithErrno();
        if (attempt + 1 >= CLockAttempts)
            Fail("another rd6d holds its lock");
        std::this_thread::sleep_for(CLockRetryPause);
    }
    // Only now, holding the lock, may the old text go: a live service's file is never touched.
    if (::ftruncate(FDescriptor, 0) != 0)
        FailWithErrno();
}

void TPIDFile::WritePIDFile()
{
    if (FDescriptor < 0)
        Fail("not acquired");
    if (::ftruncate(FDescriptor, 0) != 0 || !WriteAll(FDescriptor, std::to_string(::getpid())))
        FailWithErrno();
}

void TPIDFile::ClearPIDFile()
{
    if (FDescriptor >= 0)
        (void)::ftruncate(FDescriptor, 0);
}

void TPIDFile::ReleasePIDFile()
{
    if (FDescriptor < 0)
        return;
    // Delete only the file this process locked: the path may have been replaced meanwhile.
    struct stat own{}, atPath{};
    if (::fstat(FDescriptor, &own) == 0 && ::lstat(FPath.c_str(), &atPath) == 0 && own.st_dev == atPath.st_dev &&
        own.st_ino == atPath.st_ino)
        ::unlink(FPath.c_str());
    ::close(FDescriptor);
    FDescriptor = -1;
}

void SendRD6DReloadSignal(const std::string& aPIDFile)
{
    // The descriptor stays open until the signal is sent: the lock was seen held through it.
    const TFileDescriptor file = OpenPIDFileForProbe(aPIDFile);
    const pid_t pid = ReadLockedPID(file);
    if (pid < 0)
        throw Exception("Cannot get rd6d PID");
    if (::kill(pid, SIGHUP) != 0)
        throw Exception("Cannot send SIGHUP signal to rd6d process (" + std::to_string(errno) + ")");
    std::fputs("SIGHUP sent\n", stdout);
    std::fflush(stdout);
}
