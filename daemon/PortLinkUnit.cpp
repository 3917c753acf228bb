#include "PortLinkUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

// A stale link can only reappear if another root process races us; give up after a few rounds.
constexpr int CCreateRounds = 3;

}  // namespace

bool IsPseudoTerminalSlavePath(std::string_view aPath)
{
    constexpr std::string_view cPrefix = "/dev/pts/";
    if (aPath.size() <= cPrefix.size() || aPath.substr(0, cPrefix.size()) != cPrefix)
        return false;
    for (const char c : aPath.substr(cPrefix.size()))
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string ReadPortLink(int aParent, const std::string& aName)
{
    char text[PATH_MAX];
    const ssize_t length = ::readlinkat(aParent, aName.c_str(), text, sizeof text);
    if (length < 0 || static_cast<size_t>(length) >= sizeof text)
        return {};
    return std::string(text, static_cast<size_t>(length));
}

TPortLinkResult CreatePortLink(int aParent, const std::string& aName, const std::string& aTarget)
{
    for (int round = 0; round < CCreateRounds; ++round) {
        if (::symlinkat(aTarget.c_str(), aParent, aName.c_str()) == 0)
            return {};
        const int error = errno;
        if (error != EEXIST)
            return {TPortLinkStep::Create, error};
        struct stat status {};
        if (::fstatat(aParent, aName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;  // gone meanwhile: try again
            return {TPortLinkStep::Delete, errno};
        }
        if (S_ISDIR(status.st_mode))
            return {TPortLinkStep::Create, EEXIST};
        // Only a symlink to a pseudo-terminal slave is ours to replace; never a file or a
        // foreign link, which root could otherwise be steered into deleting.
        if (!S_ISLNK(status.st_mode) || !IsPseudoTerminalSlavePath(ReadPortLink(aParent, aName)))
            return {TPortLinkStep::Delete, EEXIST};
        if (::unlinkat(aParent, aName.c_str(), 0) != 0 && errno != ENOENT)
            return {TPortLinkStep::Delete, errno};
    }
    return {TPortLinkStep::Create, EEXIST};
}

bool RemovePortLink(int aParent, const std::string& aName, const std::string& aTarget)
{
    if (aParent < 0 || aTarget.empty() || ReadPortLink(aParent, aName) != aTarget)
        return false;
    return ::unlinkat(aParent, aName.c_str(), 0) == 0;
}
