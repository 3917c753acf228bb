// `rd6d -s` of the real rd6d against a running `rd6d -p` whose ports reach converters that
// rd6emu serves on 127.0.0.N: the screens on a test-owned pseudo-terminal, the ways it ends, and
// what it must never do to the service.
#include "CliTestSupport.h"

#include "TRD6ItemUnit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace rd6test {
namespace {

// Clear screen, cursor home, reset attributes and bold come before the header of every screen.
const std::string CScreenPrefix = "\x1b[2J\x1b[0;0H\x1b[0m\x1b[1m"
                                  "CONN   |PORT|LOCAL                   |RD6     |COMMUNICATION           |INTERFACE\n";
const std::string CEnding = "\x1b[0mShutting down...\n";
// The RS-232 settings that CliConfigureTest reads back from the emulator's defaults.
const std::string CReadyLine = "RS-232 (115200, odd, 2, rts/cts, 1024, 50ms, 0D, 0A)";

std::string Padded(const std::string& aText, size_t aWidth)
{
    // Pads but never truncates: Padded("ok", 4) gives "ok  ", while a longer text is kept whole
    // and pushes the later columns right.
    return aText.size() >= aWidth ? aText : aText + std::string(aWidth - aText.size(), ' ');
}

std::string Row(const std::string& aConnection, const std::string& aPort, const std::string& aLocal,
                const std::string& aRD6, const std::string& aCommunication, const std::string& aInterface)
{
    // Column widths are 7, 4, 24, 8 and 24. The interface column comes last and is not padded, so
    // Row("ready", "ok", ...) begins "ready  |ok  |".
    return Padded(aConnection, 7) + "|" + Padded(aPort, 4) + "|" + Padded(aLocal, 24) + "|" + Padded(aRD6, 8) + "|" +
           Padded(aCommunication, 24) + "|" + aInterface;
}

std::string NotServedRow(const std::string& aPort, const std::string& aIP, const std::string& aLine)
{
    // A section that no running service serves: CONN, PORT and RD6 are empty, and only the file's
    // port, address and line are shown.
    return Row("", "", aPort, "", "eth: " + aIP, aLine);
}

// A service with three ports: the RS-232 line of a converter that answers (ready), its RS-485
// line in use at the converter (busy), and a converter that never answers (unknown).
class CliStatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: ports, status blocks and a network namespace";
        std::string why;
        ASSERT_TRUE(EnterOwnNamespaces(why)) << why;
        Emulator = std::make_unique<TControlledEmulator>(std::vector<std::string>{
            "--udp", "12345678:127.0.0.2:РД-6 r1.004 12345678", "--tunnel", "12345678:127.0.0.2",
            "--udp", "33334444:127.0.0.3:РД-6 r1.004 33334444", "--no-broadcast"});
        // A nonzero RS-485 count at 0x64 puts that line of 12345678 in use, which gives the busy
        // row.
        Emulator->Control().WriteMemory("12345678", "I", 0x64, {1, 0, 0, 0});
        Emulator->Control().SetFault("33334444", "silent");
        Service = std::make_unique<TRunningService>();
        Ready = Service->Port("ttyA");
        Busy = Service->Port("ttyB");
        Silent = Service->Port("ttyC");
        // Written only after the service has started. The SIGHUP then loads all three sections.
        WriteFile(Service->Paths().Config, UDPPortSection(Ready, "127.0.0.2", 0) +
                                               UDPPortSection(Busy, "127.0.0.2", 1) +
                                               UDPPortSection(Silent, "127.0.0.3", 0));
        Service->Process().Signal(SIGHUP);
        // Silent is the last section in the file. Since it never answers, only its start can be
        // waited for; the other two are then checked for a connection.
        ASSERT_TRUE(Service->WaitForLine("Device \"" + Silent + "\" started"));
        ASSERT_TRUE(WaitForInfoConnected(Ready));
        ASSERT_TRUE(WaitForInfoConnected(Busy));
    }

    std::unique_ptr<TStatusDisplay> StartDisplay(const std::function<void()>& aBeforeExec = {})
    {
        std::vector<std::string> arguments = {"-s"};
        // The display must read the same configuration file and status blocks as the service.
        const std::vector<std::string> switches = Service->Switches();
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        return std::make_unique<TStatusDisplay>(arguments, aBeforeExec);
    }

    // A local program holding the port open.
    int OpenPort(const std::string& aPort)
    {
        // O_NONBLOCK keeps the open from waiting. The result may be -1, which callers check.
        const int port = ::open(aPort.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios mode{};
        ::tcgetattr(port, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(port, TCSANOW, &mode);
        return port;
    }

    std::unique_ptr<TControlledEmulator> Emulator;
    std::unique_ptr<TRunningService> Service;
    std::string Ready, Busy, Silent;
};

TEST_F(CliStatusTest, ShowsEachPortsStateAndEndsOnCtrlC)
{
    // A section the service has not loaded yet: not served.
    const std::string later = Service->Port("ttyD");
    // Added to the file without a SIGHUP, so the service does not serve it. The display reads the
    // file on its own and shows the section as not served.
    WriteFile(Service->Paths().Config,
              ReadFile(Service->Paths().Config) + "\n" + UDPPortSection(later, "127.0.0.9", 1));
    auto display = StartDisplay();
    const std::vector<std::string> expected = {
        Row("ready", "ok", Ready, "12345678", "eth: 127.0.0.2", CReadyLine),
        Row("busy", "ok", Busy, "12345678", "eth: 127.0.0.2", "RS-485 (9600, even, 2, 512, 20ms, 03, 04)"),
        Row("unknown", "ok", Silent, "", "eth: 127.0.0.3", "RS-232"),
        NotServedRow(later, "127.0.0.9", "RS-485"),
    };
    ASSERT_TRUE(display->WaitForScreen([&](const std::string& aScreen) { return ScreenRows(aScreen) == expected; }))
        << display->LastCompleteScreen();
    const std::string screen = display->LastCompleteScreen();
    EXPECT_TRUE(screen.starts_with(CScreenPrefix));
    // Five newlines: the header and four rows, with nothing else on the screen.
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 5);
    EXPECT_EQ(screen.find('\r'), std::string::npos);

    const int port = OpenPort(Ready);
    ASSERT_GE(port, 0);
    // The relay reads no information while the port is open: CONN and PORT tell the state.
    EXPECT_TRUE(display->WaitForScreen([&](const std::string& aScreen) {
        const auto rows = ScreenRows(aScreen);
        // 38 characters cover CONN, PORT and LOCAL with their separators (7+1+4+1+24+1). The RD6
        // and later columns are not checked while the port is open.
        return !rows.empty() && rows[0].starts_with(Row("opened", "ok", Ready, "", "", "").substr(0, 38));
    })) << display->LastCompleteScreen();

    // The Ctrl-C byte typed on the pseudo-terminal must end the display with status 0.
    display->Type("\x03");
    EXPECT_EQ(display->Wait(), 0);
    const std::vector<std::string> screens = display->Screens();
    ASSERT_FALSE(screens.empty());
    const std::string& last = screens.back();
    ASSERT_TRUE(last.ends_with(CEnding)) << last;
    // The last screen is whole: its header and every row came before the ending.
    EXPECT_TRUE(last.starts_with(CScreenPrefix));
    // Removing CEnding must leave a whole screen with four rows, so the ending was not written
    // into a half-drawn screen.
    EXPECT_EQ(ScreenRows(last.substr(0, last.size() - CEnding.size())).size(), 4u);
    ::close(port);
    // Closing the display must leave the service serving the port. The section it only read from
    // the file must never get a device node.
    EXPECT_TRUE(PortServed(Ready));
    EXPECT_FALSE(PathExists(later));
}

TEST_F(CliStatusTest, EndsOnSIGHUPWithoutLoadingPorts)
{
    const std::string later = Service->Port("ttyD");
    WriteFile(Service->Paths().Config,
              ReadFile(Service->Paths().Config) + "\n" + UDPPortSection(later, "127.0.0.2", 1));
    auto display = StartDisplay();
    // Two screens prove the display is running its refresh loop before the signal.
    ASSERT_TRUE(display->WaitForScreens(2));
    display->Signal(SIGHUP);
    EXPECT_EQ(display->Wait(), 0);
    EXPECT_TRUE(display->Output().ends_with(CEnding));
    EXPECT_FALSE(PathExists(later));
    // SIGHUP only ends the display: it loads no ports, so neither a device node nor a status block
    // appears for the new section.
    EXPECT_FALSE(StatusBlockExists(later));
}

TEST_F(CliStatusTest, ShowsPortsAsNotServedOnceTheServiceStopped)
{
    auto display = StartDisplay();
    ASSERT_TRUE(display->WaitForScreens(1));
    EXPECT_EQ(Service->Stop(), 0);
    const std::vector<std::string> expected = {
        NotServedRow(Ready, "127.0.0.2", "RS-232"),
        NotServedRow(Busy, "127.0.0.2", "RS-485"),
        NotServedRow(Silent, "127.0.0.3", "RS-232"),
    };
    // Once the service has stopped, every row falls back to what the file alone says.
    EXPECT_TRUE(display->WaitForScreen([&](const std::string& aScreen) { return ScreenRows(aScreen) == expected; }))
        << display->LastCompleteScreen();
    display->Signal(SIGTERM);
    EXPECT_EQ(display->Wait(), 0);
}

TEST_F(CliStatusTest, FollowsARestartedServiceAndAPortAddedLater)
{
    auto display = StartDisplay();
    std::vector<std::string> expected = {
        Row("ready", "ok", Ready, "12345678", "eth: 127.0.0.2", CReadyLine),
        Row("busy", "ok", Busy, "12345678", "eth: 127.0.0.2", "RS-485 (9600, even, 2, 512, 20ms, 03, 04)"),
        Row("unknown", "ok", Silent, "", "eth: 127.0.0.3", "RS-232"),
    };
    const auto shows = [&](const std::vector<std::string>& aRows) {
        return display->WaitForScreen([&](const std::string& aScreen) { return ScreenRows(aScreen) == aRows; });
    };
    ASSERT_TRUE(shows(expected)) << display->LastCompleteScreen();

    // New status blocks under the same names.
    Service->Restart();
    ASSERT_TRUE(Service->WaitForLine("Device \"" + Silent + "\" started"));
    ASSERT_TRUE(WaitForInfoConnected(Ready));
    ASSERT_TRUE(WaitForInfoConnected(Busy));
    EXPECT_TRUE(shows(expected)) << display->LastCompleteScreen();

    // A section written and loaded while the display runs.
    const std::string later = Service->Port("ttyD");
    WriteFile(Service->Paths().Config,
              ReadFile(Service->Paths().Config) + "\n" + UDPPortSection(later, "127.0.0.3", 1));
    Service->Process().Signal(SIGHUP);
    ASSERT_TRUE(Service->WaitForLine("Device \"" + later + "\" started"));
    expected.push_back(Row("unknown", "ok", later, "", "eth: 127.0.0.3", "RS-485"));
    EXPECT_TRUE(shows(expected)) << display->LastCompleteScreen();

    display->Signal(SIGTERM);
    EXPECT_EQ(display->Wait(), 0);
}

TEST_F(CliStatusTest, ShowsTheNewSpeedAfterAConfigurationWrite)
{
    // Runs through the service's own switches, so the write reaches the converter behind Ready.
    const TCommandResult result = Service->Run({"-c", Ready, "write", "rs232speed=57600"});
    EXPECT_EQ(result.Output, "Data successfuly written\n");
    EXPECT_EQ(result.Status, 0);
    auto display = StartDisplay();
    EXPECT_TRUE(display->WaitForScreen([&](const std::string& aScreen) {
        const auto rows = ScreenRows(aScreen);
        // The display shows the speed the converter now holds, with the other settings kept.
        return !rows.empty() && rows[0] == Row("ready", "ok", Ready, "12345678", "eth: 127.0.0.2",
                                               "RS-232 (57600, odd, 2, rts/cts, 1024, 50ms, 0D, 0A)");
    })) << display->LastCompleteScreen();
    display->Signal(SIGINT);
    EXPECT_EQ(display->Wait(), 0);
}

TEST_F(CliStatusTest, RefusesAUserWithoutAccessToTheStatusBlocks)
{
    const TCommandResult result = Service->Run({"-s"}, 30s, BecomeNobody);
    // As nobody, the first port's status block cannot be read, so the display ends with status 1
    // before it shows a screen.
    EXPECT_EQ(result.Output, "\"" + Ready + "\": cannot read port status (Permission denied)\n");
    EXPECT_EQ(result.Status, 1);
}

TEST_F(CliStatusTest, AnUnreadOutputNeverHoldsTheService)
{
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    ::fcntl(output[1], F_SETPIPE_SZ, 4096);
    std::vector<std::string> arguments = {RD6DPath(), "-s"};
    const std::vector<std::string> switches = Service->Switches();
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    TChildOptions options;
    options.OutputDescriptor = output[1];
    TChildProcess display(arguments, options);
    ::close(output[1]);
    // Long enough for the pipe to fill and the display to block in a write.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(display.Running());

    // The blocks stay free: a reader copies them, and the relay goes on publishing.
    TRD6Item item;
    item.RD6Settings.VCP = Ready;
    ASSERT_TRUE(item.InitializeSharedMemory());
    TRD6StatusSnapshot status;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(item.CopyStatus(status));
        std::this_thread::sleep_for(10ms);
    }
    const int port = OpenPort(Ready);
    bool opened = false;
    // Up to 200 polls of 10 ms, 2 s in all, for the relay to publish that a user has the port
    // open.
    for (int i = 0; i < 200 && !opened; ++i) {
        std::this_thread::sleep_for(10ms);
        opened = item.CopyStatus(status) && status.VCPOpenByUser != 0;
    }
    EXPECT_TRUE(opened);
    ::close(port);
    item.FinalizeSharedMemory();

    EXPECT_EQ(Service->Stop(), 0);
    display.Signal(SIGTERM);
    // Given SIGTERM while blocked, the display must still end with status 0.
    EXPECT_EQ(display.Wait(10s), 0);
    ::close(output[0]);
}

TEST_F(CliStatusTest, EndsWhenTheReaderLeaves)
{
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    std::vector<std::string> arguments = {RD6DPath(), "-s"};
    const std::vector<std::string> switches = Service->Switches();
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    TChildOptions options;
    options.OutputDescriptor = output[1];
    TChildProcess display(arguments, options);
    ::close(output[1]);
    // As `rd6d -s | head -c 200` does.
    std::string head;
    while (head.size() < 200) {
        char buffer[200];
        // Asks only for what is missing, so exactly 200 bytes are taken. An end of file or an
        // error fails the test.
        const ssize_t got = ::read(output[0], buffer, 200 - head.size());
        ASSERT_GT(got, 0);
        head.append(buffer, static_cast<size_t>(got));
    }
    ::close(output[0]);
    EXPECT_TRUE(head.starts_with(CScreenPrefix));
    // With no reader left, the display ends with status 1, and the service keeps serving the port.
    EXPECT_EQ(display.Wait(10s), 1);
    EXPECT_TRUE(PortServed(Ready));
}

} // namespace
} // namespace rd6test
