/*
 * Runs rd6d and rd6emu as child processes for the CLI tests and collects what they print. Every
 * wait has a deadline, and a child still alive at its deadline is killed with SIGKILL and reaped.
 * RunRD6D sends the child's standard output and standard error into two close-on-exec pipes and
 * drains both with poll until they close or time runs out. TStatusDisplay instead makes a
 * pseudo-terminal the child's controlling terminal and splits the bytes it collects into screens
 * at each ESC[2J. TRunningService keeps an `rd6d -p` on scratch-directory paths, while
 * EnterOwnNamespaces isolates the network, /tmp and /dev/shm before anything is created there.
 */
#include "CliTestSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace rd6test {

namespace {

// BecomeNobody uses this value as both the group id and the user id.
constexpr uid_t CNobody = 65534;
// Each screen the status display draws begins with this sequence, and Screens splits the output
// just before each occurrence.
const std::string CScreenStart = "\x1b[2J";

int RemainingMs(TClock::time_point aDeadline)
{
    // A passed deadline is clamped to 0, so poll returns at once instead of getting a negative
    // timeout, which would block forever. For example, a deadline 3 ms in the past gives -3, which
    // becomes 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - TClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// In a forked child, before exec: the defaults a program expects.
void ResetSignals()
{
    // The signal mask survives fork and exec, and so do ignored dispositions, so without this step
    // a signal blocked or ignored by the test would stay that way in rd6d.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal : {SIGPIPE, SIGHUP, SIGTERM, SIGINT, SIGCHLD})
        ::signal(signal, SIG_DFL);
}

// argv[0] is both the program path and its first argument, because execv does not search PATH. If
// execv fails, the exit status is 127, which the caller sees as Status.
[[noreturn]] void Exec(const std::vector<std::string>& aArguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : aArguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

int ExitStatus(int aStatus)
{
    // For example, a normal exit with code 3 gives 3, and death by SIGKILL (9) gives 137.
    return WIFEXITED(aStatus) ? WEXITSTATUS(aStatus) : 128 + WTERMSIG(aStatus);
}

// Waits for the child until aDeadline; kills it after that. The exit status or -1.
int WaitForChild(pid_t aPid, TClock::time_point aDeadline)
{
    // waitpid has no timeout, so the loop polls with WNOHANG every 5 ms until the child exits or
    // the deadline passes.
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(aPid, &status, WNOHANG);
        if (done == aPid)
            return ExitStatus(status);
        if (TClock::now() >= aDeadline) {
            ::kill(aPid, SIGKILL);
            ::waitpid(aPid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
}

}  // namespace

TCommandResult RunRD6D(const std::vector<std::string>& aArguments, std::chrono::milliseconds aTimeout,
                       const std::function<void()>& aBeforeExec)
{
    int output[2], errors[2];
    // The pipes are close-on-exec so that other children do not inherit them. dup2 clears that
    // flag on the copies, so the child's standard output and standard error survive the exec.
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    std::vector<std::string> arguments{RD6DPath()};
    arguments.insert(arguments.end(), aArguments.begin(), aArguments.end());
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Standard input is /dev/null, so a command that reads input sees end of file at once and
        // does not wait on the test's terminal.
        const int input = ::open("/dev/null", O_RDONLY);
        ::dup2(input, STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(errors[1], STDERR_FILENO);
        // Signals are reset before the hook runs, so a hook such as BecomeNobody still runs last,
        // just before exec.
        ResetSignals();
        if (aBeforeExec)
            aBeforeExec();
        Exec(arguments);
    }
    ::close(output[1]);
    ::close(errors[1]);
    TCommandResult result;
    const auto deadline = TClock::now() + aTimeout;
    // Both pipes are polled together so that a child filling one pipe cannot stall while the test
    // blocks reading the other.
    pollfd streams[2] = {{output[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
    std::string* texts[2] = {&result.Output, &result.Errors};
    int open = 2;
    while (open > 0 && TClock::now() < deadline) {
        // poll returns 0 on timeout and -1 when interrupted. Either way the loop checks the
        // deadline again.
        if (::poll(streams, 2, RemainingMs(deadline)) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // Closed streams have fd -1. poll ignores negative descriptors and sets their revents
            // to 0.
            if (streams[i].fd < 0 || streams[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
            // A hang-up also sets revents. The read then returns 0, and that stream, like one
            // whose read fails, is closed and no longer counted.
            if (got > 0) {
                texts[i]->append(buffer, static_cast<size_t>(got));
            } else {
                ::close(streams[i].fd);
                streams[i].fd = -1;
                --open;
            }
        }
    }
    // Pipes still open at the deadline are closed here, so any further writes by the child fail.
    for (const pollfd& stream : streams) {
        if (stream.fd >= 0)
            ::close(stream.fd);
    }
    // The same deadline applies here, so reading and reaping share one budget, and a child that
    // closed its output but keeps running is killed.
    result.Status = WaitForChild(pid, deadline);
    return result;
}

void BecomeNobody()
{
    // setgroups and setgid must come before setuid, because after setuid the process can no longer
    // change its groups. Any failure ends the child with 126.
    if (::setgroups(0, nullptr) != 0 || ::setgid(CNobody) != 0 || ::setuid(CNobody) != 0)
        ::_exit(126);
}

// A fresh tmpfs on aTop ("/tmp" or "/dev/shm") that keeps the build tree reachable: a checkout
// there (a clone in /tmp/x) would vanish behind it, and rd6d and rd6emu with it. The entry of aTop
// holding them is opened first and bound back at its place from that descriptor.
bool MountPrivateTmpfs(const std::string& aTop)
{
    // The trailing slash keeps a sibling such as "/tmpx" from matching "/tmp".
    const std::string prefix = aTop + "/";
    std::vector<std::pair<std::string, int>> kept;
    for (const std::string& program : {RD6DPath(), RD6EmuPath()}) {
        if (!program.starts_with(prefix))
            continue;
        // The entry is the first path component under aTop. For example, "/tmp/x/build/rd6d" with
        // prefix "/tmp/" gives "/tmp/x".
        const std::string entry = program.substr(0, program.find('/', prefix.size()));
        // When both programs live under the same entry, only one descriptor is opened and only one
        // bind mount is made.
        if (std::find_if(kept.begin(), kept.end(), [&](const auto& aKept) { return aKept.first == entry; }) !=
            kept.end())
            continue;
        // The directory is opened before the tmpfs is mounted, so the descriptor still reaches the
        // directory that the mount will hide.
        const int descriptor = ::open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0)
            return false;
        kept.emplace_back(entry, descriptor);
    }
    bool mounted = ::mount("tmpfs", aTop.c_str(), "tmpfs", 0, "mode=1777") == 0;
    for (const auto& [entry, descriptor] : kept) {
        // The path /proc/self/fd/N names the hidden directory through its descriptor. mkdir
        // creates the mount point on the fresh tmpfs. After the first failure the && skips the
        // remaining binds, but each descriptor is still closed.
        const std::string source = "/proc/self/fd/" + std::to_string(descriptor);
        mounted = mounted && ::mkdir(entry.c_str(), 0755) == 0 &&
                  ::mount(source.c_str(), entry.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
        ::close(descriptor);
    }
    return mounted;
}

bool EnterOwnNamespaces(std::string& aWhy)
{
    // Only this process and the children it forks afterwards move into the new namespaces.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        aWhy = std::string("unshare(CLONE_NEWNET | CLONE_NEWNS): ") + std::strerror(errno) + " (needs root)";
        return false;
    }
    // Making / recursively private first keeps the tmpfs mounts below from propagating out of the
    // new mount namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !MountPrivateTmpfs("/tmp") ||
        !MountPrivateTmpfs("/dev/shm")) {
        aWhy = std::string("cannot mount a private /tmp and /dev/shm: ") + std::strerror(errno);
        return false;
    }
    if (std::system("ip link set lo up && ip route add broadcast 255.255.255.255 dev lo table local src 127.0.0.1") !=
        0) {
        aWhy = "cannot set up lo and the broadcast route in the new namespace (ip failed)";
        return false;
    }
    return true;
}

TControlledEmulator::TControlledEmulator(const std::vector<std::string>& aOptions)
    : FProcess([&] {
          std::vector<std::string> arguments{RD6EmuPath()};
          arguments.insert(arguments.end(), aOptions.begin(), aOptions.end());
          return arguments;
      }())
{
    std::string controlPath;
    const bool started = FProcess.WaitForLineMatching([&](const std::string& aLine) {
        if (!aLine.starts_with("control "))
            return false;
        // substr(8) drops the 8 characters of "control ", leaving the socket path.
        controlPath = aLine.substr(8);
        return true;
    });
    if (!started)
        throw std::runtime_error("rd6emu did not start");
    // The client is created only once the path is known.
    FControl = std::make_unique<rd6emu::EmulatorControlClient>(controlPath);
}

std::string UDPPortSection(const std::string& aPort, const std::string& aIP, int aLine)
{
    return "[" + aPort + "]\nInterface=udp\nTechNumber=\nIPAddress=" + aIP + "\nUDPPort=0\nRD6Interface=" +
           std::to_string(aLine) + "\n";
}

std::string USBPortSection(const std::string& aPort, const std::string& aTech, int aLine)
{
    return "[" + aPort + "]\nInterface=usb\nTechNumber=" + aTech + "\nIPAddress=\nUDPPort=0\nRD6Interface=" +
           std::to_string(aLine) + "\n";
}

// FPaths is computed from FDirectory, which works only because FDirectory is declared before
// FPaths and is therefore constructed first.
TRunningService::TRunningService(const std::string& aConfig) : FPaths(ServicePathsIn(FDirectory))
{
    // With an empty aConfig, nothing is written here before the start.
    if (!aConfig.empty())
        WriteFile(FPaths.Config, aConfig);
    FProcess = std::make_unique<TChildProcess>(ServiceArguments(FPaths));
    // The service counts as ready once the PID file holds the pid of this child.
    if (!WaitForPIDText(FPaths.PIDFile, FProcess->Pid()))
        throw std::runtime_error("rd6d -p did not become ready");
}

TRunningService::~TRunningService()
{
    // Only a running service gets SIGTERM. A service already stopped by Stop is left alone.
    if (FProcess && FProcess->Running()) {
        FProcess->Signal(SIGTERM);
        FProcess->Wait(20s);
    }
}

std::vector<std::string> TRunningService::Switches() const
{
    return {"--configfile", FPaths.Config, "--pidfile", FPaths.PIDFile, "--socketfile", FPaths.Socket};
}

TCommandResult TRunningService::Run(std::vector<std::string> aArguments, std::chrono::milliseconds aTimeout,
                                    const std::function<void()>& aBeforeExec) const
{
    // The path switches go after the caller's arguments.
    const std::vector<std::string> switches = Switches();
    aArguments.insert(aArguments.end(), switches.begin(), switches.end());
    return RunRD6D(aArguments, aTimeout, aBeforeExec);
}

bool TRunningService::WaitForLine(const std::string& aLine, std::chrono::milliseconds aTimeout)
{
    return FProcess->WaitForLine(aLine, aTimeout);
}

int TRunningService::Stop()
{
    FProcess->Signal(SIGTERM);
    return FProcess->Wait(20s);
}

void TRunningService::Restart()
{
    if (Stop() != 0)
        throw std::runtime_error("rd6d -p did not stop cleanly");
    // The new process gets the same FPaths, so the configuration, the PID file and the port paths
    // stay the same.
    FProcess = std::make_unique<TChildProcess>(ServiceArguments(FPaths));
    if (!WaitForPIDText(FPaths.PIDFile, FProcess->Pid()))
        throw std::runtime_error("rd6d -p did not become ready again");
}

TStatusDisplay::TStatusDisplay(const std::vector<std::string>& aArguments, const std::function<void()>& aBeforeExec)
{
    // O_NOCTTY keeps the test process from gaining this terminal as its own controlling terminal.
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0)
        throw std::runtime_error("no pseudo-terminal");
    // ptsname returns a static buffer, so the path is copied at once.
    const std::string slavePath = ::ptsname(FMaster);
    // The slave is opened and configured in the parent, so its modes are set before the child can
    // write anything.
    const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (slave < 0 || ::tcgetattr(slave, &mode) != 0)
        throw std::runtime_error("cannot open the pseudo-terminal's slave");
    // With OPOST off, "\n" is not turned into "\r\n". With echo off, typed keys never show up in
    // the output.
    mode.c_oflag &= ~OPOST;
    mode.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL);
    ::tcsetattr(slave, TCSANOW, &mode);
    std::vector<std::string> arguments{RD6DPath()};
    arguments.insert(arguments.end(), aArguments.begin(), aArguments.end());
    FPid = ::fork();
    if (FPid < 0)
        throw std::runtime_error("fork failed");
    if (FPid == 0) {
        // A session of its own whose controlling terminal is the slave: Ctrl+C typed on the
        // master reaches it as SIGINT. Opened anew rather than by TIOCSCTTY, which the umockdev
        // preload of the USB tests does not pass on.
        ::setsid();
        // The open is made without O_NOCTTY by a session leader that has no terminal, so the slave
        // becomes its controlling terminal. A failed open ends the child with 125.
        const int terminal = ::open(slavePath.c_str(), O_RDWR);
        if (terminal < 0)
            ::_exit(125);
        for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            ::dup2(terminal, descriptor);
        ResetSignals();
        if (aBeforeExec)
            aBeforeExec();
        Exec(arguments);
    }
    ::close(slave);
}

TStatusDisplay::~TStatusDisplay()
{
    // A child never reaped by Wait is killed and reaped, so no process outlives the test.
    if (!FReaped && FPid > 0) {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
    }
    if (FMaster >= 0)
        ::close(FMaster);
}

bool TStatusDisplay::ReadSome(std::chrono::milliseconds aTimeout)
{
    if (FMaster < 0)
        return false;
    pollfd readable{FMaster, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(aTimeout.count())) <= 0)
        return false;
    char buffer[8192];
    const ssize_t got = ::read(FMaster, buffer, sizeof buffer);
    // A read of 0 or -1 closes the master. After that, Type does nothing and reads return false.
    if (got <= 0) {
        // EIO: nobody has the slave open any more.
        ::close(FMaster);
        FMaster = -1;
        return false;
    }
    FOutput.append(buffer, static_cast<size_t>(got));
    return true;
}

std::vector<std::string> TStatusDisplay::Screens() const
{
    std::vector<std::string> screens;
    // Bytes before the first ESC[2J belong to no screen. For example, "x\x1b[2JA\x1b[2JB" gives
    // "\x1b[2JA" and "\x1b[2JB".
    size_t at = FOutput.find(CScreenStart);
    while (at != std::string::npos) {
        const size_t next = FOutput.find(CScreenStart, at + CScreenStart.size());
        screens.push_back(FOutput.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return screens;
}

std::string TStatusDisplay::LastCompleteScreen() const
{
    const std::vector<std::string> screens = Screens();
    // Once the output has ended or the child is reaped, the last screen is whole. While the child
    // runs, it may still be growing, so with three screens the result is screens[1].
    if (FMaster < 0 || FReaped)
        return screens.empty() ? "" : screens.back();
    return screens.size() < 2 ? "" : screens[screens.size() - 2];
}

bool TStatusDisplay::WaitForScreens(size_t aCount, std::chrono::milliseconds aTimeout)
{
    const auto deadline = TClock::now() + aTimeout;
    // aCount complete screens need aCount + 1 starts, because the newest may still be partial.
    // Reads last at most 100 ms so the deadline is checked often.
    while (Screens().size() < aCount + 1 && FMaster >= 0 && TClock::now() < deadline)
        ReadSome(std::chrono::milliseconds(std::min(RemainingMs(deadline), 100)));
    return Screens().size() >= aCount + 1;
}

bool TStatusDisplay::WaitForScreen(const std::function<bool(const std::string&)>& aCheck,
                                   std::chrono::milliseconds aTimeout)
{
    const auto deadline = TClock::now() + aTimeout;
    while (TClock::now() < deadline) {
        // Checking before reading lets a screen that already matches return at once, and the last
        // check after the deadline catches what the final read brought.
        if (aCheck(LastCompleteScreen()))
            return true;
        // A closed master means no more output can arrive.
        if (FMaster < 0)
            return false;
        ReadSome(std::chrono::milliseconds(std::min(RemainingMs(deadline), 100)));
    }
    return aCheck(LastCompleteScreen());
}

void TStatusDisplay::Type(const std::string& aKeys)
{
    if (FMaster >= 0)
        (void)::write(FMaster, aKeys.data(), aKeys.size());
}

void TStatusDisplay::Signal(int aSignal) const
{
    // Once the child is reaped, its pid may belong to another process, so no signal is sent.
    if (!FReaped)
        ::kill(FPid, aSignal);
}

int TStatusDisplay::Wait(std::chrono::milliseconds aTimeout)
{
    if (FReaped)
        return FStatus;
    const auto deadline = TClock::now() + aTimeout;
    for (;;) {
        int status = 0;
        if (::waitpid(FPid, &status, WNOHANG) == FPid) {
            FReaped = true;
            FStatus = ExitStatus(status);
            break;
        }
        if (TClock::now() >= deadline) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
            FReaped = true;
            FStatus = -1;
            break;
        }
        // Reading while waiting keeps draining the terminal, so a child blocked on a full terminal
        // buffer can still finish and exit.
        ReadSome(10ms);
    }
    // What the display wrote last is still in the terminal's buffer.
    while (ReadSome(50ms))
        ;
    return FStatus;
}

std::vector<std::string> ScreenRows(const std::string& aScreen)
{
    std::vector<std::string> rows;
    // Everything up to the first newline is the header and is skipped. Each row is the text
    // between two consecutive newlines, and trailing text with no newline is dropped. For example,
    // "H\nA\nB" gives only "A".
    size_t at = aScreen.find('\n');
    while (at != std::string::npos && at + 1 < aScreen.size()) {
        const size_t end = aScreen.find('\n', at + 1);
        if (end == std::string::npos)
            break;
        std::string row = aScreen.substr(at + 1, end - at - 1);
        if (row.starts_with("\x1b[0m"))
            row.erase(0, 4);
        rows.push_back(row);
        at = end;
    }
    return rows;
}

}  // namespace rd6test
