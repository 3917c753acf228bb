// The real rd6d -p: start-up, readiness, reloads, stop, and what it leaves behind.
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace rd6test {
namespace {

// Each test gets a fresh scratch directory, service paths and a ports directory with mode 0755.
// Only root runs these tests.
class ServiceRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "rd6d runs as root: port directories and status blocks are root's";
        Scratch = std::make_unique<TScratchDirectory>();
        Paths = ServicePathsIn(*Scratch);
        Ports = *Scratch / "ports";
        std::filesystem::create_directory(Ports);
        ::chmod(Ports.c_str(), 0755);
    }

    std::string Port(const std::string& aName) const { return Ports + "/" + aName; }
    // Start does not wait. StartReady also waits for the pid file, but with EXPECT, so the process
    // is still returned and stopped on failure.
    std::unique_ptr<TChildProcess> Start(const TServicePaths& aPaths)
    {
        return std::make_unique<TChildProcess>(ServiceArguments(aPaths));
    }
    // Started and ready.
    std::unique_ptr<TChildProcess> StartReady()
    {
        auto service = Start(Paths);
        EXPECT_TRUE(WaitForPIDText(Paths.PIDFile, service->Pid())) << "not ready";
        return service;
    }
    // Counts exact matches among the lines captured so far. Call Drain first when the count must
    // cover all output.
    static size_t Count(const TChildProcess& aService, const std::string& aLine)
    {
        return static_cast<size_t>(std::count(aService.Lines().begin(), aService.Lines().end(), aLine));
    }
    static std::string Started(const std::string& aPort) { return "Device \"" + aPort + "\" started"; }
    static std::string Stopped(const std::string& aPort) { return "Device \"" + aPort + "\" stopped"; }
    // Replies to a reload once the requests before it were served.
    void Settle() { EXPECT_EQ(Request(Paths.Socket, R"({"command":"reload"})"), R"({"result":"success"})"); }
    // Checked after a stop. No pid file, socket, port path or status block may remain for any
    // listed port, including ports deleted earlier.
    void ExpectNothingLeft(const std::vector<std::string>& aPorts) const
    {
        EXPECT_FALSE(PathExists(Paths.PIDFile));
        EXPECT_FALSE(PathExists(Paths.Socket));
        for (const std::string& port : aPorts) {
            EXPECT_FALSE(PathExists(port)) << port;
            EXPECT_FALSE(StatusBlockExists(port)) << port;
        }
    }

    std::unique_ptr<TScratchDirectory> Scratch;
    TServicePaths Paths;
    std::string Ports;
};

TEST_F(ServiceRunTest, ServesReloadsAndStopsLeavingNothing)
{
    const TEmulator emulator("127.0.7.1", "12345678");
    WriteFile(Paths.Config, EthernetSection(Port("ttyS1"), emulator.IP(), 0) + "\n" +
                                EthernetSection(Port("ttyS2"), emulator.IP(), 1));
    auto service = StartReady();
    // Waiting for the second port's start line means the first line read can be checked as "rd6d
    // started".
    ASSERT_TRUE(service->WaitForLine(Started(Port("ttyS2"))));
    EXPECT_EQ(service->Lines().front(), "rd6d started");

    struct stat status{};
    ASSERT_EQ(::stat(Paths.PIDFile.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    ASSERT_EQ(::lstat(Paths.Socket.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0660u);
    for (const char* name : {"ttyS1", "ttyS2"}) {
        EXPECT_TRUE(PortServed(Port(name))) << name;
        EXPECT_TRUE(WaitForInfoConnected(Port(name))) << name;
        EXPECT_EQ(RoundTrip(Port(name), std::string("relayed through ") + name), std::string("relayed through ") + name);
    }

    // SIGHUP restarts only the port whose section changed.
    WriteFile(Paths.Config, EthernetSection(Port("ttyS1"), emulator.IP(), 0) + "\n" +
                                EthernetSection(Port("ttyS2"), emulator.IP(), 0));
    service->Signal(SIGHUP);
    ASSERT_TRUE(service->WaitForLine("Reloading config..."));
    ASSERT_TRUE(service->WaitForLine(Stopped(Port("ttyS2"))));
    ASSERT_TRUE(service->WaitForLine(Started(Port("ttyS2"))));
    // The reload request is answered after the SIGHUP reload, so the count below sees its whole
    // output.
    Settle();
    // No stop line for ttyS1 shows it was never restarted.
    EXPECT_EQ(Count(*service, Stopped(Port("ttyS1"))), 0u);
    EXPECT_TRUE(PortServed(Port("ttyS1")));
    EXPECT_TRUE(PortServed(Port("ttyS2")));

    // Add and delete over the socket, then an edit and a reload request.
    const std::string add = R"({"command":"add","vcp":")" + Port("ttyS3") +
                            R"(","rd6interface":1,"interface":3,"technumber":"","ipaddress":")" + emulator.IP() + R"("})";
    EXPECT_EQ(Request(Paths.Socket, add), R"({"result":"success"})");
    EXPECT_TRUE(PortServed(Port("ttyS3")));
    EXPECT_EQ(RoundTrip(Port("ttyS3"), "added"), "added");
    // Delete removes both the port path and its status block before replying.
    EXPECT_EQ(Request(Paths.Socket, R"({"command":"delete","vcp":")" + Port("ttyS1") + R"("})"), R"({"result":"success"})");
    EXPECT_FALSE(PathExists(Port("ttyS1")));
    EXPECT_FALSE(StatusBlockExists(Port("ttyS1")));
    // The file is edited directly. The reload request sent by Settle makes the service pick up
    // ttyS4.
    WriteFile(Paths.Config, ReadFile(Paths.Config) + "\n" + EthernetSection(Port("ttyS4"), emulator.IP(), 1));
    Settle();
    EXPECT_TRUE(PortServed(Port("ttyS4")));
    EXPECT_TRUE(service->WaitForLine(Started(Port("ttyS4"))));

    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(), 0);
    service->Drain(1s);
    const auto& lines = service->Lines();
    // The shutdown line must appear, and the last line must be the final stop message.
    const auto shuttingDown = std::find(lines.begin(), lines.end(), "Shutting down...");
    ASSERT_NE(shuttingDown, lines.end());
    EXPECT_EQ(lines.back(), "rd6d stopped");
    // ttyS1 is listed too, to show the delete left nothing behind.
    ExpectNothingLeft({Port("ttyS1"), Port("ttyS2"), Port("ttyS3"), Port("ttyS4")});
}

TEST_F(ServiceRunTest, SecondInstanceExitsAndTheFirstServesOnUntilKilled)
{
    const TEmulator emulator("127.0.7.3", "12345678");
    WriteFile(Paths.Config, EthernetSection(Port("ttyS1"), emulator.IP(), 0));
    auto first = StartReady();
    ASSERT_TRUE(first->WaitForLine(Started(Port("ttyS1"))));
    // The pid text and the socket's inode before the second start.
    const std::string pidText = ReadFile(Paths.PIDFile);
    struct stat before{};
    ::lstat(Paths.Socket.c_str(), &before);

    TChildProcess second(ServiceArguments(Paths));
    // The second instance exits 1 with exactly two lines and changes nothing.
    EXPECT_EQ(second.Wait(), 1);
    second.Drain(1s);
    EXPECT_EQ(second.Lines(), (std::vector<std::string>{"rd6d started", "Cannot acquire PID file (\"" + Paths.PIDFile +
                                                                        "\")! (another rd6d holds its lock)"}));
    EXPECT_EQ(ReadFile(Paths.PIDFile), pidText);
    struct stat after{};
    ::lstat(Paths.Socket.c_str(), &after);
    // The same inode means the second instance neither removed nor re-created the socket.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Request(Paths.Socket, R"({"command":"reload"})"), R"({"result":"success"})");
    EXPECT_TRUE(PortServed(Port("ttyS1")));
    EXPECT_EQ(RoundTrip(Port("ttyS1"), "still the first's"), "still the first's");

    // Killed: its pid file, socket, symlink and status block stay behind, unlocked.
    first->Signal(SIGKILL);
    first->Wait();
    ASSERT_TRUE(PathExists(Paths.Socket));
    ASSERT_TRUE(PathExists(Port("ttyS1")));
    EXPECT_FALSE(StatusBlockLive(Port("ttyS1")));

    // A new instance must take over the stale pid file, socket and port.
    auto third = StartReady();
    EXPECT_TRUE(third->WaitForLine(Started(Port("ttyS1"))));
    EXPECT_EQ(Request(Paths.Socket, R"({"command":"reload"})"), R"({"result":"success"})");
    EXPECT_TRUE(PortServed(Port("ttyS1")));
    EXPECT_EQ(RoundTrip(Port("ttyS1"), "taken over"), "taken over");
    third->Signal(SIGTERM);
    EXPECT_EQ(third->Wait(), 0);
    ExpectNothingLeft({Port("ttyS1")});
}

// A missing pid directory ends the start before the socket or any port is made.
TEST_F(ServiceRunTest, MissingPidDirectoryEndsTheStartAtOnce)
{
    TServicePaths paths = Paths;
    paths.PIDFile = *Scratch / "missing/rd6d.pid";
    WriteFile(paths.Config, USBSection(Port("ttyS1"), "12345678", 0));
    TChildProcess service(ServiceArguments(paths));
    EXPECT_EQ(service.Wait(), 1);
    service.Drain(1s);
    // The reason says what to mend: here, the missing directory.
    EXPECT_EQ(service.Lines(), (std::vector<std::string>{"rd6d started", "Cannot acquire PID file (\"" + paths.PIDFile +
                                                                         "\")! (errno 2: No such file or directory)"}));
    // Nothing is created when the pid file cannot be acquired.
    EXPECT_FALSE(PathExists(paths.Socket));
    EXPECT_FALSE(PathExists(Port("ttyS1")));
}

// Without its socket directory the service logs errno 2 and serves ports anyway.
TEST_F(ServiceRunTest, MissingSocketDirectoryStillServesThePorts)
{
    TServicePaths paths = Paths;
    paths.Socket = *Scratch / "missing/rd6d.socket";
    WriteFile(paths.Config, USBSection(Port("ttyS1"), "12345678", 0));
    TChildProcess service(ServiceArguments(paths));
    ASSERT_TRUE(WaitForPIDText(paths.PIDFile, service.Pid()));
    EXPECT_TRUE(service.WaitForLine("Unable to bind control socket (errno 2)"));
    EXPECT_TRUE(PortServed(Port("ttyS1")));
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    // The port is still removed on a normal stop.
    EXPECT_FALSE(PathExists(Port("ttyS1")));
}

// Binding over an existing file fails with errno 98. The file must be left with its contents
// unchanged.
TEST_F(ServiceRunTest, SocketPathNamingAnotherFileLeavesItAlone)
{
    WriteFile(Paths.Config, USBSection(Port("ttyS1"), "12345678", 0));
    const std::string config = ReadFile(Paths.Config);
    TServicePaths paths = Paths;
    paths.Socket = paths.Config;  // a mistyped --socketfile
    TChildProcess service(ServiceArguments(paths));
    ASSERT_TRUE(WaitForPIDText(paths.PIDFile, service.Pid()));
    EXPECT_TRUE(service.WaitForLine("Unable to bind control socket (errno 98)"));
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    EXPECT_EQ(ReadFile(Paths.Config), config);
}

// A directory as the configuration path makes the service exit 1. It logs the path and removes its
// pid file and socket.
TEST_F(ServiceRunTest, ConfigurationPathThatIsADirectoryEndsTheService)
{
    std::filesystem::create_directory(Paths.Config);
    TChildProcess service(ServiceArguments(Paths));
    EXPECT_EQ(service.Wait(), 1);
    service.Drain(1s);
    ASSERT_GE(service.Lines().size(), 3u);
    EXPECT_EQ(service.Lines().front(), "rd6d started");
    EXPECT_NE(service.Lines()[1].find(Paths.Config), std::string::npos) << service.Lines()[1];
    EXPECT_EQ(service.Lines().back(), "rd6d stopped");
    EXPECT_FALSE(PathExists(Paths.PIDFile));
    EXPECT_FALSE(PathExists(Paths.Socket));
}

// The '%' sequences must appear literally in the start line.
TEST_F(ServiceRunTest, PercentInAPortPathIsLoggedVerbatim)
{
    const std::string directory = *Scratch / "p%s%n%d";
    std::filesystem::create_directory(directory);
    ::chmod(directory.c_str(), 0755);
    const std::string port = directory + "/ttyS1";
    WriteFile(Paths.Config, USBSection(port, "12345678", 0));
    auto service = StartReady();
    EXPECT_TRUE(service->WaitForLine(Started(port)));
    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(), 0);
    service->Drain(1s);
    // Ports stopped during shutdown log no stop line.
    EXPECT_EQ(Count(*service, Stopped(port)), 0u) << "the stop at shut-down is silent";
}

// The parent closes both pipe ends once the child has started, so the service writes to a pipe
// with no reader.
TEST_F(ServiceRunTest, OutputWithoutAReaderDoesNotStopTheService)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    TChildOptions options;
    options.CaptureOutput = false;
    options.OutputDescriptor = ends[1];
    TChildProcess service(ServiceArguments(Paths), options);
    ::close(ends[0]);
    ::close(ends[1]);
    ASSERT_TRUE(WaitForPIDText(Paths.PIDFile, service.Pid()));
    // Each reload logs, so the writes to the readerless pipe are repeated.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Request(Paths.Socket, R"({"command":"reload"})"), R"({"result":"success"})");
    service.Signal(SIGHUP);
    EXPECT_EQ(Request(Paths.Socket, R"({"command":"reload"})"), R"({"result":"success"})");
    EXPECT_TRUE(service.Running());
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
}

// Signals can coalesce, so the reload count may be anywhere from 1 to 100.
TEST_F(ServiceRunTest, ManyHangupsThenTerminateEndsNormally)
{
    WriteFile(Paths.Config, USBSection(Port("ttyS1"), "12345678", 0));
    auto service = StartReady();
    for (int i = 0; i < 100; ++i)
        service->Signal(SIGHUP);
    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(60s), 0);
    service->Drain(1s);
    const size_t reloads = Count(*service, "Reloading config...");
    EXPECT_GE(reloads, 1u);
    EXPECT_LE(reloads, 100u);
    EXPECT_EQ(service->Lines().back(), "rd6d stopped");
    ExpectNothingLeft({Port("ttyS1")});
}

// While the test holds an exclusive flock on the config's lock file, an add must fail and change
// nothing. Once the lock is released, the same add succeeds.
TEST_F(ServiceRunTest, HeldConfigurationLockRefusesAnAdd)
{
    WriteFile(Paths.Config, USBSection(Port("ttyS1"), "12345678", 0));
    auto service = StartReady();
    const std::string before = ReadFile(Paths.Config);
    const std::string add = R"({"command":"add","vcp":")" + Port("ttyS2") +
                            R"(","rd6interface":0,"interface":2,"technumber":"87654321","ipaddress":""})";
    {
        // The lock file is the config path plus ".lock". It is created if missing.
        const int lock = ::open((Paths.Config + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        // The 30-second timeout covers any wait the service makes on the lock before it answers.
        const std::string reply = Request(Paths.Socket, add, 30s);
        ::close(lock);
        EXPECT_TRUE(reply.starts_with(R"({"result":"error","message":")")) << reply;
        EXPECT_EQ(ReadFile(Paths.Config), before);
        EXPECT_FALSE(PathExists(Port("ttyS2")));
    }
    EXPECT_EQ(Request(Paths.Socket, add), R"({"result":"success"})");
    EXPECT_TRUE(PortServed(Port("ttyS2")));
}

}  // namespace
}  // namespace rd6test

namespace rd6test {
namespace {

// Exact argument list, every expected output line, and the exit status.
struct TArgvRow {
    std::vector<std::string> Arguments;
    std::vector<std::string> Output;
    int Status;
};

// The run-mode switches and what stops them before the service starts.
TEST(ServiceCommandLineTest, RunModeArguments)
{
    // The same text is expected whenever no run mode is given.
    const std::string runModeNotSet = "Run mode not set (use -e/--daemon or -p/--application)!";
    const std::vector<TArgvRow> rows = {
        {{"-p", "-h"}, {"Run as application:", "usage: -p", "example: -p"}, 0},
        {{"--application", "--HELP"}, {"Run as application:", "usage: -p", "example: -p"}, 0},
        {{"-p", "--configfile", "relative.conf"}, {"\"relative.conf\": invalid path (/<dir>/.../<name>)"}, 1},
        {{"-p", "--pidfile"}, {"\"\": invalid path (/<dir>/.../<name>)"}, 1},
        {{"-p", "--socketfile:/tmp/\x01"}, {"\"/tmp/\x01\": invalid path (/<dir>/.../<name>)"}, 1},
        {{"-p", "--configfile", "-h"}, {"Set config file path", "usage: --configfile <path>", "example: --configfile /usr/etc/rd6d.conf"}, 0},
        {{"--configfile", "/tmp/x.conf", "-p"}, {runModeNotSet}, 1},
        {{"--List"}, {runModeNotSet}, 1},
        {{"-P"}, {runModeNotSet}, 1},
    };
    for (const TArgvRow& row : rows) {
        // The trace shows the first one or two arguments.
        SCOPED_TRACE(row.Arguments.front() + (row.Arguments.size() > 1 ? " " + row.Arguments[1] : ""));
        std::vector<std::string> arguments = {RD6DPath()};
        arguments.insert(arguments.end(), row.Arguments.begin(), row.Arguments.end());
        TChildProcess program(arguments);
        EXPECT_EQ(program.Wait(), row.Status);
        program.Drain(1s);
        EXPECT_EQ(program.Lines(), row.Output);
    }
    // -e beside a help switch shows the general help and starts nothing.
    TChildProcess daemon({RD6DPath(), "-e", "-h"});
    EXPECT_EQ(daemon.Wait(), 0);
    daemon.Drain(1s);
    // The general help has exactly 13 lines here.
    ASSERT_EQ(daemon.Lines().size(), 13u);
    EXPECT_EQ(daemon.Lines().front(), "Available commands:");
}

}  // namespace
}  // namespace rd6test
