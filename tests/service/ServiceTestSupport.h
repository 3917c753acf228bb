#pragma once
// Running the real rd6d and rd6emu from tests: scratch directories, child processes whose
// output is read line by line with bounded waits, control-socket requests, file checks.
// Every wait has a deadline; every child is killed by its pid when a test ends.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rd6test {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// A root-owned 0755 directory under /tmp with a short name (socket paths must fit 108 bytes),
// removed with everything in it.
class TScratchDirectory {
public:
    TScratchDirectory();
    ~TScratchDirectory();
    TScratchDirectory(const TScratchDirectory&) = delete;
    TScratchDirectory& operator=(const TScratchDirectory&) = delete;
    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& aName) const { return FPath + "/" + aName; }

private:
    std::string FPath;
};

struct TChildOptions {
    bool CaptureOutput = true;                  // stdout and stderr into a pipe read by the test
    std::optional<int> OutputDescriptor;        // else: stdout and stderr onto this descriptor
    std::function<void()> BeforeExec;           // runs in the child (drop privileges...)
};

class TChildProcess {
public:
    TChildProcess(const std::vector<std::string>& aArguments, TChildOptions aOptions = {});
    ~TChildProcess();  // SIGKILL and reap when still running
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    pid_t Pid() const { return FPid; }
    // The next line of output, or none when the deadline passed or the output ended.
    std::optional<std::string> ReadLine(std::chrono::milliseconds aTimeout);
    // Reads lines until one equals aLine; false when the deadline passed first.
    bool WaitForLine(const std::string& aLine, std::chrono::milliseconds aTimeout = 20s);
    bool WaitForLineMatching(const std::function<bool(const std::string&)>& aMatch,
                             std::chrono::milliseconds aTimeout = 20s);
    // Every line read so far.
    const std::vector<std::string>& Lines() const { return FLines; }
    // Reads what is there within aTimeout (to see lines that should not come).
    void Drain(std::chrono::milliseconds aTimeout);
    // The exit status (or 128 + signal); SIGKILL after aTimeout, then -1.
    int Wait(std::chrono::milliseconds aTimeout = 30s);
    bool Running();
    void Signal(int aSignal) const;

private:
    pid_t FPid = -1;
    int FOutput = -1;
    std::string FPending;
    std::vector<std::string> FLines;
    bool FReaped = false;
    int FStatus = -1;
};

// rd6d -p on paths inside aDirectory: rd6d.conf, rd6d.pid, rd6d.socket (each replaceable).
struct TServicePaths {
    std::string Config;
    std::string PIDFile;
    std::string Socket;
};
TServicePaths ServicePathsIn(const TScratchDirectory& aDirectory);
std::vector<std::string> ServiceArguments(const TServicePaths& aPaths, const std::string& aMode = "-p");

// The pid file holds aPid (the service is ready) within aTimeout.
bool WaitForPIDText(const std::string& aPIDFile, pid_t aPid, std::chrono::milliseconds aTimeout = 20s);

// One request: the reply, "<none>" when the connection closed without one, "<timeout>", "<cut>", or
// "<connect: errno N>".
std::string Request(const std::string& aSocket, const std::string& aBytes, std::chrono::milliseconds aTimeout = 15s);
// A connected client that has sent nothing; -1 when refused.
int ConnectOnly(const std::string& aSocket);

std::string ReadFile(const std::string& aPath);
void WriteFile(const std::string& aPath, const std::string& aText);
bool PathExists(const std::string& aPath);  // lstat: a dangling symlink counts

// The port's symlink points to /dev/pts/N.
bool PointsToPseudoTerminal(const std::string& aPort);
// /dev/shm holds the port's status block and its owner holds its lock.
bool StatusBlockLive(const std::string& aPort);
bool StatusBlockExists(const std::string& aPort);
// The block shows InfoConnected within aTimeout (the port reached its converter).
bool WaitForInfoConnected(const std::string& aPort, std::chrono::milliseconds aTimeout = 20s);
// Served: symlink to a pts and a live status block.
bool PortServed(const std::string& aPort);

// Opens the port as a local program would (raw mode), writes aBytes and reads until as many
// bytes came back or the deadline passed; returns what came back.
std::string RoundTrip(const std::string& aPort, const std::string& aBytes, std::chrono::milliseconds aTimeout = 20s);

// Config sections as rd6d writes them.
std::string EthernetSection(const std::string& aPort, const std::string& aIP, int aLine);
std::string USBSection(const std::string& aPort, const std::string& aTech, int aLine);

// rd6emu serving one Ethernet converter on UDP aIP:1337 (no broadcast listener) with its data
// tunnels on TCP aIP:1338 and aIP:1339, whose lines echo.
class TEmulator {
public:
    TEmulator(const std::string& aIP, const std::string& aTechNumber);
    const std::string& IP() const { return FIP; }

private:
    std::string FIP;
    TChildProcess FProcess;
};

// Paths of the programs under test.
std::string RD6DPath();
std::string RD6EmuPath();

}  // namespace rd6test
