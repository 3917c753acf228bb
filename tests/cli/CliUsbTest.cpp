// -i usb, -c over USB and -s of a USB port, with the real rd6d run under rd6emu, which puts
// the emulated converters under the real libusb (umockdev) for this test and its children.
#include "CliTestSupport.h"

#include "ExchangeContextUnit.h"
#include "ExchangeUSBLinuxUnit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

namespace rd6test {
namespace {

using rd6emu::EmulatorJournalEntry;

// This key is the converter that the tests configure as a port and expect by name in rd6d's
// output.
const std::string CKey = "12345678";

// "bus:address" as two numbers, whatever the padding.
std::pair<int, int> BusAddress(const std::string& aText)
{
    // Fields that do not parse stay -1. For example, "001:012" gives (1, 12).
    int bus = -1, address = -1;
    std::sscanf(aText.c_str(), "%d:%d", &bus, &address);
    return {bus, address};
}

class CliUsbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: ports and status blocks are root's";
    }

    // Directory supplies the configuration and port paths for tests that run without a service.
    rd6emu::EmulatorControlClient Emulator;
    TScratchDirectory Directory;
};

TEST_F(CliUsbTest, DiscoversConvertersInEnumerationOrder)
{
    // The silent converter has no entry in the expected lines, so `-i usb` must leave out a
    // converter that does not answer.
    Emulator.SetFault("33334444", "silent");
    // This converter's identity carries an escape sequence and a literal backslash-zero. Its entry
    // in lines below is the exact text rd6d must print for it.
    Emulator.Send("id 55556666 РД-6\x1b[2J\\0 r1.005 55556666");
    const TCommandResult result = RunRD6D({"-i", "usb"});
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Errors, "");

    // The order libusb enumerates them in, by bus address.
    std::map<std::pair<int, int>, std::string> keys;
    // Each "device <key> <bus:address>" line maps a bus address to a converter key.
    for (const std::string& line : Emulator.Send("list")) {
        std::istringstream words(line);
        std::string device, key, address;
        if (words >> device >> key >> address && device == "device")
            keys[BusAddress(address)] = key;
    }
    const std::map<std::string, std::string> lines = {
        {CKey, "[12345678] РД-6 (r1.004)"},
        {"55556666", "[55556666] РД-6 [2J (r1.005)"},
    };
    std::string expected = "Found devices:\n";
    {
        // The expected order comes from enumerating through the same library while the context is
        // alive, and each device is matched back to its key by bus address.
        const TExchangeContext context;
        for (const TUSBDeviceRef& device : EnumerateUSBDevices()) {
            // operator[] yields an empty key for a device the emulator did not list. lines has no
            // empty key, so such a device adds nothing.
            const auto line = lines.find(keys[BusAddress(USBDevicePath(device.Get()))]);
            if (line != lines.end())
                expected += line->second + "\n";
        }
    }
    EXPECT_EQ(result.Output, expected);
}

TEST_F(CliUsbTest, ReadsAndWritesTheConfigurationOverUSB)
{
    const std::string config = Directory / "rd6d.conf";
    const std::string port = Directory / "ttyS1";
    WriteFile(config, USBPortSection(port, CKey, 0));
    TCommandResult result = RunRD6D({"-c", port, "read", "--configfile", config});
    EXPECT_EQ(result.Status, 0);
    EXPECT_TRUE(result.Output.starts_with("serialnumber: 12345678\nip:   192.168.1.240\n")) << result.Output;
    // rd6d's read output must contain exactly 25 lines.
    EXPECT_EQ(std::count(result.Output.begin(), result.Output.end(), '\n'), 25);

    // Taking a snapshot first means only the four bytes expected below may differ after the write.
    const std::vector<uint8_t> before = Emulator.ReadMemory(CKey, "I", 0, 128);
    Emulator.ClearJournal(CKey);
    result = RunRD6D({"-c", port, "write", "rs232speed=9600", "--configfile", config});
    EXPECT_EQ(result.Output, "Data successfuly written\n");
    EXPECT_EQ(result.Status, 0);
    std::vector<uint8_t> expected = before;
    // 9600 is 0x2580, stored little-endian as 80 25 00 00 from offset 0x2C.
    expected[0x2C] = 0x80;
    expected[0x2D] = 0x25;
    expected[0x2E] = 0x00;
    expected[0x2F] = 0x00;
    EXPECT_EQ(Emulator.ReadMemory(CKey, "I", 0, 128), expected);

    // The reads, then two 64-byte writes from I:0.
    std::vector<std::pair<uint32_t, size_t>> writes;
    bool readBeforeWrites = false;
    for (const EmulatorJournalEntry& entry : Emulator.Journal(CKey)) {
        if (entry.kind == "read" && writes.empty())
            readBeforeWrites = true;
        if (entry.kind == "write")
            writes.emplace_back(entry.address, entry.count);
    }
    EXPECT_TRUE(readBeforeWrites);
    // The whole 128 bytes are written back as two 64-byte writes, not just the four bytes that
    // changed.
    const std::vector<std::pair<uint32_t, size_t>> blocks = {{0, 64}, {64, 64}};
    EXPECT_EQ(writes, blocks);
}

TEST_F(CliUsbTest, ShowsAnOpenPortDisconnectedWhenItsConverterIsUnplugged)
{
    TRunningService service;
    const std::string port = service.Port("ttyUSB");
    // The port is configured after the start, and SIGHUP makes the running service load it.
    WriteFile(service.Paths().Config, USBPortSection(port, CKey, 0));
    service.Process().Signal(SIGHUP);
    ASSERT_TRUE(service.WaitForLine("Device \"" + port + "\" started"));
    ASSERT_TRUE(WaitForInfoConnected(port));
    // Holding the port open locally is what the status display is expected to show as "opened".
    const int local = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(local, 0);

    std::vector<std::string> arguments = {"-s"};
    const std::vector<std::string> switches = service.Switches();
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    TStatusDisplay display(arguments);
    const auto firstColumn = [](const std::string& aState) {
        return [aState](const std::string& aScreen) {
            const auto rows = ScreenRows(aScreen);
            // The state is padded to 7 characters: "opened" becomes "opened |ok  |", and "disconn"
            // fills the width with no padding.
            return rows.size() == 1 && rows[0].starts_with(aState + std::string(7 - aState.size(), ' ') + "|ok  |");
        };
    };
    EXPECT_TRUE(display.WaitForScreen(firstColumn("opened"))) << display.LastCompleteScreen();
    Emulator.Unplug(CKey);
    EXPECT_TRUE(display.WaitForScreen(firstColumn("disconn"))) << display.LastCompleteScreen();
    // Byte 0x03 typed on the controlling terminal reaches the display as SIGINT, which must end it
    // with status 0 and the shutdown line.
    display.Type("\x03");
    EXPECT_EQ(display.Wait(), 0);
    EXPECT_TRUE(display.Output().ends_with("\x1b[0mShutting down...\n"));
    ::close(local);
}

} // namespace
} // namespace rd6test
