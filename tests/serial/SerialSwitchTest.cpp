// The three channel switches through the front end, against the emulator's boxes: what goes on
// the line (select frames, modem-line edges, the tunnel's register) and which device answers.
#include "SerialTestSupport.h"

#include "ExchangeFailureUnit.h"
#include "ExchangeUSBLinuxUnit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Drives the three channel switches through ReadDeviceMemory and checks, in the emulator's
// journals, what reached the line and which device answered. On the RS-485 box a select frame is
// written, and the read then goes to address FFFF. On the RS-232 box the channel is clocked in bit
// by bit over RTS and DTR before the frame. On the USB tunnel the channel register at 0x20000 is
// read, and written only when it differs. Threaded tests check that no other user of the line gets
// between a selection and its exchange. First copies the leading aCount bytes of an image, which
// must hold at least that many.
std::vector<uint8_t> First(const std::vector<uint8_t>& aImage, size_t aCount)
{
    return {aImage.begin(), aImage.begin() + static_cast<std::ptrdiff_t>(aCount)};
}

// ---- RS-485 ---------------------------------------------------------------------------------

struct TRS485Case {
    // Holds the channel asked for, the select frame the box should receive, the channel the box
    // reports selected, and the device expected to answer there.
    uint16_t Channel;
    std::string SelectFrame;
    unsigned Selected;
    std::string Device;
};

void PrintTo(const TRS485Case& aCase, std::ostream* aStream)
{
    *aStream << "channel " << aCase.Channel;
}

class RS485SwitchTest : public SerialEmulatorTest, public testing::WithParamInterface<TRS485Case> {};

TEST_P(RS485SwitchTest, SelectsThenReadsThatChannelsDevice)
{
    const TRS485Case& c = GetParam();
    const std::vector<uint8_t> image = GiveImage(c.Device);
    const TExchangeInterface link = SerialLink(CExchangeInterfaceBroker485, CLine485, c.Channel);
    std::vector<uint8_t> buffer(8);
    ASSERT_TRUE(ReadDeviceMemory(link, 'R', 0, buffer, 16)) << LastExchangeFailure().Text;
    EXPECT_EQ(buffer, First(image, 8));

    const std::vector<TSerialRecord> journal = Journal(CLine485);
    // Three records: the select frame, the box's selection, then the read frame.
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0].Request, c.SelectFrame);
    EXPECT_EQ(journal[1].Kind, "select");
    EXPECT_EQ(journal[1].Channel, c.Selected);
    // The read goes to address FFFF rather than the device's own, so only the box's selection
    // decides who answers.
    EXPECT_EQ(journal[2].Request, RequestFrame("$FFFFRR000008"));
    EXPECT_EQ(journal[2].Device, c.Device);
}

// Channels 17 and 0 lie outside 1 to 16; the cases expect them to give the same select frame and
// selection as 9 and 16.
INSTANTIATE_TEST_SUITE_P(Channels, RS485SwitchTest,
                         testing::Values(TRS485Case {1, "$FFFEWR000001F07B", 1, "a1"},
                                         TRS485Case {8, "$FFFEWR000001F782", 8, "a8"},
                                         TRS485Case {9, "$FFFEWR000001E882", 9, "a9"},
                                         TRS485Case {16, "$FFFEWR000001EF90", 16, "a16"},
                                         TRS485Case {17, "$FFFEWR000001E882", 9, "a9"},
                                         TRS485Case {0, "$FFFEWR000001EF90", 16, "a16"}));

TEST_F(SerialEmulatorTest, RefusingRS485BoxStopsBeforeTheExchange)
{
    Emulator.Send("serial fault r485 refuse 1");
    const TExchangeInterface link = SerialLink(CExchangeInterfaceBroker485, CLine485, 1);
    std::vector<uint8_t> buffer(8);
    EXPECT_FALSE(ReadDeviceMemory(link, 'R', 0, buffer, 16));
    // Only the select frame reaches the line: the refused selection ends the read before any read
    // frame is sent.
    EXPECT_EQ(Frames(CLine485), std::vector<std::string> {"$FFFEWR000001F07B"});
}

TEST_F(SerialEmulatorTest, TwoThreadsOnOneRS485BoxNeverInterleave)
{
    // Each thread reads at an address equal to its channel, so each read frame shows which thread
    // sent it.
    const std::vector<std::pair<uint16_t, std::string>> users {{1, "a1"}, {9, "a9"}};
    std::vector<std::thread> threads;
    for (const auto& [channel, device] : users) {
        GiveImage(device);
        threads.emplace_back([this, channel = channel] {
            const TExchangeInterface link = SerialLink(CExchangeInterfaceBroker485, CLine485, channel);
            std::vector<uint8_t> buffer(4);
            for (int i = 0; i < 8; ++i)
                EXPECT_TRUE(ReadDeviceMemory(link, 'R', channel, buffer, 16));
        });
    }
    for (auto& thread : threads)
        thread.join();

    // Select frame, selection, then that thread's own read (at its channel number), 16 times.
    const std::vector<TSerialRecord> journal = Journal(CLine485);
    // Two threads with eight reads each, at three records per read, give 48.
    ASSERT_EQ(journal.size(), 48u);
    for (size_t i = 0; i < journal.size(); i += 3) {
        ASSERT_EQ(journal[i + 1].Kind, "select") << i;
        const unsigned channel = journal[i + 1].Channel;
        // Had the other thread's exchange come between a selection and its read, the answering
        // device or the request address would not match the selected channel.
        EXPECT_EQ(journal[i + 2].Device, channel == 1 ? "a1" : "a9") << i;
        char read[32];
        // Channel 9 gives "$FFFFRR000904": start 0009, count 04.
        std::snprintf(read, sizeof read, "$FFFFRR%04X04", channel);
        EXPECT_EQ(journal[i + 2].Request, RequestFrame(read)) << i;
    }
}

TEST_F(SerialEmulatorTest, PlainExchangeOnTheLineWaitsForTheSwitchedOne)
{
    GiveImage("a1");
    GiveImage("p10");
    std::thread switched([this] {
        const TExchangeInterface link = SerialLink(CExchangeInterfaceBroker485, CLine485, 1);
        std::vector<uint8_t> buffer(4);
        for (int i = 0; i < 8; ++i)
            EXPECT_TRUE(ReadDeviceMemory(link, 'R', 0, buffer, 16));
    });
    std::thread plain([this] {
        // The plain COM link talks straight to p10 at 0x10 on the same line, with no selection.
        const TExchangeInterface link = SerialLink(CExchangeInterfaceCOM, CLine485, 0x10);
        std::vector<uint8_t> buffer(4);
        for (int i = 0; i < 8; ++i)
            EXPECT_TRUE(ReadDeviceMemory(link, 'R', 0, buffer, 16));
    });
    switched.join();
    plain.join();

    // Between a selection and its exchange nothing else goes on the line.
    const std::vector<TSerialRecord> journal = Journal(CLine485);
    size_t selections = 0;
    for (size_t i = 0; i < journal.size(); ++i) {
        if (journal[i].Kind != "select")
            continue;
        ++selections;
        ASSERT_LT(i + 1, journal.size());
        EXPECT_EQ(journal[i + 1].Device, "a1") << i;
    }
    EXPECT_EQ(selections, 8u);
    // Eight switched reads of three records each, plus eight plain frames, give 32.
    EXPECT_EQ(journal.size(), 8u * 3 + 8);
}

// ---- RS-232 ---------------------------------------------------------------------------------

struct TRS232Case {
    // Holds the channel asked for, the RTS levels the box should see for bits 3 down to 0, the
    // channel it ends up selecting, and the device expected to answer.
    uint16_t Channel;
    std::vector<int> RTSLevels;  // for bits 3 to 0
    unsigned Selected;
    std::string Device;
};

void PrintTo(const TRS232Case& aCase, std::ostream* aStream)
{
    *aStream << "channel " << aCase.Channel;
}

class RS232SwitchTest : public SerialEmulatorTest, public testing::WithParamInterface<TRS232Case> {};

TEST_P(RS232SwitchTest, ClocksTheChannelInOverTheModemLines)
{
    const TRS232Case& c = GetParam();
    const std::vector<uint8_t> image = GiveImage(c.Device);
    const TExchangeInterface link = SerialLink(CExchangeInterfaceBroker232, CLine232, c.Channel);
    std::vector<uint8_t> buffer(8);
    ASSERT_TRUE(ReadDeviceMemory(link, 'R', 0, buffer, 16)) << LastExchangeFailure().Text;
    EXPECT_EQ(buffer, First(image, 8));

    // Per bit: RTS, DTR up (the box shifts the bit in), DTR down; then the exchange.
    std::vector<std::string> expected;
    for (int level : c.RTSLevels) {
        expected.push_back("rts=" + std::to_string(level));
        expected.push_back("dtr=1");
        expected.push_back("select");
        expected.push_back("dtr=0");
    }
    expected.push_back("frame " + c.Device);
    std::vector<std::string> seen;
    unsigned selected = 0;
    // Folds the journal into the same text form as expected, keeping the channel of the last
    // selection.
    for (const TSerialRecord& record : Journal(CLine232)) {
        if (record.Kind == "modem")
            seen.push_back(record.Signal + "=" + std::to_string(record.Level));
        else if (record.Kind == "select") {
            seen.push_back("select");
            selected = record.Channel;
        } else
            seen.push_back("frame " + record.Device);
    }
    // The comparison covers order too, so any extra modem edge or frame fails it.
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(selected, c.Selected);
}

// The levels fit the inverted low four bits of channel minus one. 6 − 1 = 0101 gives {1, 0, 1, 0},
// 16 − 1 = 1111 gives all zeros, and 17 − 1 = 10000 leaves 0000, so 17 selects 1.
INSTANTIATE_TEST_SUITE_P(Channels, RS232SwitchTest,
                         testing::Values(TRS232Case {1, {1, 1, 1, 1}, 1, "b1"}, TRS232Case {6, {1, 0, 1, 0}, 6, "b6"},
                                         TRS232Case {16, {0, 0, 0, 0}, 16, "b16"},
                                         TRS232Case {17, {1, 1, 1, 1}, 1, "b1"}));

TEST_F(SerialEmulatorTest, RS232SwitchOnATerminalWithoutModemLinesGivesFalse)
{
    // A pseudo-terminal the emulator does not serve: the shim lets the real ioctl refuse.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    char path[128] = {};
    ASSERT_EQ(::ptsname_r(master, path, sizeof path), 0);
    const int keep = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);

    TExchangeInterface link = SerialLink(CExchangeInterfaceBroker232, CLine232, 1);
    // Points the link at the unserved terminal while keeping the RS-232 switch kind.
    link.FCOMPort = path;
    std::vector<uint8_t> buffer(8);
    EXPECT_FALSE(ReadDeviceMemory(link, 'R', 0, buffer, 16));
    // The refused modem-line control ends the read as Gone before any frame is written.
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::Gone);
    char pending[64];
    EXPECT_EQ(::read(master, pending, sizeof pending), -1);  // no frame was written
    EXPECT_TRUE(Journal(CLine232).empty());
    ::close(keep);
    ::close(master);
}

// ---- USB tunnel -----------------------------------------------------------------------------

class VCPSwitchTest : public SerialEmulatorTest {
protected:
    void SetUp() override
    {
        // Identify the converters now, so the journals below hold only the switch's traffic.
        ASSERT_TRUE(FindUSBDevice(CUSBTunnel));
        ASSERT_TRUE(FindUSBDevice(CUSBDevice));
        Emulator.ClearJournal(CUSBTunnel);
        Emulator.ClearJournal(CUSBDevice);
        Image = GiveImage("c3");
    }

    // Stores aChannel low byte first in the tunnel's four register bytes at 0x20000, so 0x0104
    // becomes {04, 01, 00, 00}. It then clears the tunnel journal so that the switch's own read is
    // the first record.
    void SetRegister(uint32_t aChannel)
    {
        Emulator.WriteMemory(CUSBTunnel, "R", 0x20000,
                             {static_cast<uint8_t>(aChannel), static_cast<uint8_t>(aChannel >> 8),
                              static_cast<uint8_t>(aChannel >> 16), static_cast<uint8_t>(aChannel >> 24)});
        Emulator.ClearJournal(CUSBTunnel);
    }

    std::vector<uint8_t> Image;
};

TEST_F(VCPSwitchTest, RegisterAlreadyRightIsOnlyRead)
{
    SetRegister(3);
    const TExchangeInterface link = SerialLink(CExchangeInterfaceBrokerVCP, CLineVCP, 3);
    std::vector<uint8_t> buffer(8);
    ASSERT_TRUE(ReadDeviceMemory(link, 'R', 0, buffer, 16)) << LastExchangeFailure().Text;
    EXPECT_EQ(buffer, First(Image, 8));
    const auto journal = Emulator.Journal(CUSBTunnel);
    // One four-byte read of the register and no write, because it already held 3.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].kind, "read");
    EXPECT_EQ(journal[0].address, 0x20000u);
    EXPECT_EQ(journal[0].count, 4u);
    EXPECT_EQ(Frames(CLineVCP), std::vector<std::string> {RequestFrame("$FFFFRR000008")});
}

TEST_F(VCPSwitchTest, OtherRegisterIsReadThenWrittenLittleEndian)
{
    SetRegister(0x0104);
    const TExchangeInterface link = SerialLink(CExchangeInterfaceBrokerVCP, CLineVCP, 3);
    std::vector<uint8_t> buffer(8);
    ASSERT_TRUE(ReadDeviceMemory(link, 'R', 0, buffer, 16)) << LastExchangeFailure().Text;
    EXPECT_EQ(buffer, First(Image, 8));
    const auto journal = Emulator.Journal(CUSBTunnel);
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].kind, "read");
    EXPECT_EQ(journal[1].kind, "write");
    EXPECT_EQ(journal[1].address, 0x20000u);
    // The old value 0x0104 differs, so 3 is written back as {3, 0, 0, 0}, low byte first.
    EXPECT_EQ(journal[1].data, (std::vector<uint8_t> {3, 0, 0, 0}));
}

TEST_F(VCPSwitchTest, UnknownTechNumberGivesFalseWithoutTraffic)
{
    TExchangeInterface link = SerialLink(CExchangeInterfaceBrokerVCP, CLineVCP, 3);
    // A tech number that no converter has; SerialLink otherwise sets the tunnel's.
    link.FTechNumber = "99990000";
    std::vector<uint8_t> buffer(8);
    EXPECT_FALSE(ReadDeviceMemory(link, 'R', 0, buffer, 16));
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::NotFound);
    // The lookup fails before any converter or line is touched, so all three journals stay empty.
    EXPECT_TRUE(Emulator.Journal(CUSBTunnel).empty());
    EXPECT_TRUE(Emulator.Journal(CUSBDevice).empty());
    EXPECT_TRUE(Journal(CLineVCP).empty());
}

}  // namespace
