/*
 * Tests the serial exchange in two layers. The pure frame functions (checksum, request text,
 * finding and decoding answers, the speed table) are checked through tables. Whole exchanges run
 * against TPtyDevice, a pseudo-terminal whose far end is driven either by TSerialMemoryDevice,
 * which answers frames from its memory areas, or by a lambda that returns timed writes.
 * COMPortTest counts open descriptors in SetUp; TearDown checks that count again and checks the
 * port's lock, so every exchange path, including failures and exceptions, must close the port and
 * unlock it. LastExchangeFailure reports the kind and text of the latest failure.
 */
#include "ExceptionUnit.h"
#include "ExchangeCOMUnit.h"
#include "ExchangeContextUnit.h"
#include "ExchangeFailureUnit.h"
#include "ExchangeUtilityUnit.h"
#include "LogUnit.h"
#include "SerialTestDevice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- Frame functions ----------------------------------------------------------------------

TEST(COMFrameTest, ChecksumSumsUnsignedBytes)
{
    // The '$' counts as well. The bytes add up to 686, and 686 mod 256 is 174, which is 0xAE.
    EXPECT_EQ(COMChecksum("$0001RR001004"), 0xAE);
    EXPECT_EQ(COMChecksum("\xC0\xC1"), 0x81);  // cp1251 text: bytes above 0x7F count as they are
    // 0xFF + 0x01 = 0x100 wraps to 0x00, just as 0xC0 + 0xC1 = 0x181 wraps to 0x81 above.
    EXPECT_EQ(COMChecksum("\xFF\x01"), 0x00);
    // Always two upper-case hex digits, zero-padded.
    EXPECT_EQ(COMChecksumText("\x0A"), "0A");
}

struct TRequestCase {
    const char* Name;
    std::string Frame;
    std::string Expected;
};

// googletest calls this to name a failing parameter instead of dumping its bytes.
void PrintTo(const TRequestCase& aCase, std::ostream* aStream)
{
    *aStream << aCase.Name;
}

class COMRequestTest : public testing::TestWithParam<TRequestCase> {};

// The frames are built when the suite is instantiated, so this body only compares the built text
// with the expected text.
TEST_P(COMRequestTest, BuildsTheExactFrame)
{
    EXPECT_EQ(GetParam().Frame, GetParam().Expected);
}

const uint8_t CWriteData[] = {0x01, 0xAB, 0xFF};
const uint8_t CSelectChannel1[] = {0xF0};
const uint8_t CSelectChannel9[] = {0xE8};

INSTANTIATE_TEST_SUITE_P(
    Frames, COMRequestTest,
    testing::Values(
        TRequestCase {"ReadLowerCaseArea", COMFrame(COMRequestText(1, COMReadBody('r', 0x0010, 4))), "$0001RR001004AE\r"},
        TRequestCase {"ReadBlock16", COMRequestText(0x12, COMReadBody('F', 0xABCD, 16)), "$0012RFABCD10"},
        TRequestCase {"ReadBlock128", COMRequestText(1, COMReadBody('R', 0x0100, 128)), "$0001RR010080"},
        TRequestCase {"ReadBlock300", COMRequestText(1, COMReadBody('R', 0x0100, 300)), "$0001RR01001" "2C"},
        TRequestCase {"Write", COMRequestText(0xFFFF, COMWriteBody('i', 0x0002, CWriteData)), "$FFFFWI00020301ABFF"},
        TRequestCase {"DW", COMFrame(COMRequestText(1, "DW")), "$0001DW80\r"},
        TRequestCase {"IR", COMFrame(COMRequestText(1, "IR")), "$0001IR80\r"},
        TRequestCase {"SelectChannel1", COMFrame(COMRequestText(0xFFFE, COMWriteBody('R', 0, CSelectChannel1))),
                      "$FFFEWR000001F07B\r"},
        TRequestCase {"SelectChannel9", COMFrame(COMRequestText(0xFFFE, COMWriteBody('R', 0, CSelectChannel9))),
                      "$FFFEWR000001E882\r"}),
    [](const testing::TestParamInfo<TRequestCase>& aInfo) { return std::string(aInfo.param.Name); });

struct TAnswerCase {
    const char* Name;
    std::string Received;
    TCOMFrameStatus Status;
    std::string Answer;         // on Found
    bool Decodes;               // as a read answer of 2 bytes
    std::vector<uint8_t> Data;  // what the 2-byte buffer holds afterwards (starting from 0xEE 0xEE)
};

void PrintTo(const TAnswerCase& aCase, std::ostream* aStream)
{
    *aStream << aCase.Name;
}

class COMAnswerTest : public testing::TestWithParam<TAnswerCase> {};

TEST_P(COMAnswerTest, FindsAndDecodes)
{
    // Every answer is decoded as a 2-byte read into a buffer preset to 0xEE 0xEE, so partial
    // writes show up.
    const TAnswerCase& c = GetParam();
    std::string buffer = c.Received;
    std::string answer = "untouched";
    ASSERT_EQ(COMFindAnswerFrame(buffer, answer), c.Status);
    if (c.Status != TCOMFrameStatus::Found) {
        // On any status other than Found, the answer string must be left alone.
        EXPECT_EQ(answer, "untouched");
        return;
    }
    EXPECT_EQ(answer, c.Answer);
    std::vector<uint8_t> data(2, 0xEE);
    EXPECT_EQ(COMDecodeReadAnswer(answer, data), c.Decodes);
    EXPECT_EQ(data, c.Data);
}

const std::vector<uint8_t> CUntouched {0xEE, 0xEE};

INSTANTIATE_TEST_SUITE_P(
    Answers, COMAnswerTest,
    testing::Values(
        TAnswerCase {"Good", AnswerFrame("!0001RRABCD"), TCOMFrameStatus::Found, "!0001RRABCD", true, {0xAB, 0xCD}},
        TAnswerCase {"NoiseBeforeStart", "\x00\xFFxyz" + AnswerFrame("!0001RRABCD"), TCOMFrameStatus::Found, "!0001RRABCD",
                     true, {0xAB, 0xCD}},
        // An echo or noise with a CR before the start must not end the frame.
        TAnswerCase {"CRBeforeStart", "\r" + AnswerFrame("!0001RRABCD"), TCOMFrameStatus::Found, "!0001RRABCD", true,
                     {0xAB, 0xCD}},
        TAnswerCase {"EchoBeforeStart", "$0001RR001002AC\r" + AnswerFrame("!0001RR1234"), TCOMFrameStatus::Found,
                     "!0001RR1234", true, {0x12, 0x34}},
        TAnswerCase {"LowerCaseData", AnswerFrame("!0001RRabcd"), TCOMFrameStatus::Found, "!0001RRabcd", true,
                     {0xAB, 0xCD}},
        TAnswerCase {"LowerCaseChecksum", "!0001RRFFFF9e\r", TCOMFrameStatus::BadChecksum, "", false, CUntouched},
        TAnswerCase {"WrongChecksum", "!0001RRFFFF9F\r", TCOMFrameStatus::BadChecksum, "", false, CUntouched},
        TAnswerCase {"OneCharacterLonger", AnswerFrame("!0001RRABCD0"), TCOMFrameStatus::Found, "!0001RRABCD0", false,
                     CUntouched},
        TAnswerCase {"OneCharacterShorter", AnswerFrame("!0001RRABC"), TCOMFrameStatus::Found, "!0001RRABC", false,
                     CUntouched},
        // Bytes before the bad pair stay converted.
        TAnswerCase {"NonHexPair", AnswerFrame("!0001RRAB+1"), TCOMFrameStatus::Found, "!0001RRAB+1", false, {0xAB, 0xEE}},
        TAnswerCase {"Refusal", AnswerFrame("?0001RR"), TCOMFrameStatus::Found, "?0001RR", false, CUntouched},
        TAnswerCase {"NoCRYet", "!0001RRABCD90", TCOMFrameStatus::Incomplete, "", false, CUntouched},
        TAnswerCase {"OnlyNoise", "\r\r\x01zz\r", TCOMFrameStatus::Incomplete, "", false, CUntouched},
        TAnswerCase {"TooShortForChecksum", "!\r", TCOMFrameStatus::BadChecksum, "", false, CUntouched},
        TAnswerCase {"StartAndChecksumOnly", AnswerFrame("!"), TCOMFrameStatus::Found, "!", false, CUntouched}),
    [](const testing::TestParamInfo<TAnswerCase>& aInfo) { return std::string(aInfo.param.Name); });

TEST(COMFrameTest, CutKeepsTheFrameFromStartToCR)
{
    // After Found, the buffer keeps only the text from the start character through the checksum.
    // The noise, the CR and the text after them are cut off.
    std::string buffer = "noise" + AnswerFrame("!0001DW") + "after";
    std::string answer;
    ASSERT_EQ(COMFindAnswerFrame(buffer, answer), TCOMFrameStatus::Found);
    EXPECT_EQ(buffer, "!0001DW" + COMChecksumText("!0001DW"));
}

TEST(COMFrameTest, ExclamationWinsOverEarlierQuestionMark)
{
    // A later '!' frame wins over a stray '?' that came first.
    std::string buffer = "?" + AnswerFrame("!0001DW");
    std::string answer;
    ASSERT_EQ(COMFindAnswerFrame(buffer, answer), TCOMFrameStatus::Found);
    EXPECT_EQ(answer, "!0001DW");
}

TEST(COMFrameTest, AnswerTextFromTheEighthCharacter)
{
    // "!0001IR" is seven characters, so the text starts at index 7, and shorter answers give an
    // empty string.
    EXPECT_EQ(COMAnswerText("!0001IRРД-6"), "РД-6");
    EXPECT_EQ(COMAnswerText("!0001DW"), "");
    EXPECT_EQ(COMAnswerText("!"), "");
}

TEST(COMFrameTest, SpeedTable)
{
    // The table accepts only listed rates, including 50, 134 and 4000000. Neighbours such as 9601
    // and 4000001 fail.
    for (uint32_t speed : {50u, 134u, 9600u, 115200u, 576000u, 4000000u})
        EXPECT_TRUE(IsCOMSpeed(speed)) << speed;
    for (uint32_t speed : {0u, 9601u, 14400u, 128000u, 4000001u})
        EXPECT_FALSE(IsCOMSpeed(speed)) << speed;
}

// ---- Serial over a bare pseudo-terminal -----------------------------------------------------

class COMPortTest : public testing::Test {
protected:
    void SetUp() override { FDescriptors = OpenDescriptorCount(); }

    void TearDown() override
    {
        // Stopping the device first releases its own pseudo-terminal descriptors, which were
        // opened after SetUp counted. Without this the count could not match.
        Device.Stop();
        // Every path closes the port and releases the lock.
        EXPECT_EQ(OpenDescriptorCount(), FDescriptors);
        EXPECT_TRUE(PortLockIsFree());
    }

    // Tries the port's lock from another thread without waiting.
    bool PortLockIsFree()
    {
        // The check runs on another thread, so a lock still held by this thread shows as taken.
        // The mutex is the one the lock table keeps for this device's lock-file path.
        bool free = false;
        std::thread other([&] {
            auto& mutex = Context.LockTable().MutexFor(DeviceLockFilePath(Device.Path()));
            free = mutex.try_lock();
            if (free)
                mutex.unlock();
        });
        other.join();
        return free;
    }

    // Frames after the device has seen everything the transport wrote.
    std::vector<std::string> FinalFrames()
    {
        Device.Stop();
        return Device.Frames();
    }

    TExchangeContext Context;
    TPtyDevice Device;
    TSerialMemoryDevice Memory;
    int FDescriptors = 0;
};

TEST_F(COMPortTest, ReadsWritesAndIdentifies)
{
    // std::ref makes the device answer from this fixture's Memory rather than a copy, so later
    // checks on Memory.Area see what was written.
    Device.Start(std::ref(Memory));
    const std::vector<uint8_t> written {0x10, 0x20, 0x30, 0xFE};
    // The last argument is the block size. Four bytes fit in one frame, and the lower-case 'f'
    // used for the read below reaches the same area, because both frames carry "F".
    ASSERT_TRUE(COMWriteMemory(Device.Path(), 115200, 1, 'F', 0x0200, written, 16));
    std::vector<uint8_t> read(4);
    ASSERT_TRUE(COMReadMemory(Device.Path(), 115200, 1, 'f', 0x0200, read, 16));
    EXPECT_EQ(read, written);

    std::string id = "old";
    ASSERT_TRUE(COMReadID(Device.Path(), 9600, 1, id));
    EXPECT_EQ(id, Memory.IDText);

    std::string answer = "old";
    ASSERT_TRUE(COMCommand(Device.Path(), 9600, 1, "DW", answer));
    EXPECT_EQ(answer, "");
    const std::vector<std::string> frames = FinalFrames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], "$0001WF020004102030FE" + COMChecksumText("$0001WF020004102030FE"));
    EXPECT_EQ(frames[1], "$0001RF020004" + COMChecksumText("$0001RF020004"));
    // The IR and DW frames have a fixed text, so their checksum is always 80.
    EXPECT_EQ(frames[2], "$0001IR80");
    EXPECT_EQ(frames[3], "$0001DW80");
}

TEST_F(COMPortTest, SilenceSendsThreeIdenticalFrames)
{
    // A responder that never answers: the transport sends the same frame three times, then fails
    // with NoAnswer and names the port in the failure text.
    Device.Start([](const std::string&) { return std::vector<TDeviceWrite> {}; });
    std::vector<uint8_t> buffer(4);
    EXPECT_FALSE(COMReadMemory(Device.Path(), 9600, 1, 'R', 0x10, buffer, 16));
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::NoAnswer);
    EXPECT_NE(LastExchangeFailure().Text.find(Device.Path()), std::string::npos);
    EXPECT_EQ(FinalFrames(), std::vector<std::string>(3, "$0001RR001004AE"));
}

TEST_F(COMPortTest, SplitAnswerIsJoined)
{
    Memory.Area('R')[0x10] = 0x5A;
    Device.Start([&](const std::string& aFrame) {
        const std::string whole = Memory(aFrame).front().Bytes;
        // The first 5 bytes go at once and the rest after a delay of 60. The reader must join the
        // pieces into one answer, so only one frame is sent.
        return std::vector<TDeviceWrite> {{0, whole.substr(0, 5)}, {60, whole.substr(5)}};
    });
    std::vector<uint8_t> buffer(1);
    EXPECT_TRUE(COMReadMemory(Device.Path(), 9600, 1, 'R', 0x10, buffer, 16));
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_EQ(FinalFrames().size(), 1u);
}

TEST_F(COMPortTest, NoiseAndCRBeforeTheAnswerAreSkipped)
{
    Memory.Area('R')[0x10] = 0xA5;
    Device.Start([&](const std::string& aFrame) {
        // The leading CR and noise are skipped without a retry.
        return std::vector<TDeviceWrite> {{0, "\r\x01zz\r" + Memory(aFrame).front().Bytes}};
    });
    std::vector<uint8_t> buffer(1);
    EXPECT_TRUE(COMReadMemory(Device.Path(), 9600, 1, 'R', 0x10, buffer, 16));
    EXPECT_EQ(buffer[0], 0xA5);
    EXPECT_EQ(FinalFrames().size(), 1u);
}

TEST_F(COMPortTest, RefusalSendsOneFrame)
{
    // A refusal is final: one frame, no retry, and the failure kind is Refused.
    Device.Start([](const std::string&) { return std::vector<TDeviceWrite> {{0, AnswerFrame("?0001RR")}}; });
    std::vector<uint8_t> buffer(4);
    EXPECT_FALSE(COMReadMemory(Device.Path(), 9600, 1, 'R', 0x10, buffer, 16));
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::Refused);
    EXPECT_EQ(FinalFrames().size(), 1u);
}

TEST_F(COMPortTest, WrongLengthFailsAfterOneFrame)
{
    // Three hex digits for a 2-byte read: BadAnswer after one frame, and the caller's buffer is
    // not touched.
    Device.Start([](const std::string&) { return std::vector<TDeviceWrite> {{0, AnswerFrame("!0001RRABC")}}; });
    std::vector<uint8_t> buffer {0xEE, 0xEE};
    EXPECT_FALSE(COMReadMemory(Device.Path(), 9600, 1, 'R', 0x10, buffer, 16));
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::BadAnswer);
    EXPECT_EQ(buffer, (std::vector<uint8_t> {0xEE, 0xEE}));
    EXPECT_EQ(FinalFrames().size(), 1u);
}

TEST_F(COMPortTest, ThreeHundredBytesGoInBlocksOf128)
{
    auto& area = Memory.Area('R');
    // The bytes count up from 7 and wrap after 255. A block size of 128 splits 300 bytes into 128
    // + 128 + 44, which gives counts 80, 80 and 2C at addresses 1000, 1080 and 1100.
    std::iota(area.begin() + 0x1000, area.begin() + 0x1000 + 300, uint8_t {7});
    Device.Start(std::ref(Memory));
    std::vector<uint8_t> buffer(300);
    ASSERT_TRUE(COMReadMemory(Device.Path(), 115200, 1, 'R', 0x1000, buffer, 128));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), area.begin() + 0x1000));
    const std::vector<std::string> frames = FinalFrames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].substr(0, 13), "$0001RR100080");
    EXPECT_EQ(frames[1].substr(0, 13), "$0001RR108080");
    EXPECT_EQ(frames[2].substr(0, 13), "$0001RR11002C");
}

TEST_F(COMPortTest, WriteOf300BytesCarriesACountOfThreeDigits)
{
    Device.Start(std::ref(Memory));
    std::vector<uint8_t> data(300);
    std::iota(data.begin(), data.end(), uint8_t {1});
    // A block size of 300 lets the whole write go out in one frame.
    ASSERT_TRUE(COMWriteMemory(Device.Path(), 115200, 1, 'D', 0x0100, data, 300));
    const std::vector<std::string> frames = FinalFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].substr(0, 14), "$0001WD01001" "2C");
    EXPECT_TRUE(std::equal(data.begin(), data.end(), Memory.Area('D').begin() + 0x100));
}

TEST_F(COMPortTest, SizeZeroSendsNothing)
{
    Device.Start(std::ref(Memory));
    std::vector<uint8_t> empty;
    // An empty range returns false and sends nothing.
    EXPECT_FALSE(COMReadMemory(Device.Path(), 9600, 1, 'R', 0x10, empty, 16));
    EXPECT_FALSE(COMWriteMemory(Device.Path(), 9600, 1, 'R', 0x10, empty, 16));
    EXPECT_TRUE(FinalFrames().empty());
}

TEST_F(COMPortTest, UnknownSpeedSendsNothing)
{
    Device.Start(std::ref(Memory));
    std::vector<uint8_t> buffer(4);
    // 9601 is not in the speed table, so the exchange fails before writing, and OpenCOMPort leaves
    // the handle unchanged.
    EXPECT_FALSE(COMReadMemory(Device.Path(), 9601, 1, 'R', 0x10, buffer, 16));
    int handle = 1234;
    EXPECT_FALSE(OpenCOMPort(Device.Path(), 9601, handle));
    EXPECT_EQ(handle, 1234);
    EXPECT_TRUE(FinalFrames().empty());
}

TEST_F(COMPortTest, RangesTheWireCannotCarryAreRefused)
{
    Device.Start(std::ref(Memory));
    std::vector<uint8_t> buffer(0x20);
    // 0xFFF0 + 0x20 runs past 0xFFFF, the largest address four hex digits can carry.
    EXPECT_FALSE(COMReadMemory(Device.Path(), 9600, 1, 'R', 0xFFF0, buffer, 16));  // would wrap to 0
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::TooLarge);
    std::vector<uint8_t> huge(0x10000);
    EXPECT_FALSE(COMReadMemory(Device.Path(), 9600, 1, 'R', 0, huge, 128));
    // A CR as the area letter, or inside a command, would end the frame early, so both are refused
    // before anything is sent.
    EXPECT_FALSE(COMReadMemory(Device.Path(), 9600, 1, '\r', 0, std::span(buffer).first(1), 16));
    std::string answer;
    EXPECT_FALSE(COMCommand(Device.Path(), 9600, 1, "D\rW", answer));
    EXPECT_TRUE(FinalFrames().empty());
}

TEST_F(COMPortTest, BlockSizeZeroRaisesBeforeTakingThePort)
{
    Device.Start(std::ref(Memory));
    std::vector<uint8_t> buffer(4);
    // Block size zero throws Exception before the port is opened or locked, which the lock check
    // below confirms.
    EXPECT_THROW(COMReadMemory(Device.Path(), 9600, 1, 'R', 0x10, buffer, 0), Exception);
    EXPECT_THROW(COMWriteMemory(Device.Path(), 9600, 1, 'R', 0x10, buffer, 0), Exception);
    EXPECT_TRUE(PortLockIsFree());
    EXPECT_TRUE(FinalFrames().empty());
}

TEST_F(COMPortTest, MissingPortFailsAfterItsTries)
{
    std::vector<uint8_t> buffer(4);
    EXPECT_FALSE(COMReadMemory("/dev/pts/does-not-exist", 9600, 1, 'R', 0x10, buffer, 16));
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::Gone);
}

TEST_F(COMPortTest, TrafficLogHoldsFramesWhenSwitchedOn)
{
    char program[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", program, sizeof program - 1), 0);
    // Builds the log file's name the same way the logger does: the log folder, the program name
    // taken from /proc/self/exe, and the exchange suffix.
    const std::string logFile = LogFolder() + "/" + LogProgramName(program) + "_exchange_com.txt";
    ::unlink(logFile.c_str());

    Device.Start(std::ref(Memory));
    std::string answer;
    ASSERT_TRUE(COMCommand(Device.Path(), 9600, 1, "DW", answer));
    EXPECT_EQ(::access(logFile.c_str(), F_OK), -1);  // off by default: nothing written

    // The flag is a global. It is reset before the ASSERT below, so a failed exchange cannot leave
    // it on for later tests.
    COMTrafficLogEnabled = true;
    const bool done = COMCommand(Device.Path(), 9600, 1, "DW", answer);
    COMTrafficLogEnabled = false;
    ASSERT_TRUE(done);
    std::ifstream log(logFile);
    std::stringstream text;
    text << log.rdbuf();
    ::unlink(logFile.c_str());
    ::rmdir(LogFolder().c_str());  // only when nothing else is in it
    // Sent frames are logged after ">> " and received ones after "<< ", each ending with its CR
    // and then a newline.
    EXPECT_NE(text.str().find("]: >> $0001DW80\r\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("]: << " + AnswerFrame("!0001DW")), std::string::npos) << text.str();
}

TEST_F(COMPortTest, PortIsRawAfterOpening)
{
    int handle = CCOMNoHandle;
    ASSERT_TRUE(OpenCOMPort(Device.Path(), 19200, handle));
    termios settings {};
    ASSERT_EQ(::tcgetattr(handle, &settings), 0);
    // Raw mode: 8 data bits; no canonical input, echo or signals; no CR translation or XON flow
    // control; no output processing. The handle is also close-on-exec and non-blocking.
    EXPECT_EQ(::cfgetospeed(&settings), speed_t {B19200});
    EXPECT_EQ(settings.c_cflag & CSIZE, tcflag_t {CS8});
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(settings.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    EXPECT_NE(::fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(handle, F_GETFL) & O_NONBLOCK, 0);

    uint8_t byte = 0;
    // The port is non-blocking, so with nothing received the read fails at once instead of
    // waiting.
    EXPECT_FALSE(COMReadByte(handle, byte));  // non-blocking: nothing waits
    CloseCOMPort(handle);
    // CloseCOMPort resets the handle to CCOMNoHandle.
    EXPECT_EQ(handle, CCOMNoHandle);
}

}  // namespace
