#pragma once
// Child processes of the network tests (rd6emu, the probe), started and ended by their pid.
#include <sys/types.h>

#include <string>
#include <vector>

class TChildProcess {
public:
    explicit TChildProcess(const std::vector<std::string>& aArguments);
    ~TChildProcess();  // ends the child if it still runs
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // The exit status, or 128 + signal; -1 when it did not end within aTimeoutMs (then it is killed).
    int Wait(int aTimeoutMs);

private:
    pid_t FPid = -1;
};
