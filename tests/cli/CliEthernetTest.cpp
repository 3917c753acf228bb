// -i ethernet and -c over UDP of the real rd6d against converters that rd6emu serves on
// 127.0.0.N, each test in a network namespace of its own (discovery broadcasts).
#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace rd6test {
namespace {

using rd6emu::EmulatorJournalEntry;

// Collects every output line but the first, which is the header, into a set, so the order the
// converters answered in does not matter and duplicate lines count once. Output with only a
// header, or no text at all, gives an empty set.
std::set<std::string> LinesAfterFirst(const std::string& aOutput)
{
    std::set<std::string> lines;
    std::istringstream stream(aOutput);
    std::string line;
    std::getline(stream, line);
    while (std::getline(stream, line))
        lines.insert(line);
    return lines;
}

class CliEthernetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test enters namespaces of its own below, which needs root; other users skip the test
        // instead of failing it.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: a network namespace of the test's own";
        std::string why;
        // A fatal failure in SetUp keeps gtest from running the test body, so no test runs outside
        // its own namespace.
        ASSERT_TRUE(EnterOwnNamespaces(why)) << why;
    }
};

TEST_F(CliEthernetTest, DiscoversConvertersByBroadcast)
{
    // A converter ends its identification text with NUL.
    TControlledEmulator emulator({"--udp", "12345678:127.0.0.2:РД-6 r1.004 12345678 PID=1015\\0",
                                  "--udp", "87654321:127.0.0.3:РД-6 r1.002 87654321\\0",
                                  "--udp", "11112222:127.0.0.4:ТМ-2 r1.001 11112222\\0",
                                  "--udp", "99990000:127.0.0.5:РД-6 r1.003 99990000\\0",
                                  "--udp", "55556666:127.0.0.6:РД-6 r1.007 55556666\\0"});
    emulator.Control().SetFault("99990000", "garbage");
    emulator.Control().Send("id 55556666 РД-6\x1b]0;owned\x07\x1b[2J r1.007 55556666\\0");
    const TCommandResult result = RunRD6D({"-i", "ethernet"});
    EXPECT_EQ(result.Status, 0);
    ASSERT_TRUE(result.Output.starts_with("Found devices:\n")) << result.Output;
    // Only the three РД-6 converters that give an identification the program accepts appear. A set
    // compares them regardless of the order of the replies.
    const std::set<std::string> expected = {
        "[127.0.0.2] 12345678 РД-6 (r1.004)",
        "[127.0.0.3] 87654321 РД-6 (r1.002)",
        "[127.0.0.6] 55556666 РД-6 ]0;owned  [2J (r1.007)",
    };
    EXPECT_EQ(LinesAfterFirst(result.Output), expected);
    EXPECT_EQ(result.Output.find('\x1b'), std::string::npos);
    EXPECT_EQ(result.Errors, "");
}

TEST_F(CliEthernetTest, DiscoversNothingQuietly)
{
    // The long form of -i. With no emulator in this namespace, nothing answers the broadcast, so
    // only the header is printed and the status is still 0.
    const TCommandResult result = RunRD6D({"--discover", "ethernet"});
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Output, "Found devices:\n");
}

const std::string CKey = "12345678";

// A converter on 127.0.0.2 and a configuration file with its two lines as ports.
class CliConfigureTest : public CliEthernetTest {
protected:
    void SetUp() override
    {
        // A GTEST_SKIP or failed ASSERT in the base SetUp only returns from that function, so the
        // checks below stop this one too before it starts an emulator.
        CliEthernetTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Emulator = std::make_unique<TControlledEmulator>(
            std::vector<std::string>{"--udp", CKey + ":127.0.0.2:РД-6 r1.004 " + CKey, "--no-broadcast"});
        Directory = std::make_unique<TScratchDirectory>();
        Config = *Directory / "rd6d.conf";
        Port232 = *Directory / "ttyS1";
        Port485 = *Directory / "ttyS2";
        WriteFile(Config, UDPPortSection(Port232, "127.0.0.2", 0) + UDPPortSection(Port485, "127.0.0.2", 1));
        // The emulator's default block of 128 bytes is the starting point. Bytes the program does
        // not model are changed below and written back, so any test that compares the whole block
        // shows they survive a write unchanged.
        Image = Control().ReadMemory(CKey, "I", 0, 128);
        // Settings a newer converter may keep where this program models nothing.
        for (size_t i : {0x08, 0x0F, 0x2A, 0x2B, 0x32, 0x3F, 0x4A, 0x4B, 0x52, 0x5F, 0x68, 0x7F})
            Image[i] = static_cast<uint8_t>(0xA0 + (i & 0x0F));
        Image[0x1F] |= 0x80;
        Image[0x31] |= 0x40;
        Image[0x50] |= 0x60;
        Image[0x51] |= 0x20;
        // ResetImage also clears faults and the journal. Every test case can then start from the
        // same memory, with no writes recorded.
        ResetImage();
    }

    rd6emu::EmulatorControlClient& Control() { return Emulator->Control(); }
    void ResetImage()
    {
        Control().WriteMemory(CKey, "I", 0, Image);
        Control().ClearJournal(CKey);
        Control().ClearFaults(CKey);
    }
    TCommandResult Configure(const std::string& aPort, std::vector<std::string> aArguments)
    {
        aArguments.insert(aArguments.begin(), {"-c", aPort});
        aArguments.insert(aArguments.end(), {"--configfile", Config});
        return RunRD6D(aArguments);
    }
    // Only writes are kept, so the read that comes before each write does not count. A
    // read-modify-write then shows up as exactly one entry.
    std::vector<EmulatorJournalEntry> Writes()
    {
        std::vector<EmulatorJournalEntry> writes;
        for (const EmulatorJournalEntry& entry : Control().Journal(CKey)) {
            if (entry.kind == "write")
                writes.push_back(entry);
        }
        return writes;
    }

    std::unique_ptr<TScratchDirectory> Directory;
    std::unique_ptr<TControlledEmulator> Emulator;
    std::string Config, Port232, Port485;
    std::vector<uint8_t> Image;
};

TEST_F(CliConfigureTest, ReadsTheConvertersSettings)
{
    const TCommandResult result = Configure(Port232, {"read"});
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Errors, "");
    // The values decode the same as the emulator's defaults even though SetUp added extra bits, so
    // those bits do not leak into the modelled fields.
    EXPECT_EQ(result.Output,
              "serialnumber: 12345678\n"
              "ip:   192.168.1.240\n"
              "mask: 255.255.255.0\n"
              "gate: 192.168.1.1\n"
              "mac: 0A:0B:0C\n"
              "dhcp: yes\n"
              "rs232buffersize: 1024\n"
              "rs232txtimeout: 50\n"
              "rs232speed: 115200\n"
              "rs232parity: odd\n"
              "rs232stop: 2\n"
              "rs232flowcontrol: rts/cts\n"
              "rs232delimiter1use: yes\n"
              "rs232delimiter1: 0x0D\n"
              "rs232delimiter2use: yes\n"
              "rs232delimiter2: 0x0A\n"
              "rs485buffersize: 512\n"
              "rs485txtimeout: 20\n"
              "rs485speed: 9600\n"
              "rs485parity: even\n"
              "rs485stop: 2\n"
              "rs485delimiter1use: yes\n"
              "rs485delimiter1: 0x03\n"
              "rs485delimiter2use: yes\n"
              "rs485delimiter2: 0x04\n");
    // A read must never write back.
    EXPECT_TRUE(Writes().empty());
}

TEST_F(CliConfigureTest, WritesOnlyTheChangedFields)
{
    struct TCase {
        std::vector<std::string> Pairs;
        std::vector<std::pair<size_t, uint8_t>> Changed;
    };
    // Taken from the image after SetUp, so the bits SetUp added are part of what must be kept.
    const uint8_t flags232 = Image[0x30];  // odd, stop 2, rts/cts, delimiter 1 in use
    const TCase cases[] = {
        {{"rs232speed=0x2580"}, {{0x2C, 0x80}, {0x2D, 0x25}, {0x2E, 0x00}, {0x2F, 0x00}}},
        {{"RS232PARITY=EVEN", "rs232stop=2"}, {{0x30, static_cast<uint8_t>((flags232 & ~0x1F) | 0x01 | 0x08)}}},
        {{"rs232speed=1", "rs232speed=9600"}, {{0x2C, 0x80}, {0x2D, 0x25}, {0x2E, 0x00}, {0x2F, 0x00}}},
        {{"ip=10.1.2.3", "dhcp=no"}, {{0x10, 3}, {0x11, 2}, {0x12, 1}, {0x13, 10}, {0x1F, 0x80}}},
        {{"rs485delimiter1=0xFF", "rs485delimiter1use=NO"}, {{0x48, 0xFF}, {0x50, static_cast<uint8_t>(Image[0x50] & 0x7F)}}},
    };
    for (const TCase& c : cases) {
        ResetImage();
        std::vector<std::string> arguments = {"write"};
        arguments.insert(arguments.end(), c.Pairs.begin(), c.Pairs.end());
        const TCommandResult result = Configure(Port232, arguments);
        // The first pair names the failing case in gtest's message.
        EXPECT_EQ(result.Output, "Data successfuly written\n") << c.Pairs[0];
        EXPECT_EQ(result.Status, 0) << c.Pairs[0];
        std::vector<uint8_t> expected = Image;
        for (const auto& [address, byte] : c.Changed)
            expected[address] = byte;
        EXPECT_EQ(Control().ReadMemory(CKey, "I", 0, 128), expected) << c.Pairs[0];
        const std::vector<EmulatorJournalEntry> writes = Writes();
        // Even a single changed byte is sent as one write of the whole 128-byte block from address
        // 0, which is what the two checks below pin down.
        ASSERT_EQ(writes.size(), 1u) << c.Pairs[0];
        EXPECT_EQ(writes[0].address, 0u);
        EXPECT_EQ(writes[0].count, 128u);
    }
}

TEST_F(CliConfigureTest, RefusesBadPairsBeforeWritingAnything)
{
    struct TCase {
        std::vector<std::string> Pairs;
        std::string Output;
    };
    // 4294967296 is 2^32, one more than the top of the allowed range. An empty value is invalid
    // too. In the "a=b=c" case the first pair is valid, so nothing may be written until every pair
    // has been checked.
    const TCase cases[] = {
        {{"rs232speed=-1"}, "\"rs232speed=-1\": invalid value (0..4294967295)\n"},
        {{"rs232speed=4294967296"}, "\"rs232speed=4294967296\": invalid value (0..4294967295)\n"},
        {{"rs232speed="}, "\"rs232speed=\": invalid value (0..4294967295)\n"},
        {{"rs232speed=9600", "a=b=c"}, "\"a=b=c\": invalid param=value pair\n"},
        {{"rs485flowcontrol=off"}, "\"rs485flowcontrol\": unknown param\n"},
        {{"rs232parity=ood"}, "\"rs232parity=ood\": invalid parity (none, even, ood, mark, space)\n"},
        {{"rs232stop=3"}, "\"rs232stop=3\": invalid stop bits (1 or 2)\n"},
        {{"ip=1.2.3"}, "\"ip=1.2.3\": invalid IPv4 address (xxx.xxx.xxx.xxx)\n"},
    };
    for (const TCase& c : cases) {
        ResetImage();
        std::vector<std::string> arguments = {"write"};
        arguments.insert(arguments.end(), c.Pairs.begin(), c.Pairs.end());
        const TCommandResult result = Configure(Port232, arguments);
        EXPECT_EQ(result.Output, c.Output);
        EXPECT_EQ(result.Status, 1) << c.Output;
        EXPECT_TRUE(Writes().empty()) << c.Output;
        // Both the journal and the memory are checked, so a refused command must leave no partial
        // change behind.
        EXPECT_EQ(Control().ReadMemory(CKey, "I", 0, 128), Image) << c.Output;
    }
}

TEST_F(CliConfigureTest, RefusesToChangeALineInUse)
{
    struct TCase {
        std::string Port;
        uint8_t RS232Count, RS485Count;
        std::string Pair;
        bool Written;
    };
    // A nonzero count marks that line as in use. A write is refused when it would change the
    // port's own busy line, or a field of the other line while that line is busy. Network fields
    // such as ip count as the port's own, so they are refused too.
    const TCase cases[] = {
        {Port232, 1, 0, "rs232speed=9600", false},  // the port's own line
        {Port232, 0, 2, "rs485speed=19200", false},  // the other line, in use, would change
        {Port232, 0, 2, "rs232speed=19200", true},   // the other line is left as it is
        {Port232, 0, 2, "rs485speed=9600", true},    // set to what it is: no change
        {Port485, 1, 0, "rs485speed=19200", true},   // RS-485 port while RS-232 is busy
        {Port485, 1, 0, "rs232flowcontrol=off", false},
        {Port485, 0, 1, "ip=10.0.0.1", false},       // its own line
    };
    for (const TCase& c : cases) {
        ResetImage();
        // The RS-232 count is stored at 0x60 and the RS-485 count at 0x64, each followed by three
        // zero bytes.
        Control().WriteMemory(CKey, "I", 0x60, {c.RS232Count, 0, 0, 0, c.RS485Count, 0, 0, 0});
        const TCommandResult result = Configure(c.Port, {"write", c.Pair});
        EXPECT_EQ(result.Output, c.Written ? "Data successfuly written\n"
                                           : "Cannot change configuration: RD6 device is busy\n") << c.Pair;
        EXPECT_EQ(result.Status, c.Written ? 0 : 1) << c.Pair;
        EXPECT_EQ(Writes().size(), c.Written ? 1u : 0u) << c.Pair;
    }
}

TEST_F(CliConfigureTest, ReportsAConverterThatDoesNotAnswerOrRefuses)
{
    // With no answer, a write fails at its first step, the read, so both commands report the read
    // error.
    Control().SetFault(CKey, "silent");
    TCommandResult result = Configure(Port232, {"read"});
    EXPECT_EQ(result.Output, "Error reading data from the device\n");
    EXPECT_EQ(result.Status, 1);
    result = Configure(Port232, {"write", "rs232speed=9600"});
    EXPECT_EQ(result.Output, "Error reading data from the device\n");
    EXPECT_EQ(result.Status, 1);

    // Clears the silent fault before a new one is set.
    ResetImage();
    Control().SetFault(CKey, "refuse");
    Control().Script(CKey, "good");  // the read is answered, the write refused
    result = Configure(Port232, {"write", "rs232speed=9600"});
    EXPECT_EQ(result.Output, "Error writting data to the device\n");
    EXPECT_EQ(result.Status, 1);
    // The refused write must leave the emulator's memory as it was.
    EXPECT_EQ(Control().ReadMemory(CKey, "I", 0, 128), Image);
}

} // namespace
} // namespace rd6test
