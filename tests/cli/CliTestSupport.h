#pragma once
// Running the real rd6d's client commands from tests: one command with its standard output and
// standard error apart, a live status display on a test-owned pseudo-terminal, rd6emu serving
// converters with its control socket, and a network namespace of the test's own.
// Every wait has a deadline; every child is ended by its pid.
#include "EmulatorControlClient.h"
#include "ServiceTestSupport.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rd6test {

struct TCommandResult {
    int Status = -1;  // exit status, 128 + signal, or -1 when it had to be killed
    std::string Output;
    std::string Errors;
};

// rd6d with aArguments; standard input /dev/null. aBeforeExec runs in the child.
TCommandResult RunRD6D(const std::vector<std::string>& aArguments, std::chrono::milliseconds aTimeout = 30s,
                       const std::function<void()>& aBeforeExec = {});

// For aBeforeExec: the child becomes user and group nobody.
void BecomeNobody();

// Moves this process (and the children it starts from now on) into a new network namespace
// with only lo, up, and the broadcast route, and gives it its own /tmp and /dev/shm: the
// converters' named locks live in /tmp, and a test that keeps one converter silent holds its
// lock for seconds. False with the reason when it cannot. Call it before making anything in /tmp.
bool EnterOwnNamespaces(std::string& aWhy);

// rd6emu serving converters on Ethernet (its options: --udp, --tunnel...), driven over its
// control socket.
class TControlledEmulator {
public:
    explicit TControlledEmulator(const std::vector<std::string>& aOptions);
    rd6emu::EmulatorControlClient& Control() { return *FControl; }

private:
    TChildProcess FProcess;
    std::unique_ptr<rd6emu::EmulatorControlClient> FControl;
};

// "[path]" section texts as the files rd6d writes have them.
std::string UDPPortSection(const std::string& aPort, const std::string& aIP, int aLine);
std::string USBPortSection(const std::string& aPort, const std::string& aTech, int aLine);

// A running `rd6d -p` on the paths of a scratch directory, its ports in the same directory.
class TRunningService {
public:
    // Writes aConfig to the configuration file, then starts the service and waits until ready.
    explicit TRunningService(const std::string& aConfig = "");
    ~TRunningService();

    const TServicePaths& Paths() const { return FPaths; }
    std::string Port(const std::string& aName) const { return FDirectory / aName; }
    // The path switches of this service, to append to a client command.
    std::vector<std::string> Switches() const;
    // rd6d with aArguments and this service's switches.
    TCommandResult Run(std::vector<std::string> aArguments, std::chrono::milliseconds aTimeout = 30s,
                       const std::function<void()>& aBeforeExec = {}) const;
    TChildProcess& Process() { return *FProcess; }
    // Reads the service's output until a line equals aLine.
    bool WaitForLine(const std::string& aLine, std::chrono::milliseconds aTimeout = 20s);
    // SIGTERM and the exit status.
    int Stop();
    // Stop, then a new service on the same paths, waited for until ready.
    void Restart();

private:
    TScratchDirectory FDirectory;
    TServicePaths FPaths;
    std::unique_ptr<TChildProcess> FProcess;
};

// `rd6d -s` with its standard output on a pseudo-terminal the test owns (and its controlling
// terminal, so a typed Ctrl+C reaches it). Output post-processing is off, so the bytes read
// are the bytes written, and typed characters are not echoed.
class TStatusDisplay {
public:
    TStatusDisplay(const std::vector<std::string>& aArguments, const std::function<void()>& aBeforeExec = {});
    ~TStatusDisplay();

    // Reads until aCount complete screens (or more) came, or the deadline passed.
    bool WaitForScreens(size_t aCount, std::chrono::milliseconds aTimeout = 20s);
    // Reads until the newest complete screen satisfies aCheck.
    bool WaitForScreen(const std::function<bool(const std::string&)>& aCheck,
                       std::chrono::milliseconds aTimeout = 20s);
    // Everything read so far, and its screens: split before each ESC[2J; the last one is
    // complete only once the display ended or a next one began.
    const std::string& Output() const { return FOutput; }
    std::vector<std::string> Screens() const;
    // The newest screen followed by another or by the end: surely whole.
    std::string LastCompleteScreen() const;
    void Type(const std::string& aKeys);
    void Signal(int aSignal) const;
    // Waits for the exit, reading what is left; the exit status or -1.
    int Wait(std::chrono::milliseconds aTimeout = 20s);

private:
    bool ReadSome(std::chrono::milliseconds aTimeout);

    int FMaster = -1;
    pid_t FPid = -1;
    bool FReaped = false;
    int FStatus = -1;
    std::string FOutput;
};

// The rows of a screen (lines after the header, without their leading ESC[0m).
std::vector<std::string> ScreenRows(const std::string& aScreen);

}  // namespace rd6test
