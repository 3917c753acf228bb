// rd6d -e: detached, logging to the system log. The test gives it a /dev/log of its own in a
// private mount namespace and reads what it logs there.
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

namespace rd6test {
namespace {

void WriteLine(int aDescriptor, const std::string& aLine)
{
    const std::string line = aLine + "\n";
    (void)::write(aDescriptor, line.data(), line.size());
}

// In a child: a mount namespace whose /dev holds only null, pts, ptmx, shm and a datagram
// socket "log"; starts rd6d -e there, reports "exit <status>" of the process that was started,
// then every message logged, one per line, until "rd6d stopped" or the deadline.
[[noreturn]] void RunInOwnDevLog(const std::string& aScratch, const std::vector<std::string>& aArguments, int aReport)
{
    const auto fail = [aReport](const std::string& aWhat) {
        WriteLine(aReport, "fail " + aWhat + ": " + std::strerror(errno));
        ::_exit(1);
    };
    if (::unshare(CLONE_NEWNS) != 0)
        fail("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("private /");
    const std::string dev = aScratch + "/dev";
    ::mkdir(dev.c_str(), 0755);
    if (::mount("tmpfs", dev.c_str(), "tmpfs", 0, "mode=755") != 0)
        fail("tmpfs");
    const std::string null = dev + "/null";
    ::close(::open(null.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666));
    if (::mount("/dev/null", null.c_str(), nullptr, MS_BIND, nullptr) != 0)
        fail("bind null");
    // What a served port needs: pseudo-terminals and shared memory.
    for (const char* directory : {"pts", "shm"}) {
        const std::string target = dev + "/" + directory;
        ::mkdir(target.c_str(), 0755);
        if (::mount((std::string("/dev/") + directory).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            fail(std::string("bind ") + directory);
    }
    // The multiplexer of the devpts mounted beside it, as containers have it.
    if (::symlink("pts/ptmx", (dev + "/ptmx").c_str()) != 0)
        fail("ptmx");
    const int log = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (dev + "/log").c_str());
    if (::bind(log, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("bind log");
    ::chmod(address.sun_path, 0666);
    if (::mount(dev.c_str(), "/dev", nullptr, MS_BIND | MS_REC, nullptr) != 0)
        fail("bind /dev");

    {
        TChildOptions options;
        options.CaptureOutput = false;
        TChildProcess starter(aArguments, options);
        WriteLine(aReport, "exit " + std::to_string(starter.Wait()));
    }
    const auto deadline = TClock::now() + 60s;
    while (TClock::now() < deadline) {
        pollfd readable{log, POLLIN, 0};
        if (::poll(&readable, 1, 100) != 1)
            continue;
        char buffer[2048];
        const ssize_t got = ::recv(log, buffer, sizeof buffer, 0);
        if (got <= 0)
            continue;
        std::string message(buffer, static_cast<size_t>(got));
        while (!message.empty() && (message.back() == '\n' || message.back() == '\0'))
            message.pop_back();
        WriteLine(aReport, "log " + message);
        if (message.ends_with(": rd6d stopped"))
            ::_exit(0);
    }
    WriteLine(aReport, "fail deadline");
    ::_exit(1);
}

std::string Link(const std::string& aPath)
{
    char target[256];
    const ssize_t length = ::readlink(aPath.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
}

// Field 6 of /proc/<pid>/stat: the session id.
pid_t SessionOf(pid_t aPid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(aPid) + "/stat");
    size_t position = stat.rfind(')');
    if (position == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(position + 2));
    std::string state;
    pid_t parent = 0, group = 0, session = -1;
    fields >> state >> parent >> group >> session;
    return session;
}

TEST(ServiceDaemonTest, DetachesAndLogsToTheSystemLog)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs a mount namespace";
    const TScratchDirectory scratch;
    const TServicePaths paths = ServicePathsIn(scratch);
    // The system log gets the text as data: a "%" in it stays as it is.
    const std::string ports = scratch / "p%s%n";
    std::filesystem::create_directory(ports);
    ::chmod(ports.c_str(), 0755);
    WriteFile(paths.Config, USBSection(ports + "/ttyS1", "12345678", 0));
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        ::close(report[0]);
        RunInOwnDevLog(scratch.Path(), ServiceArguments(paths, "-e"), report[1]);
    }
    ::close(report[1]);
    std::string received;
    const auto readLine = [&](std::chrono::milliseconds aTimeout) -> std::optional<std::string> {
        const auto deadline = TClock::now() + aTimeout;
        for (;;) {
            const size_t end = received.find('\n');
            if (end != std::string::npos) {
                std::string line = received.substr(0, end);
                received.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
            pollfd readable{report[0], POLLIN, 0};
            if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) != 1)
                return std::nullopt;
            char buffer[1024];
            const ssize_t got = ::read(report[0], buffer, sizeof buffer);
            if (got <= 0)
                return std::nullopt;
            received.append(buffer, static_cast<size_t>(got));
        }
    };

    EXPECT_EQ(readLine(30s).value_or("<nothing>"), "exit 0") << "the starting process";
    // Ready once the pid file holds the detached process's pid.
    pid_t daemonPid = -1;
    const auto deadline = TClock::now() + 20s;
    while (daemonPid < 0 && TClock::now() < deadline) {
        const std::string text = ReadFile(paths.PIDFile);
        if (!text.empty())
            daemonPid = std::stoi(text);
        else
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(daemonPid, 1);
    const std::string proc = "/proc/" + std::to_string(daemonPid);
    EXPECT_EQ(SessionOf(daemonPid), daemonPid);
    EXPECT_EQ(Link(proc + "/cwd"), "/");
    for (int fd = 0; fd < 3; ++fd)
        EXPECT_EQ(Link(proc + "/fd/" + std::to_string(fd)), "/dev/null") << fd;

    const std::string prefix = "log <29>";
    const std::string tag = "rd6d[" + std::to_string(daemonPid) + "]: ";
    const auto line = readLine(20s).value_or("<nothing>");
    EXPECT_TRUE(line.starts_with(prefix)) << line;
    EXPECT_TRUE(line.ends_with(tag + "rd6d started")) << line;
    const auto port = readLine(20s).value_or("<nothing>");
    EXPECT_TRUE(port.starts_with(prefix)) << port;
    EXPECT_TRUE(port.ends_with(tag + "Device \"" + ports + "/ttyS1\" started")) << port;

    ::kill(daemonPid, SIGTERM);
    std::vector<std::string> rest;
    while (auto next = readLine(30s))
        rest.push_back(*next);
    ASSERT_GE(rest.size(), 2u);
    // The stopping ports may log between the two.
    EXPECT_TRUE(std::any_of(rest.begin(), rest.end() - 1, [&](const std::string& aLine) {
        return aLine.starts_with(prefix) && aLine.ends_with(tag + "Shutting down...");
    }));
    EXPECT_TRUE(rest.back().starts_with(prefix) && rest.back().ends_with(tag + "rd6d stopped")) << rest.back();
    int status = 0;
    ::waitpid(helper, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(report[0]);
    // Gone (or a zombie for whoever reaps orphans here), and gone clean.
    const auto ended = [&proc] {
        const std::string stat = ReadFile(proc + "/stat");
        const size_t position = stat.rfind(')');
        return stat.empty() || (position != std::string::npos && stat.compare(position + 2, 1, "Z") == 0);
    };
    const auto gone = TClock::now() + 20s;
    while (!ended() && TClock::now() < gone)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended());
    EXPECT_FALSE(PathExists(paths.PIDFile));
    EXPECT_FALSE(PathExists(paths.Socket));
    EXPECT_FALSE(PathExists(ports + "/ttyS1"));
}

TEST(ServiceDaemonTest, FailedDetachExitsWithOne)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs to become another user";
    const TScratchDirectory scratch;
    TChildOptions options;
    // No process may be added for this user, so daemon(3) cannot fork.
    options.BeforeExec = [] {
        // LeakSanitizer's exit check needs a thread of its own, which the limit forbids too.
        const char* asan = ::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        const rlimit none{0, 0};
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 ||
            ::setrlimit(RLIMIT_NPROC, &none) != 0)
            ::_exit(98);
    };
    TChildProcess service(ServiceArguments(ServicePathsIn(scratch), "-e"), options);
    EXPECT_EQ(service.Wait(), 1);
    service.Drain(1s);
    EXPECT_EQ(service.Lines(), std::vector<std::string>{"Could not start daemon (" + std::to_string(EAGAIN) + ")"});
}

}  // namespace
}  // namespace rd6test
