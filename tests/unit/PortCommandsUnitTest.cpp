/*
 * Tests the port commands. CheckedAddRecord turns the arguments of -a into a TRD6Settings record,
 * or throws ECommandLineMessage with status 1. ExecuteCommandLine runs -a, -l, -d and -r against a
 * configuration file in the fixture's port directory. Run appends --configfile and a --pidfile
 * naming a file that is never created, so each command runs without a service; its standard output
 * is captured. FormatListLine builds the line -l prints for each port.
 */
#include "PortCommandsUnit.h"

#include "IniFilesUnit.h"

#include "../support/PortDirectoryTest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A root-owned 0755 port directory, as /dev/rd6 is, and a configuration file beside it.
class PortCommandsTest : public TPortDirectoryTest {
protected:
    // The message CheckedAddRecord raises for the arguments against aConfigText; "" when none.
    std::string AddRefusal(const std::vector<std::string>& aArguments, const std::string& aConfigText = "")
    {
        // The duplicate check compares against the sections of aConfigText; an empty text has
        // none.
        TMemIniFile iniFile;
        iniFile.SetText(aConfigText);
        try {
            CheckedAddRecord(TCommandLine(aArguments), iniFile);
        } catch (const ECommandLineMessage& message) {
            // Every refusal carries exit status 1; an empty result means the record was accepted.
            EXPECT_EQ(message.Status(), 1);
            return message.what();
        }
        return {};
    }

    // Runs the command line in this process: exit status and standard output.
    std::pair<int, std::string> Run(std::vector<std::string> aArguments)
    {
        aArguments.insert(aArguments.end(), {"--configfile", Config, "--pidfile", Base + "/no.pid"});
        TServicePaths paths;
        ::testing::internal::CaptureStdout();
        // A missing status becomes -1, which no test expects.
        const std::optional<int> status = ExecuteCommandLine(aArguments, paths);
        return {status.value_or(-1), ::testing::internal::GetCapturedStdout()};
    }

};

TEST_F(PortCommandsTest, BuildsTheRecordOfEachKind)
{
    TMemIniFile empty;
    // "485" gives RD6Interface 1, and "usb" takes the fifth argument as the tech number, leaving
    // the address empty and the UDP port 0.
    const TRD6Settings usb = CheckedAddRecord(TCommandLine({"-a", Port("ttyS1"), "485", "usb", "12345678"}), empty);
    EXPECT_EQ(usb.VCP, Port("ttyS1"));
    EXPECT_EQ(usb.RD6Interface, 1);
    EXPECT_EQ(usb.ExchangeInterface.FInterface, CExchangeInterfaceUSB);
    EXPECT_EQ(usb.ExchangeInterface.FTechNumber, "12345678");
    EXPECT_EQ(usb.ExchangeInterface.FIPAddress, "");
    EXPECT_EQ(usb.ExchangeInterface.FUDPPort, 0);

    const TRD6Settings ethernet =
        CheckedAddRecord(TCommandLine({"-a", Port("ttyS2"), "232", "ethernet", "192.168.1.240", "extra"}), empty);
    EXPECT_EQ(ethernet.RD6Interface, 0);
    EXPECT_EQ(ethernet.ExchangeInterface.FInterface, CExchangeInterfaceEthernetUDP);
    EXPECT_EQ(ethernet.ExchangeInterface.FIPAddress, "192.168.1.240");
    EXPECT_EQ(ethernet.ExchangeInterface.FTechNumber, "");
    EXPECT_EQ(ethernet.ExchangeInterface.FUDPPort, 0);
}

// The arguments become a record in order, the path first; the rest is the port rules' (their
// own table tests them), so one refusal of each kind shows they are used.
TEST_F(PortCommandsTest, RefusesBadArgumentsInTheirOrder)
{
    std::ofstream(Port("file")) << "x";
    const std::string good = Port("ttyS1");
    const auto invalidPath = [](const std::string& aPath, const std::string& aReason) {
        return "\"" + aPath + "\": invalid path (/<dir>/.../<name>)" + (aReason.empty() ? "" : ": " + aReason);
    };
    struct TCase {
        std::vector<std::string> Arguments;
        std::string Message;
    };
    // Nothing is trimmed: "232 " and "12345678\n" are refused as they stand.
    const TCase cases[] = {
        {{"-a", "ttyS1", "232", "usb", "12345678"}, invalidPath("ttyS1", "not an absolute path")},
        {{"-a", Port("none/ttyS1"), "232", "usb", "12345678"},
         invalidPath(Port("none/ttyS1"), "directory " + Port("none") + " does not exist")},
        {{"-a", Port("file"), "232", "usb", "12345678"}, invalidPath(Port("file"), "")},
        {{"-a", "rel", "999", "USB", "1"}, invalidPath("rel", "not an absolute path")},  // the first failure wins
        {{"-a", good, "999", "USB", "1"}, "\"999\": invalid remote interface (232 or 485)"},
        {{"-a", good, "232 ", "usb", "12345678"}, "\"232 \": invalid remote interface (232 or 485)"},
        {{"-a", good, "232", "USB", "1"}, "\"USB\": invalid exchange interface (usb or ethernet)"},
        {{"-a", good, "232", "usb", "1234567"}, "\"1234567\": invalid technumber (8 digits)"},
        {{"-a", good, "232", "usb", "12345678\n"}, "\"12345678\n\": invalid technumber (8 digits)"},
        {{"-a", good, "485", "ethernet", "192.168.000.1"}, "\"192.168.000.1\": invalid IPv4 address (xxx.xxx.xxx.xxx)"},
        {{"-a", good, "485", "ethernet", "12345678"}, "\"12345678\": invalid IPv4 address (xxx.xxx.xxx.xxx)"},
    };
    // The path streamed after a failure identifies the row.
    for (const TCase& c : cases)
        EXPECT_EQ(AddRefusal(c.Arguments), c.Message) << c.Arguments[1];
    const std::string usbSection = "[" + Port("usb") + "]\nInterface=usb\nTechNumber=12345678\nIPAddress=\n"
                                   "UDPPort=0\nRD6Interface=0\n";
    // A new path with that same usb:12345678 on 232 counts as a duplicate.
    EXPECT_EQ(AddRefusal({"-a", Port("new"), "232", "usb", "12345678"}, usbSection),
              "\"usb:12345678 232\": device with such parameters already present");
    // The port itself added again is no duplicate of itself.
    EXPECT_EQ(AddRefusal({"-a", Port("usb"), "232", "usb", "12345678"}, usbSection), "");
}

TEST_F(PortCommandsTest, AddsListsAndDeletesWithoutAService)
{
    // Adding succeeds with status 0 even without a service. The output reports that no rd6d PID
    // was found, and the file gets one section with mode 0644.
    auto [status, output] = Run({"-a", Port("ttyS1"), "232", "usb", "12345678"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "Cannot get rd6d PID\n");
    EXPECT_EQ(ConfigText(), "[" + Port("ttyS1") +
                                "]\nInterface=usb\nTechNumber=12345678\nIPAddress=\nUDPPort=0\nRD6Interface=0\n");
    struct stat file{};
    ASSERT_EQ(::stat(Config.c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 07777, 0644u);

    std::tie(status, output) = Run({"-a", Port("ttyS2"), "485", "ethernet", "127.0.0.2"});
    EXPECT_EQ(status, 0);
    std::tie(status, output) = Run({"-l"});
    EXPECT_EQ(status, 0);
    // Ports are listed in file order, with the line and the link spelled out.
    EXPECT_EQ(output, "Devices found in config file (" + Config + "):\n" + Port("ttyS1") +
                          " <-> RS-232 @ [USB] 12345678\n" + Port("ttyS2") + " <-> RS-485 @ [Ethernet] 127.0.0.2\n");

    const std::string before = ConfigText();
    // Deletion matches the path case for case, so TTYS1 is not found: status 1, and the file is
    // unchanged.
    std::tie(status, output) = Run({"-d", Port("TTYS1")});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(output, "\"" + Port("TTYS1") + "\": device not found\n");
    EXPECT_EQ(ConfigText(), before);
    std::tie(status, output) = Run({"-d", "relative"});
    EXPECT_EQ(output, "\"relative\": invalid path (/<dir>/.../<name>): not an absolute path\n");
    EXPECT_EQ(status, 1);

    // Deleting the existing port removes only its section and again reports that no service PID
    // was found.
    std::tie(status, output) = Run({"-d", Port("ttyS1")});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "Cannot get rd6d PID\n");
    EXPECT_EQ(ConfigText().find("ttyS1"), std::string::npos);
    EXPECT_NE(ConfigText().find("ttyS2"), std::string::npos);

    // Reload without a running service exits with status 1.
    std::tie(status, output) = Run({"-r"});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(output, "rd6d not running!\n");
}

TEST_F(PortCommandsTest, ListsAMissingFileAsItsHeaderAlone)
{
    // A missing configuration file lists as its header alone and is not created.
    const auto [status, output] = Run({"-l"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "Devices found in config file (" + Config + "):\n");
    EXPECT_FALSE(std::filesystem::exists(Config));
}

TEST(PortListLineTest, NamesTheLineAndTheLink)
{
    TRD6Settings port;
    port.VCP = "/dev/rd6/ttyS0";
    port.ExchangeInterface.FInterface = CExchangeInterfaceUSB;
    port.ExchangeInterface.FTechNumber = "10123452";
    // With RD6Interface left at its default, the line reads RS-232.
    EXPECT_EQ(FormatListLine(port), "/dev/rd6/ttyS0 <-> RS-232 @ [USB] 10123452");
    port.RD6Interface = 7;
    port.ExchangeInterface.FInterface = CExchangeInterfaceCOM;
    // RD6Interface 7 and a COM link each print as ---.
    EXPECT_EQ(FormatListLine(port), "/dev/rd6/ttyS0 <-> --- @ ---");
}

} // namespace
