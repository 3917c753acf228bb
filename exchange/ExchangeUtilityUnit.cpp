#include "ExchangeUtilityUnit.h"

#include "ExchangeContextUnit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <unordered_map>

namespace {

using TClock = std::chrono::steady_clock;

constexpr auto CLockFilePollInterval = std::chrono::milliseconds(5);

// How deep the calling thread holds each mutex. A thread taking a name it already holds
// takes only the mutex: a second descriptor's close would drop the process's lockf.
thread_local std::unordered_map<const std::recursive_timed_mutex*, int> HeldDepth;

// Opens the lock file without following links and without truncating. The mode is set on
// the descriptor, and only when this process created the file, so that root and users
// share it whatever their umask. O_NONBLOCK keeps a FIFO planted at the path from hanging us.
int OpenLockFile(const std::string& aPath)
{
    constexpr int CFlags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(aPath.c_str(), CFlags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        ::fchmod(fd, 0666);
        return fd;
    }
    if (errno != EEXIST)
        return -errno;
    // fs.protected_regular refuses O_CREAT on another user's file in /tmp, so open it plainly.
    fd = ::open(aPath.c_str(), CFlags);
    if (fd < 0)
        return -errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -EINVAL;
    }
    return fd;
}

// lockf(F_TLOCK) polled to the deadline; 0 when held, else the negated errno.
int LockFileUntil(int aFile, TClock::time_point aDeadline)
{
    for (;;) {
        if (::lockf(aFile, F_TLOCK, 0) == 0)
            return 0;
        const int error = errno;
        if (error != EAGAIN && error != EACCES && error != EINTR)
            return -error;
        if (TClock::now() >= aDeadline)
            return -ETIMEDOUT;
        std::this_thread::sleep_for(CLockFilePollInterval);
    }
}

}  // namespace

std::recursive_timed_mutex& TDeviceLockTable::MutexFor(const std::string& aPath)
{
    std::lock_guard<std::mutex> guard(FMonitor);
    auto& slot = FMutexes[aPath];
    if (!slot)
        slot = std::make_unique<std::recursive_timed_mutex>();
    return *slot;
}

std::string DeviceLockFilePath(const std::string& aName)
{
    return "/tmp/ULVAS_" + aName;
}

TSynchronizationObject AcquireDeviceLock(const std::string& aName)
{
    const auto deadline = TClock::now() + std::chrono::milliseconds(CDeviceLockTimeoutMs);
    const std::string path = DeviceLockFilePath(aName);
    auto& mutex = TExchangeContext::Current().LockTable().MutexFor(path);

    TSynchronizationObject result;
    // The mutex wait takes a system_clock deadline: libstdc++ waits for it with
    // pthread_mutex_timedlock, which ThreadSanitizer understands (a steady_clock deadline
    // goes to pthread_mutex_clocklock, which it does not).
    const auto remaining = deadline - TClock::now();
    if (!mutex.try_lock_until(std::chrono::system_clock::now() + remaining))
        return result;
    int& depth = HeldDepth[&mutex];

    // A name with "/" would resolve inside a folder any user may create full of symlinks:
    // such locks order the threads of this process only and never touch a file.
    if (depth == 0 && aName.find('/') == std::string::npos) {
        result.SharedFile = OpenLockFile(path);
        if (result.SharedFile >= 0) {
            result.SharedLock = LockFileUntil(result.SharedFile, deadline);
            if (result.SharedLock == -ETIMEDOUT) {
                // Past the bound nothing stays held: the caller reports a lock time-out.
                ::close(result.SharedFile);
                HeldDepth.erase(&mutex);
                mutex.unlock();
                return TSynchronizationObject{};
            }
        }
    } else {
        result.SharedFile = depth == 0 ? -ENOENT : -EALREADY;
    }
    ++depth;
    result.LocalMutex = &mutex;
    return result;
}

void ReleaseDeviceLock(const TSynchronizationObject& aSynchronizationObject)
{
    if (aSynchronizationObject.SharedFile >= 0) {
        if (aSynchronizationObject.SharedLock == 0)
            ::lockf(aSynchronizationObject.SharedFile, F_ULOCK, 0);
        ::close(aSynchronizationObject.SharedFile);
    }
    if (auto* mutex = aSynchronizationObject.LocalMutex) {
        auto found = HeldDepth.find(mutex);
        if (found != HeldDepth.end() && --found->second <= 0)
            HeldDepth.erase(found);
        mutex->unlock();
    }
}

bool IsValidIPAddress(const std::string& aIPAddress)
{
    in_addr address {};
    if (::inet_pton(AF_INET, aIPAddress.c_str(), &address) != 1)
        return false;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr)
        return false;
    return aIPAddress == text;
}
