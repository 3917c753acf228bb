// The serial transport against the emulator's line: devices sharing it by address, and the
// faults a real line shows.
#include "SerialTestSupport.h"

#include "ExchangeCOMUnit.h"
#include "ExchangeFailureUnit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the serial transport against the emulator's "com" line, where dev1 answers at address 1 and
// dev2 at 0x2A. SetUp gives both devices their images and then empties the line's journal, so each
// frame count a test checks holds only its own traffic. Read is COMReadMemory on that line in area
// 'R'. The fault suite turns one emulator fault on for dev1 before a two-byte read, then checks
// the result, the failure kind and how often the request went out.
class SerialLineTest : public SerialEmulatorTest {
protected:
    void SetUp() override
    {
        Image1 = GiveImage("dev1");
        Image2 = GiveImage("dev2");
        ClearJournal(CLineCOM);
    }

    bool Read(uint16_t aDevice, uint16_t aAddress, std::vector<uint8_t>& aBuffer, uint16_t aBlockSize = 16)
    {
        return COMReadMemory(LinePath(CLineCOM), CSerialSpeed, aDevice, 'R', aAddress, aBuffer, aBlockSize);
    }

    std::vector<uint8_t> Image1;
    std::vector<uint8_t> Image2;
};

TEST_F(SerialLineTest, DevicesShareTheLineByAddress)
{
    std::vector<uint8_t> buffer(8);
    ASSERT_TRUE(Read(1, 0, buffer));
    EXPECT_EQ(buffer, std::vector<uint8_t>(Image1.begin(), Image1.begin() + 8));
    ASSERT_TRUE(Read(0x2A, 0, buffer));
    EXPECT_EQ(buffer, std::vector<uint8_t>(Image2.begin(), Image2.begin() + 8));

    EXPECT_FALSE(Read(7, 0, buffer));  // nobody at 7
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::NoAnswer);
    const std::vector<std::string> frames = Frames(CLineCOM);
    // Five frames: one each for addresses 1 and 0x2A and three for address 7, since a request that
    // draws no answer goes out three times, as in the no-answer fault cases below.
    ASSERT_EQ(frames.size(), 5u);
    // The device address appears as four hex digits, 1 as 0001 and 0x2A as 002A, before start 0000
    // and count 08.
    EXPECT_EQ(frames[0], RequestFrame("$0001RR000008"));
    EXPECT_EQ(frames[1], RequestFrame("$002ARR000008"));
    EXPECT_EQ(frames[2], RequestFrame("$0007RR000008"));
}

TEST_F(SerialLineTest, WriteIdentifyAndCommand)
{
    const std::vector<uint8_t> data {0x00, 0x7F, 0x80, 0xFF};
    ASSERT_TRUE(COMWriteMemory(LinePath(CLineCOM), CSerialSpeed, 0x2A, 'D', 0x1234, data, 16));
    EXPECT_EQ(Emulator.ReadMemory("dev2", "D", 0x1234, 4), data);
    std::string id;
    ASSERT_TRUE(COMReadID(LinePath(CLineCOM), CSerialSpeed, 1, id));
    EXPECT_EQ(id, DeviceIDBytes("dev1"));  // code page 1251, checksum over unsigned bytes
    // Seeded with "old" so the check shows the call overwrites the answer with an empty one.
    std::string answer = "old";
    ASSERT_TRUE(COMCommand(LinePath(CLineCOM), CSerialSpeed, 1, "DW", answer));
    EXPECT_EQ(answer, "");
}

// Holds the fault word sent to the emulator, the expected result, the number of request frames on
// the line, and the failure kind expected when the read fails.
struct TFaultCase {
    const char* Name;
    std::string Fault;
    bool Result;
    size_t Frames;
    TExchangeFailureKind Reason;
};

void PrintTo(const TFaultCase& aCase, std::ostream* aStream)
{
    *aStream << aCase.Name;
}

class SerialFaultTest : public SerialLineTest, public testing::WithParamInterface<TFaultCase> {};

TEST_P(SerialFaultTest, AnswersAsTheFaultAllows)
{
    const TFaultCase& c = GetParam();
    // 0xFFFF at 0x40: the answer's checksum (9E) has a letter, so a lower-case one differs.
    Emulator.WriteMemory("dev1", "R", 0x40, {0xFF, 0xFF});
    Emulator.Send("serial fault dev1 " + c.Fault + " *");
    std::vector<uint8_t> buffer(2);
    EXPECT_EQ(Read(1, 0x40, buffer), c.Result);
    if (c.Result)
        EXPECT_EQ(buffer, (std::vector<uint8_t> {0xFF, 0xFF}));
    else
        EXPECT_EQ(LastExchangeFailure().Kind, c.Reason);
    // Each case sends one request, start 0x40 and count 02. The number of copies shows retries:
    // three when no answer comes, one for a bad or refused answer.
    EXPECT_EQ(Frames(CLineCOM), std::vector<std::string>(c.Frames, RequestFrame("$0001RR004002")));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SerialFaultTest,
    testing::Values(TFaultCase {"NoiseBeforeStart", "noise:20", true, 1, TExchangeFailureKind::None},
                    TFaultCase {"CRBeforeAnswer", "leadingcr", true, 1, TExchangeFailureKind::None},
                    TFaultCase {"SplitAnswer", "split:3", true, 1, TExchangeFailureKind::None},
                    TFaultCase {"LateInsideTheWindow", "slow:60", true, 1, TExchangeFailureKind::None},
                    TFaultCase {"LowerCaseChecksum", "lowersum", false, 3, TExchangeFailureKind::NoAnswer},
                    TFaultCase {"WrongChecksum", "badsum", false, 3, TExchangeFailureKind::NoAnswer},
                    TFaultCase {"Silent", "silent", false, 3, TExchangeFailureKind::NoAnswer},
                    TFaultCase {"Garbage", "garbage", false, 3, TExchangeFailureKind::NoAnswer},
                    TFaultCase {"OnePairShort", "short", false, 1, TExchangeFailureKind::BadAnswer},
                    TFaultCase {"OnePairLong", "long", false, 1, TExchangeFailureKind::BadAnswer},
                    TFaultCase {"Refusal", "refuse", false, 1, TExchangeFailureKind::Refused}),
    [](const testing::TestParamInfo<TFaultCase>& aInfo) { return std::string(aInfo.param.Name); });

TEST_F(SerialLineTest, FaultLimitedToAnAddressRangeEndsTheTransferThere)
{
    Emulator.Send("serial fault dev1 refuse * 0x0100-0x01FF");
    std::vector<uint8_t> buffer(8);
    EXPECT_TRUE(Read(1, 0x80, buffer));
    EXPECT_FALSE(Read(1, 0x180, buffer));

    // Blocks at 0, 0x80 and 0x100 of a 300-byte read: the third is refused, the first two stay read.
    ClearJournal(CLineCOM);
    std::vector<uint8_t> big(300, 0xEE);
    // Blocks of 128 split 300 bytes into 128 at 0, 128 at 0x80 and 44 (0x2C) at 0x100; only the
    // last lies in the refused range.
    EXPECT_FALSE(Read(1, 0, big, 128));
    // Only the image's 64 bytes are compared; the 0xEE fill would show any of them left unread.
    EXPECT_TRUE(std::equal(Image1.begin(), Image1.end(), big.begin()));
    const std::vector<std::string> frames = Frames(CLineCOM);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2], RequestFrame("$0001RR01002C"));
}

}  // namespace
