#pragma once
// Named device locks: one exchange at a time per device endpoint, across the threads of a
// process (a recursive mutex per name) and across processes (lockf on "/tmp/ULVAS_<name>").
#include <cerrno>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// How long a caller waits for a device lock, mutex and lock file together.
constexpr int CDeviceLockTimeoutMs = 5000;
// SharedLock when no lock file was open.
constexpr int CNoSharedLock = INT_MIN;

struct TSynchronizationObject {
    std::recursive_timed_mutex* LocalMutex = nullptr;  // owned by the lock table
    int SharedFile = -ENOENT;                          // descriptor, or the negated errno
    int SharedLock = CNoSharedLock;                    // 0 held, negated errno, or CNoSharedLock

    // False when the wait ran past CDeviceLockTimeoutMs: nothing is held then.
    bool Acquired() const { return LocalMutex != nullptr; }
};

// The per-process table of lock names to mutexes; entries live as long as the table.
class TDeviceLockTable {
public:
    std::recursive_timed_mutex& MutexFor(const std::string& aPath);

private:
    std::mutex FMonitor;
    std::map<std::string, std::unique_ptr<std::recursive_timed_mutex>> FMutexes;
};

std::string DeviceLockFilePath(const std::string& aName);
TSynchronizationObject AcquireDeviceLock(const std::string& aName);
void ReleaseDeviceLock(const TSynchronizationObject& aSynchronizationObject);

// Holds a device lock for a scope.
class TDeviceLockGuard {
public:
    explicit TDeviceLockGuard(const std::string& aName) : FLock(AcquireDeviceLock(aName)) {}
    ~TDeviceLockGuard() { ReleaseDeviceLock(FLock); }
    TDeviceLockGuard(const TDeviceLockGuard&) = delete;
    TDeviceLockGuard& operator=(const TDeviceLockGuard&) = delete;

    bool Held() const { return FLock.Acquired(); }
    const TSynchronizationObject& Lock() const { return FLock; }

private:
    TSynchronizationObject FLock;
};

// True exactly when the text is the canonical dotted-decimal form of an IPv4 address.
bool IsValidIPAddress(const std::string& aIPAddress);
