/*
 * Checks ControlCommandInterpreter by feeding it command lines and reading the reply lines, each
 * ending in an "ok ..." or "error ..." status line, plus the quit flag. A real EmulatedConverter
 * keyed "12345678" shows that memory, fault, journal and id commands change what the converter
 * does, and an in-memory FakeBus stands in for the USB bus for list, status and hot-plug commands.
 * Separate tests cover the text escaping helpers and the journal line parser.
 */
#include "ControlCommandInterpreter.h"
#include "EmulatorControlClient.h"

#include <gtest/gtest.h>

namespace rd6emu {
namespace {

// In-memory DeviceBus over a fixed device list; Replug always returns "001:9", so a test can see
// the new address passed through.
class FakeBus : public DeviceBus {
public:
    std::vector<DeviceState> Devices() const override { return devices; }
    void Unplug(const std::string& key) override { Find(key).plugged = false; }
    std::string Replug(const std::string& key) override
    {
        Find(key).plugged = true;
        return Find(key).busAddress = "001:9";
    }
    DeviceState& Find(const std::string& key)
    {
        for (DeviceState& device : devices)
            if (device.key == key)
                return device;
        throw std::invalid_argument("no such device: " + key);
    }

    // Field order matches the list output: key, address, plugged, vendor id, product id, open
    // connections, held claims, e.g. conn=1 claims=1 for the first device.
    std::vector<DeviceState> devices{{"12345678", "001:2", true, 0x3412, 0x1015, 1, 1},
                                     {"foreign", "001:3", true, 0x1D50, 0x6001, 0, 0}};
};

class ControlCommandInterpreterTest : public ::testing::Test {
protected:
    std::shared_ptr<EmulatedConverter> converter =
        std::make_shared<EmulatedConverter>("12345678", 0x1015, "РД-6 r1.004 12345678");
    FakeBus bus;
    // true makes the interpreter serve-only, the mode in which quit is allowed.
    ControlCommandInterpreter interpreter{ConverterMap{{"12345678", converter}}, &bus, true};

    // The status line comes last in every reply, so this returns "ok ..." or "error ...".
    std::string Last(const std::string& line) { return interpreter.Execute(line).lines.back(); }
};

TEST_F(ControlCommandInterpreterTest, BadCommandsGetOneErrorLine)
{
    // Covers missing or extra words, unknown devices and fault names, zero or non-numeric counts,
    // odd-length hex, addresses beyond 32 bits, and memory or clear commands aimed at the foreign
    // device, which has no converter.
    for (const char* line : {"", "   ", "bogus", "fault", "fault 12345678", "fault 99999999 busy",
                             "fault 12345678 loud", "fault 12345678 busy 0", "fault 12345678 busy x",
                             "fault 12345678 busy 1 2 3", "fault 12345678 claim 1 2", "script 12345678",
                             "fault 12345678 silent from", "fault 12345678 silent from read I",
                             "fault 12345678 silent from copy I 0", "fault 12345678 claim from read I 0",
                             "fault 12345678 silent from read II 0", "fault 12345678 silent from read I x",
                             "fault 12345678 silent from read I 0 1", "fault 12345678 loud from read I 0",
                             "script 12345678 busy,,good", "mem", "mem write 12345678 R 0 ABC",
                             "mem write 12345678 R 0x100000000 00", "mem write 12345678 RR 0 00",
                             "mem read 12345678 R 0 99999999", "mem read foreign R 0 1", "id 12345678",
                             "id 12345678 中", "journal", "journal 12345678 extra", "unplug nobody",
                             "status nobody", "clear foreign"}) {
        ControlReply reply = interpreter.Execute(line);
        ASSERT_EQ(reply.lines.size(), 1u) << line;
        EXPECT_TRUE(reply.lines[0].starts_with("error ")) << line << " -> " << reply.lines[0];
        EXPECT_FALSE(reply.quit);
    }
}

TEST_F(ControlCommandInterpreterTest, MemoryWriteAndRead)
{
    // Area P is memory area 3, addresses and data are hex, and "a1B2" gives A1 B2 in either case.
    EXPECT_EQ(Last("mem write 12345678 P 0x20 a1B2"), "ok");
    EXPECT_EQ(converter->ReadMemory(3, 0x20, 2), (Bytes{0xA1, 0xB2}));
    // 31 is decimal, i.e. 0x1F, so the four bytes 0x1F..0x22 read back as 00 A1 B2 00.
    EXPECT_EQ(Last("mem read 12345678 P 31 4"), "ok 00A1B200");
    // The letter y and the number 0x79 name the same area here.
    EXPECT_EQ(Last("mem write 12345678 y 0 FF"), "ok");
    EXPECT_EQ(converter->ReadMemory(0x79, 0, 1), Bytes{0xFF});
    EXPECT_EQ(Last("mem read 12345678 0x79 0 1"), "ok FF");
    // A zero count is valid and returns "ok" with no data.
    EXPECT_EQ(Last("mem read 12345678 R 0 0"), "ok");
}

TEST_F(ControlCommandInterpreterTest, FaultsReachTheConverter)
{
    // refuse 1 3 answers the next request with status 3; the request is a read at address 0 with
    // code 0x80, count 1 and checksum byte 0x80, and the answer's first byte is its status.
    EXPECT_EQ(Last("fault 12345678 refuse 1 3"), "ok");
    converter->AcceptRequest(1, Bytes{0, 0, 0, 0, 0x80, 1, 0x80});
    EXPECT_EQ(converter->ProduceAnswer(1, 4).bytes[0], 3);
    // The "2" is the number of steps in the script.
    EXPECT_EQ(Last("script 12345678 busy,good"), "ok 2");
    EXPECT_EQ(Last("fault 12345678 claim *"), "ok");
    EXPECT_TRUE(converter->TakeClaimRefusal());
    EXPECT_EQ(Last("clear 12345678"), "ok");
    EXPECT_FALSE(converter->TakeClaimRefusal());
}

TEST_F(ControlCommandInterpreterTest, TriggeredFaultWaitsForItsRequest)
{
    // The fault waits for a read at 0x10: the read at 0 is answered normally, and the next read,
    // at 0x10 with checksum 0x90, gets status 4.
    EXPECT_EQ(Last("fault 12345678 refuse:4 from read R 0x10"), "ok");
    converter->AcceptRequest(1, Bytes{0, 0, 0, 0, 0x80, 1, 0x80});
    EXPECT_EQ(converter->ProduceAnswer(1, 4).bytes[0], StatusDone);
    converter->AcceptRequest(1, Bytes{0x10, 0, 0, 0, 0x80, 1, 0x90});
    EXPECT_EQ(converter->ProduceAnswer(1, 4).bytes[0], 4);
}

TEST_F(ControlCommandInterpreterTest, JournalLinesParseBackAndClear)
{
    // One read on connection 4 with code 0x80 and count 0x10, i.e. 16, answered with 19 bytes
    // asked for: the journal then holds one entry plus its "ok 1" count line.
    converter->AcceptRequest(4, Bytes{0, 0, 0, 0, 0x80, 0x10, 0x8F});
    converter->ProduceAnswer(4, 19);
    ControlReply reply = interpreter.Execute("journal 12345678");
    ASSERT_EQ(reply.lines.size(), 2u);
    EXPECT_EQ(reply.lines[1], "ok 1");
    EmulatorJournalEntry entry = ParseEmulatorJournalLine(reply.lines[0]);
    EXPECT_EQ(entry.kind, "read");
    EXPECT_EQ(entry.code, 0x80);
    EXPECT_EQ(entry.count, 16u);
    EXPECT_EQ(entry.connection, 4);
    EXPECT_EQ(entry.fetchConnection, 4);
    EXPECT_EQ(entry.request, (std::vector<std::uint8_t>{0, 0, 0, 0, 0x80, 0x10, 0x8F}));
    EXPECT_EQ(entry.asked, 19u);
    EXPECT_EQ(entry.answer.size(), 19u);
    EXPECT_EQ(entry.fault, "good");

    EXPECT_EQ(Last("journal clear 12345678"), "ok");
    EXPECT_EQ(interpreter.Execute("journal 12345678").lines, std::vector<std::string>{"ok 0"});
}

TEST_F(ControlCommandInterpreterTest, IdTextKeepsSpacesAndEscapes)
{
    // In the command, backslash-0 stands for a NUL and a doubled backslash for one backslash; the
    // double space survives. In bytes that is "РД-6" 6, two spaces 2, "r1.004" 6, NUL 1, "
    // 12345678 " 10, backslash 1, for 26 in all.
    EXPECT_EQ(Last("id 12345678 РД-6  r1.004\\0 12345678 \\\\"), "ok");
    EXPECT_EQ(converter->IdText(), std::string("РД-6  r1.004\0 12345678 \\", 26));
    // list escapes the id again, so it shows the same text that was sent.
    EXPECT_NE(interpreter.Execute("list").lines[0].find("id=РД-6  r1.004\\0 12345678 \\\\"), std::string::npos);
}

TEST_F(ControlCommandInterpreterTest, ListStatusAndHotplug)
{
    // One line per device, then "ok" with the device count.
    ControlReply list = interpreter.Execute("list");
    ASSERT_EQ(list.lines.size(), 3u);
    EXPECT_EQ(list.lines[0],
              "device 12345678 001:2 plugged vid=0x3412 pid=0x1015 conn=1 claims=1 id=РД-6 r1.004 12345678");
    // The foreign device has no converter and so no id= field.
    EXPECT_EQ(list.lines[1], "device foreign 001:3 plugged vid=0x1D50 pid=0x6001 conn=0 claims=0");
    EXPECT_EQ(list.lines[2], "ok 2");

    EXPECT_EQ(Last("unplug foreign"), "ok");
    // Unplugging keeps the old address and only clears the plugged flag.
    EXPECT_EQ(Last("status foreign"), "ok plugged=0 addr=001:3 conn=0 claims=0");
    EXPECT_EQ(Last("replug foreign"), "ok 001:9");
}

TEST_F(ControlCommandInterpreterTest, QuitOnlyWhenAllowed)
{
    ControlReply reply = interpreter.Execute("quit");
    EXPECT_TRUE(reply.quit);
    EXPECT_EQ(reply.lines, std::vector<std::string>{"ok bye"});

    // Not serve-only and with no bus: quit is refused, and every bus command such as list fails.
    ControlCommandInterpreter childMode(ConverterMap{}, nullptr, false);
    reply = childMode.Execute("quit");
    EXPECT_FALSE(reply.quit);
    EXPECT_TRUE(reply.lines.back().starts_with("error "));
    EXPECT_TRUE(childMode.Execute("list").lines.back().starts_with("error ")) << "no bus";
}

TEST(ControlTextTest, EscapeAndUnescape)
{
    EXPECT_EQ(UnescapeText("a\\0b\\\\c\\n"), std::string("a\0b\\c\\n", 7));
    EXPECT_EQ(EscapeText(std::string("a\0b\\c\n", 6)), "a\\0b\\\\c\\x0A");
}

TEST(EmulatorJournalLineTest, MalformedLinesThrow)
{
    // Rejected: empty input, a status line, a line missing fields, a non-numeric seq, and
    // odd-length hex data.
    for (const char* line : {"", "ok 1", "seq=1", "seq=x dev=a conn=1 fetch=1 kind=read code=80 addr=0 count=1 "
                                                "data= request= asked=1 answer= fault=good",
                             "seq=1 dev=a conn=1 fetch=1 kind=read code=80 addr=0 count=1 data=ABC request= "
                             "asked=1 answer= fault=good"})
        EXPECT_THROW(ParseEmulatorJournalLine(line), EmulatorControlError) << line;
}

}  // namespace
}  // namespace rd6emu
