#pragma once
// The port path of a served port: a symlink to its pseudo-terminal slave, made in the parent
// directory that the port path validator checked (a descriptor of it, so nothing can swap a
// path component in between). rd6d runs as root, so only its own kind of link is ever
// replaced or removed: a symlink to /dev/pts/N. A file, a directory or any other symlink at
// the port path is an error and stays as it is.
#include <string>
#include <string_view>

// True for "/dev/pts/" followed by decimal digits only.
bool IsPseudoTerminalSlavePath(std::string_view aPath);

enum class TPortLinkStep {
    None,
    Delete,  // something that is not a stale pts link is in the way (errno EEXIST), or unlinking it failed
    Create,  // symlinkat failed (a directory at the port path gives EEXIST)
};

struct TPortLinkResult {
    TPortLinkStep Step = TPortLinkStep::None;
    int Errno = 0;
    bool Ok() const { return Step == TPortLinkStep::None; }
};

// Makes aName in aParent a symlink to aTarget, replacing a symlink to some /dev/pts/N.
TPortLinkResult CreatePortLink(int aParent, const std::string& aName, const std::string& aTarget);
// Removes aName in aParent only while it is a symlink whose text is exactly aTarget, so a link
// that someone repointed meanwhile is spared. True when it was removed.
bool RemovePortLink(int aParent, const std::string& aName, const std::string& aTarget);
// The text of the symlink aName in aParent; empty when it is no symlink.
std::string ReadPortLink(int aParent, const std::string& aName);
