/*
 * Takes an exclusive flock on the lock file that sits beside an INI file, polling until a
 * deadline, and releases it when the destructor closes the descriptor. Before locking, the
 * constructor opens the path without following links and checks that the opened object is a
 * regular file. Each failure closes the descriptor before throwing, so a constructor that throws
 * leaves nothing open or locked.
 */
#include "IniFileEditLockUnit.h"
#include "PosixUtilityUnit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace {

constexpr auto CPollInterval = std::chrono::milliseconds(10);


}  // namespace

TIniFileEditLock::TIniFileEditLock(const std::string& aFileName)
{
    const std::string path = LockFileName(aFileName);
    // No O_TRUNC and no following links: a link planted here must not make us create or
    // clobber a file elsewhere. O_NONBLOCK keeps a FIFO planted here from hanging the open.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (file < 0) {
        // errno is copied at once, because building the exception message can overwrite it.
        const int error = errno;
        // With O_NOFOLLOW, a symbolic link as the last path component makes open fail with ELOOP.
        if (error == ELOOP)
            throw EFileEditLock(EFileEditLock::TReason::LockFileIsLink, path, error,
                                "Lock file \"" + path + "\" is a symbolic link: refused");
        throw EFileEditLock(EFileEditLock::TReason::CannotOpen, path, error,
                            "Cannot open lock file \"" + path + "\": " + ErrorText(error));
    }
    struct stat st {};
    // fstat looks at the object actually opened, not at the path again, so a swap of the path
    // after open cannot pass this check.
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(file);
        throw EFileEditLock(EFileEditLock::TReason::LockFileNotRegular, path, 0,
                            "Lock file \"" + path + "\" is not a regular file: refused");
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CIniFileEditLockTimeoutMs);
    // LOCK_NB lets the loop enforce its own deadline instead of blocking indefinitely. EINTR is
    // simply retried.
    while (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            ::close(file);
            throw EFileEditLock(EFileEditLock::TReason::CannotLock, path, error,
                                "Cannot lock \"" + path + "\": " + ErrorText(error));
        }
        // The deadline is checked only after a failed attempt, so at least one try is made. At 10
        // ms per pause and 5000 ms total, that is roughly 500 attempts.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(file);
            throw EFileEditLock(EFileEditLock::TReason::Busy, path, 0,
                                "\"" + aFileName + "\" is being changed by another program; nothing was written");
        }
        std::this_thread::sleep_for(CPollInterval);
    }
    // FFile is set only on success; a throwing constructor never reaches the destructor.
    FFile = file;
}

TIniFileEditLock::~TIniFileEditLock()
{
    // Closing the only descriptor of this open file releases the flock.
    ::close(FFile);
}
