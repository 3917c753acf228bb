#pragma once
// Serialises read-modify-write of an INI file between processes and threads: an flock on
// "<file>.lock" beside it. The flock belongs to the open file, so take it once, at the
// outermost level of an edit; a second lock on the same file in the same thread waits for
// the first and runs into the time-out.
#include "ExceptionUnit.h"

#include <string>
#include <utility>

// Why a lock was not taken. The message is the service's English text; a program that shows
// its user other words phrases them from the reason, the lock file and the errno.
class EFileEditLock : public Exception {
public:
    enum class TReason {
        LockFileIsLink,        // a symlink at "<file>.lock"
        LockFileNotRegular,    // anything but a regular file there
        CannotOpen,            // open failed (FErrorNumber)
        CannotLock,            // flock failed other than by another holder (FErrorNumber)
        Busy,                  // another program held the lock past the time-out
    };
    EFileEditLock(TReason aReason, std::string aLockFile, int aErrorNumber, const std::string& aMessage)
        : Exception(aMessage), FReason(aReason), FLockFile(std::move(aLockFile)), FErrorNumber(aErrorNumber)
    {
    }
    TReason FReason;
    std::string FLockFile;
    int FErrorNumber;
};

// How long an edit waits for another writer before it gives up.
constexpr int CIniFileEditLockTimeoutMs = 5000;

class TIniFileEditLock {
public:
    // Takes the lock on aFileName + ".lock", creating that file (mode 0600) when missing. A
    // symlink or anything but a regular file there, an open failure, or a wait longer than
    // CIniFileEditLockTimeoutMs raises EFileEditLock; nothing is held then.
    explicit TIniFileEditLock(const std::string& aFileName);
    // Releases the lock. The lock file stays: removing it would let two writers lock two
    // different files of the same name.
    ~TIniFileEditLock();
    TIniFileEditLock(const TIniFileEditLock&) = delete;
    TIniFileEditLock& operator=(const TIniFileEditLock&) = delete;

    static std::string LockFileName(const std::string& aFileName) { return aFileName + ".lock"; }

private:
    int FFile = -1;
};
