// The real rd6d's command line without a service: each argument list gives exactly its
// output and exit status and leaves the configuration file byte for byte as it was.
#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace rd6test {
namespace {

// Printed with status 0 for no arguments, "-h", "--help" (whatever follows it) and "-e -h"; as the
// first argument a help switch must match exactly, since "-H" alone is refused.
const std::string CGeneralHelp =
    "Available commands:\n"
    "run as application: -p or --application\n"
    "discover devices: -i or --discover\n"
    "add device: -a or --add\n"
    "delete device: -d or --delete\n"
    "list devices: -l or --list\n"
    "show current status: -s or --status\n"
    "configure device: -c or --configure\n"
    "reload config: -r or reload\n"
    "config file path: --configfile <path>\n"
    "pid file path: --pidfile <path>\n"
    "socket file path: --socketfile <path>\n"
    "see additional help for each command with -h or --help\n";
// The status-1 answer for any unknown first switch, including a wrong letter case ("-H", "--List",
// "-I") and a path switch placed before the command ("--configfile <path> -l").
const std::string CRunModeNotSet = "Run mode not set (use -e/--daemon or -p/--application)!\n";
// Given with status 1 when "-i" gets any argument count other than one, and with status 0 when a
// help switch follows it, matched here without regard to case ("--HELP").
const std::string CDiscoveryHelp =
    "Discover devices, reachable from this computer\n"
    "usage: -i <exchange interface (usb/ethernet)>\n"
    "example: -i usb\n"
    "example: -i ethernet\n";
// Shown with status 1 when "-a" gets fewer than four arguments, and with status 0 when a help
// switch follows four valid ones.
const std::string CAddHelp =
    "Add new local port and connect it to remote RD6\n"
    "usage: -a <local device> <remote interface (232/485)> <exchange interface (usb/ethernet)> "
    "<exchange parameter (technumber/ip)>\n"
    "example: -a /home/ttyS1 232 usb 10123452\n"
    "example: -a /dev/ttyS2 485 ethernet 192.168.1.240\n";
// Status 1 for a missing, unknown or upper-case action, for anything after "read" and for "write"
// with no pairs; status 0 when "-H" follows, so help after a command ignores case.
const std::string CConfigureHelp =
    "Read or wrtite configuration of remote RD6\n"
    "usage: -c <local device> <action (read/write)> <param1=value1> ... <paramN=valueN>\n"
    "example: -c /dev/ttyS1 read\n"
    "example: -c /dev/ttyS1 write rs232speed=9600 rs232parity=none\n";

// With the port rules' reason when they give one (the path switches give none).
std::string InvalidPath(const std::string& aPath, const std::string& aReason = "")
{
    // E.g. InvalidPath("ttyS2", CNotAbsolute) gives "\"ttyS2\": invalid path (/<dir>/.../<name>):
    // not an absolute path\n"; with no reason the text ends right after the closing parenthesis.
    return "\"" + aPath + "\": invalid path (/<dir>/.../<name>)" + (aReason.empty() ? "" : ": " + aReason) + "\n";
}

const std::string CNotAbsolute = "not an absolute path";

class CliArgumentsTest : public ::testing::Test {
protected:
    // Giving a directory to uid 65534 with chown needs effective root; without it every test here
    // is skipped, not failed.
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: port directories are root's";
        Config = Directory / "rd6d.conf";
        Port = Directory / "ttyS1";
        // The configuration starts with one USB port, ttyS1 with tech number 12345678, so "-c" and
        // "-d" cases have a known device to find.
        WriteFile(Config, USBPortSection(Port, "12345678", 0));
        ASSERT_EQ(::mkdir((Directory / "open").c_str(), 0777), 0);
        // mkdir's mode is reduced by the umask, so chmod sets 0777 exactly; the port rules must
        // see a directory others can write to.
        ASSERT_EQ(::chmod((Directory / "open").c_str(), 0777), 0);
        ASSERT_EQ(::mkdir((Directory / "nobody").c_str(), 0755), 0);
        ASSERT_EQ(::chown((Directory / "nobody").c_str(), 65534, 65534), 0);
        // A plain file and a dangling symlink are both refused as port paths, and the expected
        // text carries no reason for either.
        WriteFile(Directory / "file", "x");
        ASSERT_EQ(::symlink("/nonexistent", (Directory / "dangling").c_str()), 0);
    }

    struct TCase {
        std::vector<std::string> Arguments;
        std::string Output;
        int Status;
        // False when the case tests the switches themselves or needs an exact argument count, for
        // example help lists that would grow past the count they expect.
        bool WithSwitches = true;  // --configfile and --pidfile of the scratch directory appended
    };

    // Each argument list gives its output and status, writes nothing to standard error and
    // changes neither the configuration file nor the port directory.
    void ExpectEach(const std::vector<TCase>& aCases)
    {
        for (const TCase& c : aCases) {
            std::vector<std::string> arguments = c.Arguments;
            // The switches go after the command's own arguments, so they count toward its argument
            // total: "-i usb" becomes six arguments and gets the discovery help with status 1.
            if (c.WithSwitches)
                arguments.insert(arguments.end(), {"--configfile", Config, "--pidfile", Directory / "rd6d.pid"});
            // Snapshot taken before each run, so a case that rewrites the file fails even when its
            // output is right.
            const std::string before = ReadFile(Config);
            const TCommandResult result = RunRD6D(arguments);
            // Only the first two arguments label a failing case, enough to tell the table rows
            // apart.
            const std::string name =
                arguments.empty() ? "(none)" : arguments[0] + " " + (arguments.size() > 1 ? arguments[1] : "");
            EXPECT_EQ(result.Output, c.Output) << name;
            EXPECT_EQ(result.Status, c.Status) << name;
            EXPECT_EQ(result.Errors, "") << name;
            EXPECT_EQ(ReadFile(Config), before) << name;
            // Every "-a" case aims at ttyS2, so a port created by a refused add shows up here.
            EXPECT_FALSE(PathExists(Directory / "ttyS2")) << name;
        }
    }

    TScratchDirectory Directory;
    std::string Config;
    std::string Port;
};

// The tables are split by command, so each test's run of programs stays short under a sanitizer
// and a loaded machine.
TEST_F(CliArgumentsTest, HelpSwitchesAndDiscoveryArguments)
{
    // Path-switch rows: a missing value is judged as the empty path, while a relative path or one
    // starting with ":" is refused with no reason given.
    ExpectEach({
        {{}, CGeneralHelp, 0, false},
        {{"-h"}, CGeneralHelp, 0, false},
        {{"--help", "-x"}, CGeneralHelp, 0, false},
        {{"-H"}, CRunModeNotSet, 1, false},
        {{"-x"}, CRunModeNotSet, 1},
        {{"--List"}, CRunModeNotSet, 1},
        {{"--configfile", Config, "-l"}, CRunModeNotSet, 1, false},
        {{"-l", "--configfile"}, InvalidPath(""), 1, false},
        {{"-l", "--configfile", "rd6d.conf"}, InvalidPath("rd6d.conf"), 1, false},
        {{"-l", "--configfile", ":/F"}, InvalidPath(":/F"), 1, false},
        // A path switch beside a help switch shows its own help first.
        {{"-l", "--configfile", "/F", "--pidfile", "-h"},
         "Set config file path\nusage: --configfile <path>\nexample: --configfile /usr/etc/rd6d.conf\n", 0, false},
        {{"-p", "-h"}, "Run as application:\nusage: -p\nexample: -p\n", 0, false},
        {{"-e", "-h"}, CGeneralHelp, 0, false},
        {{"-i", "USB"}, "\"USB\": invalid exchange interface (usb or ethernet)\n", 1, false},
        {{"-i", "serial"}, "\"serial\": invalid exchange interface (usb or ethernet)\n", 1, false},
        {{"-I", "usb"}, CRunModeNotSet, 1, false},
        {{"-i", "usb", "extra"}, CDiscoveryHelp, 1, false},
        {{"-i", "usb"}, CDiscoveryHelp, 1},  // the switches count as arguments
        {{"-i", "usb", "--HELP"}, CDiscoveryHelp, 0, false},
    });
}

// Tech numbers must be exactly eight ASCII digits; 7 or 9 digits, a letter, a trailing newline or
// other scripts' digits are all refused, as are IPv4 parts with leading zeros, fewer than four
// parts, a part over 255 or a leading blank.
TEST_F(CliArgumentsTest, AddRefusesEachBadArgument)
{
    const std::string port2 = Directory / "ttyS2";
    const std::string technumber = "\": invalid technumber (8 digits)\n";
    const std::string ipAddress = "\": invalid IPv4 address (xxx.xxx.xxx.xxx)\n";
    ExpectEach({
        {{"-a", "ttyS2", "232", "usb", "12345678"}, InvalidPath("ttyS2", CNotAbsolute), 1},
        {{"-a", Directory / "../x", "232", "usb", "12345678"}, InvalidPath(Directory / "../x", "empty, \".\" or \"..\" component in the path"), 1},
        {{"-a", Directory / "tty[1", "232", "usb", "12345678"}, InvalidPath(Directory / "tty[1", "\"[\" or \"]\" in the path"), 1},
        {{"-a", port2 + " ", "232", "usb", "12345678"}, InvalidPath(port2 + " ", "blank at the start or end of the path"), 1},
        {{"-a", port2 + "\x07", "232", "usb", "12345678"}, InvalidPath(port2 + "\x07", "control character in the path"), 1},
        {{"-a", Directory / "open/ttyS2", "232", "usb", "12345678"}, 
         InvalidPath(Directory / "open/ttyS2", "directory " + (Directory / "open") + " is writable by others than root"), 1},
        {{"-a", Directory / "nobody/ttyS2", "232", "usb", "12345678"}, 
         InvalidPath(Directory / "nobody/ttyS2", "directory " + (Directory / "nobody") + " is not owned by root"), 1},
        {{"-a", Directory / "file", "232", "usb", "12345678"}, InvalidPath(Directory / "file"), 1},
        {{"-a", Directory / "dangling", "232", "usb", "12345678"}, InvalidPath(Directory / "dangling"), 1},
        {{"-a", port2, "999", "usb", "12345678"}, "\"999\": invalid remote interface (232 or 485)\n", 1},
        {{"-a", port2, "232", "usb", "1234567"}, "\"1234567" + technumber, 1},
        {{"-a", port2, "232", "usb", "123456789"}, "\"123456789" + technumber, 1},
        {{"-a", port2, "232", "usb", "1234567a"}, "\"1234567a" + technumber, 1},
        {{"-a", port2, "232", "usb", "12345678\n"}, "\"12345678\n" + technumber, 1},
        {{"-a", port2, "232", "usb", "١٢٣٤٥٦٧٨"}, "\"١٢٣٤٥٦٧٨" + technumber, 1},
        {{"-a", port2, "232", "ethernet", "192.168.000.1"}, "\"192.168.000.1" + ipAddress, 1},
        {{"-a", port2, "232", "ethernet", "1.2.3"}, "\"1.2.3" + ipAddress, 1},
        {{"-a", port2, "232", "ethernet", "1.2.3.256"}, "\"1.2.3.256" + ipAddress, 1},
        {{"-a", port2, "232", "ethernet", " 1.2.3.4"}, "\" 1.2.3.4" + ipAddress, 1},
        {{"-a", port2, "232", "Ethernet", "1.2.3.4"}, "\"Ethernet\": invalid exchange interface (usb or ethernet)\n", 1},
        {{"-a", port2, "232", "usb"}, CAddHelp, 1, false},
        {{"-a", port2, "232", "usb", "87654321", "-h"}, CAddHelp, 0, false},
    });
}

// With no daemon running, "-r" and "-s" report it with status 1, and "-d" or "-c" on a port
// missing from the configuration says "device not found".
TEST_F(CliArgumentsTest, DeleteConfigureReloadAndStatus)
{
    ExpectEach({
        {{"-d", Directory / "ttyS9"}, "\"" + (Directory / "ttyS9") + "\": device not found\n", 1},
        {{"-d", "ttyS1"}, InvalidPath("ttyS1", CNotAbsolute), 1},
        {{"-d"}, "Delete local port and disconnect it from remote RD6\nusage: -d <local device>\n"
                 "example: -d /dev/ttyS2\n", 1, false},
        {{"-c", Directory / "ttyS9", "read"}, "\"" + (Directory / "ttyS9") + "\": device not found\n", 1},
        {{"-c", Port}, CConfigureHelp, 1},
        {{"-c", Port, "foo"}, CConfigureHelp, 1},
        {{"-c", Port, "READ"}, CConfigureHelp, 1},
        {{"-c", Port, "read", "extra"}, CConfigureHelp, 1},
        {{"-c", Port, "write"}, CConfigureHelp, 1},
        {{"-c", Port, "read", "-H"}, CConfigureHelp, 0, false},
        {{"-r"}, "rd6d not running!\n", 1},
        {{"-s"}, "rd6d not running!\n", 1},
        {{"-s", "-h"}, "View devices current status\nusage: -s\nexample: -s\n", 0, false},
        {{"-l", "-h"}, "List devices from config file\nusage: -l\nexample: -l\n", 0, false},
        {{"-r", "--help"}, "Reload devices\nusage: -r\nexample: -r\n", 0, false},
    });
}

TEST_F(CliArgumentsTest, ListsTheConfiguredPorts)
{
    // Three sections: a USB port at 0, a UDP port at 1 and one whose Interface and RD6Interface
    // values the listing cannot name, which shows as "--- @ ---".
    WriteFile(Config, USBPortSection(Port, "12345678", 0) + UDPPortSection(Directory / "ttyS2", "127.0.0.2", 1) +
                          "[" + (Directory / "ttyS3") + "]\nInterface=com\nRD6Interface=5\n");
    // Here "--configfile" follows the command, the accepted order, unlike the refused row that
    // puts it first.
    const TCommandResult result = RunRD6D({"-l", "--configfile", Config});
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Output, "Devices found in config file (" + Config + "):\n" + Port +
                                 " <-> RS-232 @ [USB] 12345678\n" + (Directory / "ttyS2") +
                                 " <-> RS-485 @ [Ethernet] 127.0.0.2\n" + (Directory / "ttyS3") + " <-> --- @ ---\n");
    // The "--configfile:<path>" form is accepted too; a configuration file that does not exist
    // lists no devices and still exits 0.
    const TCommandResult missing = RunRD6D({"-l", "--configfile:" + (Directory / "none.conf")});
    EXPECT_EQ(missing.Status, 0);
    EXPECT_EQ(missing.Output, "Devices found in config file (" + (Directory / "none.conf") + "):\n");
}

} // namespace
} // namespace rd6test
