/*
 * Decides whether a text may serve as the path of a port to create: first by the text alone, then
 * by walking its directories from "/" with O_PATH descriptors that follow no symbolic link. The
 * walk ends on the parent directory, which must be owned by root and not writable by group or
 * others. ValidatePortPath returns a TPortPathValidation holding either the fault with a readable
 * reason, or the final name and the open parent descriptor. The object closes that descriptor
 * unless ReleaseParentDescriptor hands it out.
 */
#include "PortPathValidatorUnit.h"
#include "PosixUtilityUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr size_t CMaxNameLength = 64;
constexpr int CDirectoryFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool IsNameCharacter(char c)
{
    // The port name's alphabet; every other byte, including any non-ASCII one, is refused.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

bool IsValidName(std::string_view aName)
{
    if (aName.empty() || aName.size() > CMaxNameLength)
        return false;
    for (const char c : aName) {
        if (!IsNameCharacter(c))
            return false;
    }
    return true;
}

std::vector<std::string_view> SplitComponents(std::string_view aPath)
{
    std::vector<std::string_view> components;
    // Example: "/dev/ttyV0" gives {"dev", "ttyV0"}, "/a//b/" gives {"a", "", "b", ""}, and "/"
    // gives one empty component.
    size_t start = 1;  // after the leading "/"
    for (;;) {
        const size_t end = aPath.find('/', start);
        components.push_back(aPath.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return components;
        start = end + 1;
    }
}

// The fault of the text alone, without looking at the file system.
std::pair<TPortPathFault, std::string> CheckText(std::string_view aPath)
{
    // The checks run in this order, so a path with several faults reports the first: control
    // characters, outer blanks, brackets, not absolute, bad components, bad name.
    for (const char c : aPath) {
        if (static_cast<unsigned char>(c) < 0x20)
            return {TPortPathFault::ControlCharacter, "control character in the path"};
    }
    if (!aPath.empty() && (aPath.front() == ' ' || aPath.back() == ' '))
        return {TPortPathFault::OuterBlank, "blank at the start or end of the path"};
    if (aPath.find_first_of("[]") != std::string_view::npos)
        return {TPortPathFault::Bracket, "\"[\" or \"]\" in the path"};
    if (aPath.empty() || aPath.front() != '/')
        return {TPortPathFault::NotAbsolute, "not an absolute path"};
    for (const std::string_view component : SplitComponents(aPath)) {
        if (component.empty() || component == "." || component == "..")
            return {TPortPathFault::DotOrEmptyComponent, "empty, \".\" or \"..\" component in the path"};
    }
    // Only the last component must be a valid name; directory names only need to pass the
    // component check above.
    if (!IsValidName(SplitComponents(aPath).back()))
        return {TPortPathFault::BadName, "the port name must be 1 to 64 of A-Z a-z 0-9 . _ -"};
    return {TPortPathFault::None, {}};
}


// Why the component aName of the directory aDirectory could not be entered.
std::pair<TPortPathFault, std::string> ClassifyComponent(int aDirectory, const std::string& aName,
                                                         const std::string& aSoFar, int aOpenErrno)
{
    struct stat entry;
    // Looks at the entry that could not be opened, without following it. ENOENT means missing, and
    // a link or a non-directory gets its own fault. Otherwise the errno of fstatat, or of the
    // failed open when fstatat succeeded, is reported.
    if (fstatat(aDirectory, aName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return {TPortPathFault::ParentMissing, "directory " + aSoFar + " does not exist"};
        aOpenErrno = errno;
    } else if (S_ISLNK(entry.st_mode)) {
        return {TPortPathFault::ParentSymlink, aSoFar + " is a symbolic link"};
    } else if (!S_ISDIR(entry.st_mode)) {
        return {TPortPathFault::ParentNotDirectory, aSoFar + " is not a directory"};
    }
    return {TPortPathFault::ParentUnreachable, aSoFar + ": " + std::strerror(aOpenErrno)};
}

} // namespace

TPortPathValidation::~TPortPathValidation()
{
    // The parent descriptor is owned here until ReleaseParentDescriptor hands it out.
    if (FParentDescriptor >= 0)
        close(FParentDescriptor);
}

TPortPathValidation::TPortPathValidation(TPortPathValidation&& aOther) noexcept
    : FFault(aOther.FFault),
      FReason(std::move(aOther.FReason)),
      FName(std::move(aOther.FName)),
      FParentDescriptor(std::exchange(aOther.FParentDescriptor, -1))
{
}

TPortPathValidation& TPortPathValidation::operator=(TPortPathValidation&& aOther) noexcept
{
    if (this != &aOther) {
        if (FParentDescriptor >= 0)
            close(FParentDescriptor);
        FFault = aOther.FFault;
        FReason = std::move(aOther.FReason);
        FName = std::move(aOther.FName);
        // std::exchange leaves aOther with -1, so its destructor closes nothing.
        FParentDescriptor = std::exchange(aOther.FParentDescriptor, -1);
    }
    return *this;
}

int TPortPathValidation::ReleaseParentDescriptor()
{
    return std::exchange(FParentDescriptor, -1);
}

TPortPathValidation ValidatePortPath(std::string_view aPath)
{
    TPortPathValidation result;
    // fail records the fault and the reason in result and moves it out as the return value.
    auto fail = [&](std::pair<TPortPathFault, std::string> aFault) {
        result.FFault = aFault.first;
        result.FReason = std::move(aFault.second);
        return std::move(result);
    };
    if (auto fault = CheckText(aPath); fault.first != TPortPathFault::None)
        return fail(std::move(fault));

    // Walk from "/" one directory at a time, following no symlink, so what is checked is the
    // directory the descriptor refers to.
    const std::vector<std::string_view> components = SplitComponents(aPath);
    TFileDescriptor directory(open("/", CDirectoryFlags));
    if (directory.Get() < 0)
        return fail({TPortPathFault::ParentUnreachable, std::string("/: ") + std::strerror(errno)});
    std::string soFar;
    // Each component but the last is opened relative to the previous directory with O_NOFOLLOW and
    // O_DIRECTORY, so a symbolic link on the way fails the open instead of redirecting it. soFar
    // grows as "/dev", then "/dev/serial", for the error texts.
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        const std::string name(components[i]);
        soFar += "/" + name;
        const int next = openat(directory.Get(), name.c_str(), CDirectoryFlags);
        if (next < 0)
            return fail(ClassifyComponent(directory.Get(), name, soFar, errno));
        directory.Reset(next);
    }
    // A path directly under root, such as "/ttyV0", opens no component and names "/" as its
    // parent.
    if (soFar.empty())
        soFar = "/";

    struct stat parent;
    if (fstat(directory.Get(), &parent) != 0)
        return fail({TPortPathFault::ParentUnreachable, soFar + ": " + std::strerror(errno)});
    if (!S_ISDIR(parent.st_mode))
        return fail({TPortPathFault::ParentNotDirectory, soFar + " is not a directory"});
    // Owner and mode are checked on the final parent only, through the same descriptor the walk
    // reached.
    if (parent.st_uid != 0)
        return fail({TPortPathFault::ParentNotOwnedByRoot, "directory " + soFar + " is not owned by root"});
    if ((parent.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail({TPortPathFault::ParentWritableByOthers, "directory " + soFar + " is writable by others than root"});

    result.FFault = TPortPathFault::None;
    result.FReason.clear();
    result.FName = std::string(components.back());
    // Ownership of the descriptor passes from the local holder to result.
    result.FParentDescriptor = directory.Release();
    return result;
}

bool IsPortPathTextFault(TPortPathFault aFault)
{
    // True only for faults of the text alone; file-system faults and None give false.
    switch (aFault) {
    case TPortPathFault::NotAbsolute:
    case TPortPathFault::ControlCharacter:
    case TPortPathFault::OuterBlank:
    case TPortPathFault::Bracket:
    case TPortPathFault::DotOrEmptyComponent:
    case TPortPathFault::BadName:
        return true;
    default:
        return false;
    }
}
