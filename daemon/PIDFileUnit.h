#pragma once
// The pid file: how clients tell that the service runs and which process it is. The service
// holds an exclusive flock on it from start-up to shut-down; its text is the pid, written only
// once the service is ready, so an empty file reads as "not running".
#include "PIDProbeUnit.h"

#include <sys/types.h>

#include <string>
#include <string_view>

// Service side. One object per service run.
class TPIDFile {
public:
    explicit TPIDFile(std::string aPath);
    ~TPIDFile();  // ReleasePIDFile
    TPIDFile(const TPIDFile&) = delete;
    TPIDFile& operator=(const TPIDFile&) = delete;

    // Opens the file (never following a symlink; a regular file only), sets mode 0644, takes
    // the lock, retrying about a second for a client's probe, and empties it. A file locked by
    // another service, or one that cannot be made: CRIT "Cannot acquire PID file ("%s")! (why)" and
    // EAbort. Never deletes anything.
    void AcquirePIDFile();
    // The last start-up step: the pid as decimal text, nothing else. Failure as above.
    void WritePIDFile();
    // The first shut-down step: empties the text, so clients see the service as stopping.
    void ClearPIDFile();
    // The last shut-down step: deletes the path while still holding the lock, and only when
    // it still names the file this object locked; then closes it.
    void ReleasePIDFile();

    const std::string& Path() const { return FPath; }
    bool Held() const { return FDescriptor >= 0; }

private:
    // CRIT "Cannot acquire PID file ("%s")! (<aWhy>)", then EAbort.
    [[noreturn]] void Fail(const std::string& aWhy);
    // Fail with the current errno: "errno 2: No such file or directory".
    [[noreturn]] void FailWithErrno();

    std::string FPath;
    int FDescriptor = -1;
};

// Client side (the probe itself is PIDProbeUnit's).
// SIGHUP to the running service, sent while its lock is seen held; then prints "SIGHUP sent".
// Raises Exception "Cannot get rd6d PID" or "Cannot send SIGHUP signal to rd6d process (%d)".
void SendRD6DReloadSignal(const std::string& aPIDFile);
