/*
 * Tells whether a pid file is locked through another open file and, if so, which pid it names.
 * ReadLockedPID checks that the descriptor is a regular file, probes the flock, then reads at most
 * 33 bytes and parses them. GetRD6DPID chains it to OpenPIDFileForProbe.
 */
#include "PIDProbeUnit.h"

#include "ExceptionUnit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

// Longer than any pid text, so a big file is not read whole.
constexpr size_t CMaxPIDText = 32;

// Another process holds the lock of the file open on aDescriptor.
bool LockHeldElsewhere(int aDescriptor)
{
    // Taking the lock succeeds only when no other open file description holds it, and is undone at
    // once. Any error other than EWOULDBLOCK also reads as not held.
    if (::flock(aDescriptor, LOCK_EX | LOCK_NB) == 0) {
        ::flock(aDescriptor, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

} // namespace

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
        // pread at explicit offsets leaves the file position alone. Reading one byte past
        // CMaxPIDText exposes an over-long file: 33 bytes read give -1.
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

TFileDescriptor OpenPIDFileForProbe(const std::string& aPIDFile)
{
    // O_NONBLOCK: a FIFO planted at the path must not hang the client.
    return TFileDescriptor(::open(aPIDFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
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
    // 0 and 1 are refused, and a value past INT_MAX stops the loop at once. "  4242" gives 4242,
    // "12a" gives -1.
    return value > 1 ? static_cast<pid_t>(value) : -1;
}

pid_t GetRD6DPID(const std::string& aPIDFile)
{
    return ReadLockedPID(OpenPIDFileForProbe(aPIDFile));
}

