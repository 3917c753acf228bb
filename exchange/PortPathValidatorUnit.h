#pragma once
// The one check of a local port path, shared by the control socket, "rd6d -a"/"-d" and the
// configuration file. rd6d runs as root and makes the port a symlink at that path, so the path
// must not let anyone steer where that happens:
// - absolute; no empty, "." or ".." component; no character below 0x20; no blank at either
//   end; no "[" or "]" (the path is also an INI section name); the last component is 1 to 64
//   of A-Z a-z 0-9 . _ -;
// - the parent directory exists, is reached from "/" without any symlink, is owned by root
//   and is writable by nobody else.
// A valid result keeps a descriptor of the parent (O_PATH | O_DIRECTORY | O_NOFOLLOW), so the
// symlink is later made with symlinkat in the very directory that was checked.
#include <string>
#include <string_view>

enum class TPortPathFault {
    None,
    NotAbsolute,
    ControlCharacter,
    OuterBlank,
    Bracket,
    DotOrEmptyComponent,
    BadName,
    ParentMissing,
    ParentNotDirectory,
    ParentSymlink,
    ParentNotOwnedByRoot,
    ParentWritableByOthers,
    ParentUnreachable,  // any other error on the way; the reason names it
};

class TPortPathValidation {
public:
    TPortPathValidation() = default;
    ~TPortPathValidation();
    TPortPathValidation(TPortPathValidation&& aOther) noexcept;
    TPortPathValidation& operator=(TPortPathValidation&& aOther) noexcept;
    TPortPathValidation(const TPortPathValidation&) = delete;
    TPortPathValidation& operator=(const TPortPathValidation&) = delete;

    bool Valid() const { return FFault == TPortPathFault::None; }
    TPortPathFault Fault() const { return FFault; }
    // One English line for logs; empty when valid.
    const std::string& Reason() const { return FReason; }
    // The checked parent directory, -1 unless valid; owned by this object.
    int ParentDescriptor() const { return FParentDescriptor; }
    // The last component: the name to create in the parent.
    const std::string& Name() const { return FName; }
    // Hands the parent descriptor over to the caller, who closes it.
    int ReleaseParentDescriptor();

private:
    friend TPortPathValidation ValidatePortPath(std::string_view aPath);

// A fault of the path's text alone, found without looking at the file system.
bool IsPortPathTextFault(TPortPathFault aFault);

    TPortPathFault FFault = TPortPathFault::NotAbsolute;
    std::string FReason = "not checked";
    std::string FName;
    int FParentDescriptor = -1;
};

TPortPathValidation ValidatePortPath(std::string_view aPath);

// A fault of the path's text alone, found without looking at the file system.
bool IsPortPathTextFault(TPortPathFault aFault);
