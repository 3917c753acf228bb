// The serial way in without a transport: request parsing, the command line, the modem socket's
// answers and the preload order.
#include "ModemLineServer.h"
#include "SerialFrame.h"
#include "SerialOptions.h"
#include "EmulatorOptions.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rd6emu {
namespace {

// One body and the fields expected from it; when parsed is false the other fields are not checked.
struct MemoryCase {
    std::string body;
    bool parsed;
    bool write;
    std::uint16_t address;
    std::size_t count;
    Bytes data;
};

class SerialMemoryRequestTest : public testing::TestWithParam<MemoryCase> {};

TEST_P(SerialMemoryRequestTest, Parses)
{
    const MemoryCase& c = GetParam();
    const auto request = ParseSerialMemoryRequest(c.body);
    ASSERT_EQ(request.has_value(), c.parsed) << c.body;
    // A refused body ends the case here, so the remaining fields only matter for bodies that
    // parse.
    if (!request)
        return;
    EXPECT_EQ(request->write, c.write);
    EXPECT_EQ(request->address, c.address);
    EXPECT_EQ(request->count, c.count);
    EXPECT_EQ(request->data, c.data);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, SerialMemoryRequestTest,
    testing::Values(MemoryCase{"RR001004", true, false, 0x10, 4, {}},
                    MemoryCase{"RR100012C", true, false, 0x1000, 300, {}},
                    MemoryCase{"WR000001F0", true, true, 0, 1, {0xF0}},
                    MemoryCase{"WD0002020aFF", true, true, 2, 2, {0x0A, 0xFF}},
                    MemoryCase{"WR000002F0", false, false, 0, 0, {}},   // one byte short
                    MemoryCase{"RR00G004", false, false, 0, 0, {}},
                    MemoryCase{"DW", false, false, 0, 0, {}}));

TEST(SerialFrameTest, RequestNeedsItsChecksum)
{
    // $ starts the frame, 0001 is address 1, then the body and two upper-case hex digits of
    // checksum; leading noise is skipped, a checksum off by one or in lower case is refused.
    ASSERT_TRUE(ParseSerialRequest("$0001RR001004AE"));
    EXPECT_EQ(ParseSerialRequest("noise$0001RR001004AE")->address, 1);
    EXPECT_FALSE(ParseSerialRequest("$0001RR001004AF"));
    EXPECT_FALSE(ParseSerialRequest("$0001RR001004ae"));
    // SerialAnswer puts the start character, the four-digit address, the body and the data
    // together, then SerialChecksum over all of it and a carriage return.
    EXPECT_EQ(SerialAnswer('!', 1, "DW", ""), "!0001DW" + SerialChecksum("!0001DW") + "\r");
}

// Takes the vector by value so the tests can pass brace lists directly.
EmulatorOptions Parse(std::vector<std::string> arguments)
{
    return ParseEmulatorOptions(arguments);
}

TEST(SerialOptionsTest, LinesBoxesAndChannels)
{
    // --line declares L and M; --box and --channel attach to L, and --serial to M. The channel
    // text keeps its own colon, "Прибор: c3", and 0x2A is read as hex.
    const EmulatorOptions options = Parse({"--usb", "55550001:0x1015:T", "--line", "L", "--box", "L:usb:55550001",
                                           "--channel", "L:3:c3:Прибор: c3", "--line", "M", "--serial",
                                           "M:d:0x2A:D"});
    ASSERT_EQ(options.serial.lines, (std::vector<std::string>{"L", "M"}));
    EXPECT_EQ(options.serial.boxes.at(0).tunnelKey, "55550001");
    EXPECT_EQ(options.serial.channels.at(0).idText, "Прибор: c3");
    EXPECT_EQ(options.serial.devices.at(0).address, 0x2A);
}

TEST(SerialOptionsTest, InconsistentLinesAreRefused)
{
    const std::vector<std::vector<std::string>> bad{
        {"--serial", "L:d:1:D"},                                            // no such line
        {"--line", "L", "--channel", "L:1:c:C"},                            // channel without a box
        {"--line", "L", "--box", "L:rs485", "--box", "L:rs232"},            // two boxes
        {"--line", "L", "--box", "L:usb:nobody"},                           // tunnel without its converter
        {"--line", "L", "--box", "L:rs485:extra"},                          // only usb names a converter
        {"--line", "L", "--serial", "L:d:1:D", "--serial", "L:d:2:D"},      // duplicate key
        {"--line", "L", "--box", "L:rs485", "--channel", "L:17:c:C"},       // channel past 16
        {"--line", "L", "--serial", "L:L:1:D"},                             // a line's name is its box's key
    };
    for (const auto& arguments : bad)
        EXPECT_THROW(Parse(arguments), std::invalid_argument) << arguments.back();
}

TEST(ModemLineServerTest, AnswersOnlyForItsLines)
{
    // The process id keeps the path apart from other runs of this test.
    const std::string socket = "/tmp/rd6-modem-test-" + std::to_string(::getpid());
    // The resolver knows no line, so a set for any device must be answered with error; Answer is
    // called directly, with no client connected.
    ModemLineServer server(socket, [](const std::string&) -> SerialLine* { return nullptr; });
    EXPECT_EQ(server.Answer("set /dev/pts/99 4").rfind("error", 0), 0u);
    EXPECT_EQ(server.Answer("bogus").rfind("error", 0), 0u);
}

TEST(ModemLineServerTest, ShimGoesBetweenSanitizerAndUmockdev)
{
    // Arguments are the sanitizer, the shim and the current preload: the shim goes after the
    // sanitizer and before the umockdev preload, which is added when absent.
    EXPECT_EQ(ComposePreloadWithModemShim("libasan.so.8", "/x/shim.so", ""),
              "libasan.so.8:/x/shim.so:libumockdev-preload.so.0");
    // Without a sanitizer the current list is kept after the shim, with its umockdev entry not
    // repeated.
    EXPECT_EQ(ComposePreloadWithModemShim("", "/x/shim.so", "libumockdev-preload.so.0:/y/other.so"),
              "/x/shim.so:libumockdev-preload.so.0:/y/other.so");
    // A space-separated current list holding the same sanitizer and shim yields each entry only
    // once.
    EXPECT_EQ(ComposePreloadWithModemShim("libasan.so.8", "/x/shim.so", "libasan.so.8 /x/shim.so"),
              "libasan.so.8:/x/shim.so:libumockdev-preload.so.0");
}

}  // namespace
}  // namespace rd6emu
