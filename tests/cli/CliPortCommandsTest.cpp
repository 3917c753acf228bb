// -a, -d, -l and -r of the real rd6d against a running `rd6d -p`: the file changes, the service
// reloads on SIGHUP and serves the new ports; bad input changes nothing.
#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace rd6test {
namespace {

class CliPortCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Ports, status blocks and a namespace of its own all need root, so other users skip.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: ports, status blocks and a network namespace";
        std::string why;
        ASSERT_TRUE(EnterOwnNamespaces(why)) << why;
    }
};

// Every user's -l, -s and the configurator read the file: -a and -d write it 0644 whatever
// the umask of the one who ran them, and whatever mode an older write left.
TEST_F(CliPortCommandsTest, WritesTheFileReadableByAllWhateverTheUmask)
{
    TRunningService service;
    const std::string& config = service.Paths().Config;
    // Passed to Run for the child. A umask of 077 would make a newly created file 0600.
    const auto strictUmask = [] { ::umask(077); };
    // Keeps the permission bits along with the setuid, setgid and sticky bits. If stat fails it
    // returns 0, so a missing file fails the 0644 checks too.
    const auto mode = [&config] {
        struct stat status{};
        return ::stat(config.c_str(), &status) == 0 ? status.st_mode & 07777 : 0u;
    };
    TCommandResult result = service.Run({"-a", service.Port("ttyS1"), "232", "usb", "12345678"}, 30s, strictUmask);
    EXPECT_EQ(result.Output, "SIGHUP sent\n");
    EXPECT_EQ(mode(), 0644u);
    // Simulates a file left 0600 by an earlier write. The -d below must widen it back to 0644.
    ASSERT_EQ(::chmod(config.c_str(), 0600), 0);
    result = service.Run({"-d", service.Port("ttyS1")}, 30s, strictUmask);
    EXPECT_EQ(result.Output, "SIGHUP sent\n");
    EXPECT_EQ(mode(), 0644u);
    EXPECT_EQ(service.Stop(), 0);
}

TEST_F(CliPortCommandsTest, AddsListsDeletesAndReloadsARunningService)
{
    TControlledEmulator emulator({"--udp", "12345678:127.0.0.2:РД-6 r1.004 12345678", "--tunnel",
                                  "12345678:127.0.0.2", "--no-broadcast"});
    TRunningService service;
    const std::string usbPort = service.Port("ttyUSB");
    const std::string ethPort = service.Port("ttyETH");

    TCommandResult result = service.Run({"-a", usbPort, "232", "usb", "12345678"});
    EXPECT_EQ(result.Output, "SIGHUP sent\n");
    EXPECT_EQ(result.Status, 0);
    // The "SIGHUP sent" reply only says the signal went out, so the test waits for the service's
    // own log line before it goes on.
    EXPECT_TRUE(service.WaitForLine("Device \"" + usbPort + "\" started"));

    result = service.Run({"--add", ethPort, "485", "ethernet", "127.0.0.2"});
    EXPECT_EQ(result.Output, "SIGHUP sent\n");
    EXPECT_EQ(result.Status, 0);
    EXPECT_TRUE(service.WaitForLine("Device \"" + ethPort + "\" started"));
    EXPECT_TRUE(PortServed(ethPort));
    EXPECT_TRUE(WaitForInfoConnected(ethPort));
    // Sections are separated by one blank line. The line index is 0 for 232 and 1 for 485.
    EXPECT_EQ(ReadFile(service.Paths().Config),
              USBPortSection(usbPort, "12345678", 0) + "\n" + UDPPortSection(ethPort, "127.0.0.2", 1));

    result = service.Run({"-l"});
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Output, "Devices found in config file (" + service.Paths().Config + "):\n" + usbPort +
                                 " <-> RS-232 @ [USB] 12345678\n" + ethPort + " <-> RS-485 @ [Ethernet] 127.0.0.2\n");

    // The same converter line again, under any path: refused, nothing changes.
    const std::string before = ReadFile(service.Paths().Config);
    // Duplicates are judged by interface, converter and line, not by the port path.
    result = service.Run({"-a", service.Port("ttyX"), "232", "usb", "12345678"});
    EXPECT_EQ(result.Output, "\"usb:12345678 232\": device with such parameters already present\n");
    EXPECT_EQ(result.Status, 1);
    result = service.Run({"-a", service.Port("ttyY"), "485", "ethernet", "127.0.0.2"});
    EXPECT_EQ(result.Output, "\"ethernet:127.0.0.2 485\": device with such parameters already present\n");
    EXPECT_EQ(ReadFile(service.Paths().Config), before);
    // The converter's other line is another port.
    result = service.Run({"-a", service.Port("ttyUSB485"), "485", "usb", "12345678"});
    EXPECT_EQ(result.Output, "SIGHUP sent\n");
    EXPECT_TRUE(service.WaitForLine("Device \"" + service.Port("ttyUSB485") + "\" started"));

    // The configurator sends the tech number of an Ethernet port too: it is no USB port.
    const std::string socketPort = service.Port("ttySOCK");
    EXPECT_EQ(Request(service.Paths().Socket, "{\"command\":\"add\",\"vcp\":\"" + socketPort +
                                                  "\",\"rd6interface\":0,\"interface\":3,"
                                                  "\"technumber\":\"87654321\",\"ipaddress\":\"127.0.0.2\"}"),
              "{\"result\":\"success\"}");
    result = service.Run({"-a", service.Port("ttyUSB2"), "232", "usb", "87654321"});
    EXPECT_EQ(result.Output, "SIGHUP sent\n");
    EXPECT_EQ(result.Status, 0);

    result = service.Run({"-d", ethPort});
    EXPECT_EQ(result.Output, "SIGHUP sent\n");
    EXPECT_EQ(result.Status, 0);
    EXPECT_TRUE(service.WaitForLine("Device \"" + ethPort + "\" stopped"));
    // The port is freed right after that line: a reload request is answered once that is done.
    EXPECT_EQ(Request(service.Paths().Socket, R"({"command":"reload"})"), R"({"result":"success"})");
    EXPECT_TRUE(service.WaitForLine("Reloading config..."));  // this request's, not the -r's below
    EXPECT_EQ(ReadFile(service.Paths().Config).find(ethPort), std::string::npos);
    EXPECT_FALSE(PathExists(ethPort));

    result = service.Run({"-r"});
    EXPECT_EQ(result.Output, "SIGHUP sent\n");
    EXPECT_EQ(result.Status, 0);
    EXPECT_TRUE(service.WaitForLine("Reloading config..."));
    EXPECT_EQ(service.Stop(), 0);
}

TEST_F(CliPortCommandsTest, RefusesAnUnprivilegedUserAndChangesNothing)
{
    TRunningService service;
    // The edit lock exists already, as after any earlier change.
    ASSERT_EQ(service.Run({"-a", service.Port("ttyS1"), "232", "usb", "12345678"}).Status, 0);
    ASSERT_TRUE(service.WaitForLine("Device \"" + service.Port("ttyS1") + "\" started"));
    const std::string before = ReadFile(service.Paths().Config);
    // Records how many log lines there are now, so that only lines logged after the unprivileged
    // commands are scanned.
    const size_t linesBefore = service.Process().Lines().size();
    const TCommandResult result =
        service.Run({"-a", service.Port("ttyS2"), "232", "usb", "87654321"}, 30s, BecomeNobody);
    EXPECT_EQ(result.Status, 1);
    EXPECT_NE(result.Output.find("Permission denied"), std::string::npos) << result.Output;
    EXPECT_EQ(ReadFile(service.Paths().Config), before);
    const TCommandResult deletion = service.Run({"-d", service.Port("ttyS1")}, 30s, BecomeNobody);
    EXPECT_EQ(deletion.Status, 1);
    EXPECT_EQ(ReadFile(service.Paths().Config), before);
    // No reload was asked for.
    service.Process().Drain(500ms);
    const std::vector<std::string>& lines = service.Process().Lines();
    for (size_t i = linesBefore; i < lines.size(); ++i)
        EXPECT_NE(lines[i], "Reloading config...");
}

TEST_F(CliPortCommandsTest, SimultaneousAddsBothLand)
{
    TRunningService service;
    // Eight concurrent adds, each with its own port and converter (e.g. i = 3 gives ttyS3 and
    // 10000003). Any lost update would leave a section missing from the file.
    std::vector<TCommandResult> results(8);
    std::vector<std::thread> clients;
    for (size_t i = 0; i < results.size(); ++i) {
        clients.emplace_back([&, i] {
            results[i] = service.Run({"-a", service.Port("ttyS" + std::to_string(i)), "232", "usb",
                                      "1000000" + std::to_string(i)});
        });
    }
    for (std::thread& client : clients)
        client.join();
    const std::string config = ReadFile(service.Paths().Config);
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].Status, 0) << results[i].Output;
        EXPECT_NE(config.find(USBPortSection(service.Port("ttyS" + std::to_string(i)), "1000000" + std::to_string(i), 0)),
                  std::string::npos);
    }
    // And two adds of one converter line: exactly one lands.
    std::vector<TCommandResult> twins(2);
    std::thread first([&] { twins[0] = service.Run({"-a", service.Port("twinA"), "485", "usb", "22223333"}); });
    std::thread second([&] { twins[1] = service.Run({"-a", service.Port("twinB"), "485", "usb", "22223333"}); });
    first.join();
    second.join();
    // One add exits 0 and the other 1, since the second add of the same USB line is a duplicate.
    EXPECT_EQ(twins[0].Status + twins[1].Status, 1);
    const std::string after = ReadFile(service.Paths().Config);
    // Two booleans that differ: exactly one twin's port is in the file.
    EXPECT_NE(after.find("twinA") == std::string::npos, after.find("twinB") == std::string::npos);
}

TEST_F(CliPortCommandsTest, ChangesTheFileWithoutAService)
{
    TScratchDirectory directory;
    // The pid file is in an empty scratch directory, so no service can be found.
    const std::vector<std::string> switches = {"--configfile", directory / "rd6d.conf", "--pidfile",
                                               directory / "rd6d.pid"};
    const auto run = [&](std::vector<std::string> aArguments) {
        aArguments.insert(aArguments.end(), switches.begin(), switches.end());
        return RunRD6D(aArguments);
    };
    TCommandResult result = run({"-a", directory / "ttyS1", "232", "ethernet", "127.0.0.2"});
    // With no PID the file is still changed and the status stays 0. Only -r, which has nothing
    // else to do, fails below with status 1.
    EXPECT_EQ(result.Output, "Cannot get rd6d PID\n");
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(ReadFile(directory / "rd6d.conf"), UDPPortSection(directory / "ttyS1", "127.0.0.2", 0));
    result = run({"-d", directory / "ttyS1"});
    EXPECT_EQ(result.Output, "Cannot get rd6d PID\n");
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(ReadFile(directory / "rd6d.conf"), "");
    result = run({"-r"});
    EXPECT_EQ(result.Output, "rd6d not running!\n");
    EXPECT_EQ(result.Status, 1);
}

} // namespace
} // namespace rd6test
