/*
 * Launches rd6d and rd6emu as child processes and checks them from outside, for the service tests.
 * TChildProcess forks and execs, and can route the child's stdout and stderr into a pipe. ReadLine
 * splits that pipe's bytes into lines through FPending, and WaitForLineMatching, WaitForLine and
 * Drain are built on it, each spending one deadline through RemainingMs. Wait and Running both
 * reap the child and cache its status in FReaped and FStatus, so Signal and the destructor leave a
 * reaped pid alone. Port checks look at the port's symlink and at its status block under /dev/shm:
 * a held flock means the block's owner is alive, and single bytes give its connection flags.
 */
#include "ServiceTestSupport.h"

#include "ControlClientUnit.h"
#include "TRD6StatusUnit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace rd6test {

namespace {

// Clamps at 0 because poll treats a negative timeout as "wait forever"; a passed deadline must
// make poll return at once.
int RemainingMs(TClock::time_point aDeadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - TClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::string BlockFile(const std::string& aPort)
{
    // No separator is added here, so StatusBlockName's result is appended directly to "/dev/shm".
    return "/dev/shm" + StatusBlockName(aPort);
}

}  // namespace

TScratchDirectory::TScratchDirectory()
{
    // mkdtemp rewrites the XXXXXX in place, so it needs the string's mutable buffer; it creates
    // the directory with mode 0700, which the chmod widens to 0755.
    std::string pattern = "/tmp/rd6e-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make a scratch directory");
    FPath = pattern;
}

TScratchDirectory::~TScratchDirectory()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing; anything left behind is ignored.
    std::filesystem::remove_all(FPath, ignored);
}

TChildProcess::TChildProcess(const std::vector<std::string>& aArguments, TChildOptions aOptions)
{
    int pipeEnds[2] = {-1, -1};
    // A pipe is made only when capturing without an explicit descriptor. O_CLOEXEC closes both
    // ends at exec, while the dup2 copies on descriptors 1 and 2 stay open.
    if (aOptions.CaptureOutput && !aOptions.OutputDescriptor && ::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    std::vector<char*> argv;
    for (const std::string& argument : aArguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    FPid = ::fork();
    if (FPid < 0)
        throw std::runtime_error("fork failed");
    if (FPid == 0) {
        // With neither a pipe nor a descriptor, output is -1 and the child keeps the test's own
        // stdout and stderr.
        const int output = aOptions.OutputDescriptor ? *aOptions.OutputDescriptor : pipeEnds[1];
        if (output >= 0) {
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
        }
        // A test may have blocked or ignored signals: the program starts from the defaults.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal : {SIGPIPE, SIGHUP, SIGTERM, SIGINT, SIGCHLD})
            ::signal(signal, SIG_DFL);
        // BeforeExec runs after the signal reset. If execv fails, _exit(127) ends the child
        // without running the parent's atexit handlers in the copy.
        if (aOptions.BeforeExec)
            aOptions.BeforeExec();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // The parent must drop its write end, or read would never see end of output after the child
    // exits.
    if (pipeEnds[1] >= 0)
        ::close(pipeEnds[1]);
    // FOutput is -1 when not capturing, so ReadLine returns nothing once FPending holds no
    // complete line.
    FOutput = pipeEnds[0];
}

TChildProcess::~TChildProcess()
{
    if (!FReaped && FPid > 0) {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
    }
    if (FOutput >= 0)
        ::close(FOutput);
}

std::optional<std::string> TChildProcess::ReadLine(std::chrono::milliseconds aTimeout)
{
    const auto deadline = TClock::now() + aTimeout;
    for (;;) {
        // Buffered complete lines are returned before any poll. A final fragment without a newline
        // stays in FPending and is never returned.
        const size_t end = FPending.find('\n');
        if (end != std::string::npos) {
            std::string line = FPending.substr(0, end);
            FPending.erase(0, end + 1);
            FLines.push_back(line);
            return line;
        }
        if (FOutput < 0)
            return std::nullopt;
        pollfd readable{FOutput, POLLIN, 0};
        const int ready = ::poll(&readable, 1, RemainingMs(deadline));
        // EINTR retries with the same deadline; a timeout (0) or any other poll error ends the
        // wait with nothing.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t got = ::read(FOutput, buffer, sizeof buffer);
        // End of output or a read error closes the pipe. The loop continues so lines still
        // buffered are returned first.
        if (got <= 0) {
            ::close(FOutput);
            FOutput = -1;
            continue;
        }
        FPending.append(buffer, static_cast<size_t>(got));
    }
}

bool TChildProcess::WaitForLineMatching(const std::function<bool(const std::string&)>& aMatch,
                                        std::chrono::milliseconds aTimeout)
{
    const auto deadline = TClock::now() + aTimeout;
    for (;;) {
        // All lines share one deadline: with 20s and a first line after 5s, the next read gets
        // about 15s. Lines that do not match are still kept in FLines.
        const auto line = ReadLine(std::chrono::milliseconds(RemainingMs(deadline)));
        if (!line)
            return false;
        if (aMatch(*line))
            return true;
    }
}

bool TChildProcess::WaitForLine(const std::string& aLine, std::chrono::milliseconds aTimeout)
{
    return WaitForLineMatching([&aLine](const std::string& aRead) { return aRead == aLine; }, aTimeout);
}

void TChildProcess::Drain(std::chrono::milliseconds aTimeout)
{
    const auto deadline = TClock::now() + aTimeout;
    // Stops at the first timeout or at end of output.
    while (ReadLine(std::chrono::milliseconds(RemainingMs(deadline))))
        ;
}

int TChildProcess::Wait(std::chrono::milliseconds aTimeout)
{
    if (FReaped)
        return FStatus;
    const auto deadline = TClock::now() + aTimeout;
    int status = 0;
    for (;;) {
        // Polls with WNOHANG every 10ms. Past the deadline the child is killed and reaped, and -1
        // is cached.
        const pid_t done = ::waitpid(FPid, &status, WNOHANG);
        if (done == FPid)
            break;
        if (TClock::now() > deadline) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
            FReaped = true;
            FStatus = -1;
            return FStatus;
        }
        std::this_thread::sleep_for(10ms);
    }
    FReaped = true;
    // For example, exit(3) gives 3, and death by SIGTERM (15) gives 143.
    FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return FStatus;
}

bool TChildProcess::Running()
{
    if (FReaped)
        return false;
    int status = 0;
    // Reaping here caches the status, so a later Wait returns it without calling waitpid again.
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FReaped = true;
        FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

void TChildProcess::Signal(int aSignal) const
{
    // Once reaped, the pid may belong to another process, so it is not signalled.
    if (!FReaped)
        ::kill(FPid, aSignal);
}

TServicePaths ServicePathsIn(const TScratchDirectory& aDirectory)
{
    return {aDirectory / "rd6d.conf", aDirectory / "rd6d.pid", aDirectory / "rd6d.socket"};
}

std::vector<std::string> ServiceArguments(const TServicePaths& aPaths, const std::string& aMode)
{
    return {RD6DPath(), aMode, "--configfile", aPaths.Config, "--pidfile", aPaths.PIDFile, "--socketfile", aPaths.Socket};
}

bool WaitForPIDText(const std::string& aPIDFile, pid_t aPid, std::chrono::milliseconds aTimeout)
{
    const auto deadline = TClock::now() + aTimeout;
    while (TClock::now() < deadline) {
        // Needs an exact match with no trailing newline. A missing file reads as empty, so the
        // loop just keeps polling.
        if (ReadFile(aPIDFile) == std::to_string(aPid))
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::string Request(const std::string& aSocket, const std::string& aBytes, std::chrono::milliseconds aTimeout)
{
    const TControlExchange exchange = ExchangeControlMessage(aSocket, aBytes, aTimeout);
    const std::string error = std::to_string(exchange.ErrorNumber);
    switch (exchange.Fault) {
    case TControlExchangeFault::None:
        return exchange.Reply;
    case TControlExchangeFault::Socket:
    case TControlExchangeFault::Bind:
    case TControlExchangeFault::Connect:
        return "<connect: errno " + error + ">";
    case TControlExchangeFault::Send:
        return "<send: errno " + error + ">";
    case TControlExchangeFault::Timeout:
        return "<timeout>";
    case TControlExchangeFault::Cut:
        return "<cut>";
    case TControlExchangeFault::Closed:
    case TControlExchangeFault::Receive:
        break;
    }
    return "<none>";
}

int ConnectOnly(const std::string& aSocket)
{
    TControlExchange fault;
    return ConnectControlSocket(aSocket, fault).Release();
}

std::string ReadFile(const std::string& aPath)
{
    // A missing or unreadable file gives an empty string.
    std::ifstream in(aPath, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string& aPath, const std::string& aText)
{
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete when this returns.
    std::ofstream(aPath, std::ios::binary | std::ios::trunc) << aText;
}

bool PathExists(const std::string& aPath)
{
    struct stat status{};
    return ::lstat(aPath.c_str(), &status) == 0;
}

bool PointsToPseudoTerminal(const std::string& aPort)
{
    char target[256];
    // readlink does not NUL-terminate, so its length bounds the text. A target longer than 255
    // bytes is cut short, and a non-symlink gives -1.
    const ssize_t length = ::readlink(aPort.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return false;
    const std::string text(target, static_cast<size_t>(length));
    // 9 is the length of "/dev/pts/": "/dev/pts/3" passes, while "/dev/pts/" and "/dev/pts/ptmx"
    // fail.
    return text.starts_with("/dev/pts/") && text.size() > 9 &&
           text.find_first_not_of("0123456789", 9) == std::string::npos;
}

bool StatusBlockExists(const std::string& aPort)
{
    return PathExists(BlockFile(aPort));
}

bool StatusBlockLive(const std::string& aPort)
{
    const int block = ::open(BlockFile(aPort).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (block < 0)
        return false;
    // A non-blocking exclusive lock fails with EWOULDBLOCK while another process holds the block's
    // lock. Any other failure counts as not held, and a lock this call did get is released at
    // once.
    const bool held = ::flock(block, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!held)
        ::flock(block, LOCK_UN);
    ::close(block);
    return held;
}

namespace {

// The port's status flag at aOffset: 0 or 1, or -1 while the block cannot be read.
int StatusFlag(const std::string& aPort, size_t aOffset)
{
    // Reads the single byte at the field's offset in TRD6Status with pread, without mapping the
    // block.
    const int block = ::open(BlockFile(aPort).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (block < 0)
        return -1;
    uint8_t flag = 0;
    const bool read = ::pread(block, &flag, 1, static_cast<off_t>(aOffset)) == 1;
    ::close(block);
    return read ? (flag != 0 ? 1 : 0) : -1;
}

// Until the relay has ended the data session of the port's last user (its tunnel is down), or
// the port has no status block.
void WaitForSessionEnd(const std::string& aPort, std::chrono::milliseconds aTimeout)
{
    const auto deadline = TClock::now() + aTimeout;
    // Ends when the flag reads 0, when the block is gone (-1), or at the deadline. The caller gets
    // no result either way.
    while (StatusFlag(aPort, offsetof(TRD6Status, DataConnected)) == 1 && TClock::now() < deadline)
        std::this_thread::sleep_for(10ms);
}

}  // namespace

bool WaitForInfoConnected(const std::string& aPort, std::chrono::milliseconds aTimeout)
{
    const auto deadline = TClock::now() + aTimeout;
    while (TClock::now() < deadline) {
        // Only a read of 1 counts; a missing block just keeps polling every 20ms until the
        // deadline.
        if (StatusFlag(aPort, offsetof(TRD6Status, InfoConnected)) == 1)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

bool PortServed(const std::string& aPort)
{
    return PointsToPseudoTerminal(aPort) && StatusBlockLive(aPort);
}

std::string RoundTrip(const std::string& aPort, const std::string& aBytes, std::chrono::milliseconds aTimeout)
{
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. O_NONBLOCK lets the
    // poll loop drive the reads and writes.
    const int port = ::open(aPort.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port < 0)
        return "<open: errno " + std::to_string(errno) + ">";
    termios mode{};
    ::tcgetattr(port, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(port, TCSANOW, &mode);
    const auto deadline = TClock::now() + aTimeout;
    size_t written = 0;
    std::string received;
    while (received.size() < aBytes.size() && TClock::now() < deadline) {
        // POLLOUT is asked for only while bytes remain to write. The loop ends once as many bytes
        // came back as aBytes holds, or at the deadline.
        pollfd ready{port, static_cast<short>(POLLIN | (written < aBytes.size() ? POLLOUT : 0)), 0};
        // Each poll waits at most 100ms, so the deadline is rechecked often.
        if (::poll(&ready, 1, std::min(RemainingMs(deadline), 100)) <= 0)
            continue;
        if ((ready.revents & POLLOUT) && written < aBytes.size()) {
            const ssize_t sent = ::write(port, aBytes.data() + written, aBytes.size() - written);
            if (sent > 0)
                written += static_cast<size_t>(sent);
        }
        if (ready.revents & POLLIN) {
            char buffer[4096];
            const ssize_t got = ::read(port, buffer, sizeof buffer);
            if (got > 0)
                received.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(port);
    // A program that opens the port while the relay is still ending this session joins its
    // end, not a session of its own; the next round trip starts after it.
    WaitForSessionEnd(aPort, aTimeout);
    // This may be shorter than aBytes when the deadline passed first.
    return received;
}

std::string EthernetSection(const std::string& aPort, const std::string& aIP, int aLine)
{
    // Ethernet sections leave TechNumber empty, while USB sections leave IPAddress empty; both
    // write UDPPort=0.
    return "[" + aPort + "]\nInterface=udp\nTechNumber=\nIPAddress=" + aIP + "\nUDPPort=0\nRD6Interface=" +
           std::to_string(aLine) + "\n";
}

std::string USBSection(const std::string& aPort, const std::string& aTech, int aLine)
{
    return "[" + aPort + "]\nInterface=usb\nTechNumber=" + aTech + "\nIPAddress=\nUDPPort=0\nRD6Interface=" +
           std::to_string(aLine) + "\n";
}

TEmulator::TEmulator(const std::string& aIP, const std::string& aTechNumber)
    : FIP(aIP),
      FProcess({RD6EmuPath(), "--udp", aTechNumber + ":" + aIP + ":РД-6 r1.004 " + aTechNumber, "--tunnel",
                aTechNumber + ":" + aIP, "--no-broadcast"})
{
    // Waits the default 20s for a line starting with "control ". Throwing here destroys FProcess,
    // whose destructor kills the emulator.
    if (!FProcess.WaitForLineMatching([](const std::string& aLine) { return aLine.starts_with("control "); }))
        throw std::runtime_error("rd6emu did not start on " + aIP);
}

std::string RD6DPath()
{
    return RD6D_PATH;
}

std::string RD6EmuPath()
{
    return RD6EMU_PATH;
}

}  // namespace rd6test
