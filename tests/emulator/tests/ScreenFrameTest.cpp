// The screen frame of a converter with a large display: reads of area 'z' hand it out in order,
// the command 0x79 starts over, and nothing is handed out past its end.
#include "ControlCommandInterpreter.h"
#include "EmulatedConverter.h"
#include "ReportChecksum.h"
#include "ScreenFrame.h"
#include "SeededBytes.h"

#include <gtest/gtest.h>

namespace rd6emu {
namespace {

// Passed to both AcceptRequest and ProduceAnswer, so each answer is fetched on the connection its
// request came in on.
constexpr int Conn = 3;
constexpr std::uint8_t ScreenReadCode = 0x7A;  // area 'z' goes on the wire as its own code
constexpr std::size_t Block = 80;

Bytes Request(std::uint32_t address, std::uint8_t code, std::uint8_t count)
{
    // The address goes little-endian into four bytes, then the code and the count; 0x1234 gives 34
    // 12 00 00. ReportChecksum over these six bytes is appended.
    Bytes report = {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                    static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24), code, count};
    report.push_back(ReportChecksum(report));
    return report;
}

class ScreenFrameTest : public ::testing::Test {
protected:
    // The status byte and the data of a read of area 'z'.
    std::pair<std::uint8_t, Bytes> ReadScreen(std::uint32_t address, std::uint8_t count)
    {
        converter.AcceptRequest(Conn, Request(address, ScreenReadCode, count));
        // Asks for count + 3 bytes: status, length byte, the data and one trailing byte; the data
        // is cut by the length byte answer[1], so a refused answer with length 0 yields empty
        // data.
        const Bytes answer = converter.ProduceAnswer(Conn, count + 3u).bytes;
        return {answer[0], Bytes(answer.begin() + 2, answer.begin() + 2 + answer[1])};
    }
    std::uint8_t Restart()
    {
        // The restart is a command with address 0 and count 0; only the status byte of its answer
        // is returned.
        converter.AcceptRequest(Conn, Request(0, ScreenRestartCommand, 0));
        return converter.ProduceAnswer(Conn, CommandAnswerLength).bytes[0];
    }

    EmulatedConverter converter{"12345678", 0x1015, "РД-6 r1.004 12345678"};
    // The fixture only builds the frame; tests that want it call LoadScreen, and
    // WithoutAFrameEveryReadIsRefused relies on that.
    const Bytes frame = SeededBytes(11).Take(ScreenFrameSize);
};

TEST_F(ScreenFrameTest, ReadsTakeTheNextBytesWhateverTheAddressAndRestartStartsOver)
{
    converter.LoadScreen(frame);
    Bytes got;
    // Two reads at 0 and one at 0x1234 still come out as frame bytes 0 to 239 in order, so the
    // address plays no part.
    for (std::uint32_t address : {0u, 0u, 0x1234u}) {
        const auto [status, data] = ReadScreen(address, Block);
        ASSERT_EQ(status, StatusDone);
        got.insert(got.end(), data.begin(), data.end());
    }
    EXPECT_EQ(got, Bytes(frame.begin(), frame.begin() + 3 * Block));

    EXPECT_EQ(Restart(), StatusDone);
    EXPECT_EQ(converter.Journal().back().kind, RequestKind::Command);
    EXPECT_EQ(ReadScreen(0, Block).second, Bytes(frame.begin(), frame.begin() + Block));
    // Area ScreenFrameArea still reads as zeros after the reads, so the frame is not stored in
    // memory.
    EXPECT_EQ(converter.ReadMemory(ScreenFrameArea, 0, 4), Bytes(4, 0)) << "the frame is no memory";
}

// 9600 reads of 80 bytes are the whole frame; then every read is refused until a restart.
TEST_F(ScreenFrameTest, TheWholeFrameAndNothingPastItsEnd)
{
    converter.LoadScreen(frame);
    Bytes got;
    // Stops one block short: block + 1 < ScreenFrameSize / Block leaves exactly Block bytes for
    // the reads below.
    for (std::size_t block = 0; block + 1 < ScreenFrameSize / Block; ++block) {
        const auto [status, data] = ReadScreen(0, Block);
        ASSERT_EQ(status, StatusDone) << block;
        got.insert(got.end(), data.begin(), data.end());
    }
    // With 80 bytes left, an 81-byte read is refused rather than answered short.
    EXPECT_EQ(ReadScreen(0, Block + 1).first, StatusBadRequest) << "a read the rest cannot fill";
    const auto [status, last] = ReadScreen(0, Block);
    ASSERT_EQ(status, StatusDone) << "the refused read took nothing";
    got.insert(got.end(), last.begin(), last.end());
    EXPECT_EQ(got, frame);

    // Once the frame is used up, reads of 1 and of 80 bytes are both refused with no data.
    for (std::uint8_t count : {1, 80}) {
        const auto [pastEnd, data] = ReadScreen(0, count);
        EXPECT_EQ(pastEnd, StatusBadRequest);
        EXPECT_TRUE(data.empty());
    }
    EXPECT_EQ(Restart(), StatusDone);
    // After the restart the position is back at the first byte of the same frame.
    EXPECT_EQ(ReadScreen(0, 2).second, Bytes(frame.begin(), frame.begin() + 2));
}

TEST_F(ScreenFrameTest, WithoutAFrameEveryReadIsRefused)
{
    EXPECT_EQ(ReadScreen(0, Block).first, StatusBadRequest);
    EXPECT_EQ(Restart(), StatusDone);
    // A restart does not make a frame, so reads stay refused.
    EXPECT_EQ(ReadScreen(0, 1).first, StatusBadRequest);
}

// A busy or refused answer carries nothing out, so the retry gets the same bytes.
TEST_F(ScreenFrameTest, AnUnansweredReadTakesNothing)
{
    converter.LoadScreen(frame);
    // The scripted faults take the next requests in order: the first read is answered busy, the
    // second refused with status 2.
    converter.ScriptFaults({Fault{FaultMode::Busy}, Fault{FaultMode::Refuse}});
    EXPECT_EQ(ReadScreen(0, Block).first, StatusBusy);
    EXPECT_EQ(ReadScreen(0, Block).first, 2);
    // Neither unanswered read moved the position, so the third gets the first block.
    EXPECT_EQ(ReadScreen(0, Block).second, Bytes(frame.begin(), frame.begin() + Block));
}

TEST(ScreenFrameControlTest, ScreenCommandLoadsSeededBytes)
{
    auto converter = std::make_shared<EmulatedConverter>("12345678", 0x1015, "РД-6");
    ControlCommandInterpreter interpreter(ConverterMap{{"12345678", converter}}, nullptr, true);
    // Loading zeros and reading 10 bytes moves the position, so the 64-byte read below shows that
    // the screen command both replaces the frame and rewinds it.
    converter->LoadScreen(Bytes(ScreenFrameSize, 0));
    converter->AcceptRequest(Conn, Request(0, ScreenReadCode, 10));
    converter->ProduceAnswer(Conn, 13);

    // screen <key> <seed> loads SeededBytes(seed) into that converter.
    EXPECT_EQ(interpreter.Execute("screen 12345678 42").lines.back(), "ok");
    converter->AcceptRequest(Conn, Request(0, ScreenReadCode, 64));
    const Bytes answer = converter->ProduceAnswer(Conn, 67).bytes;
    EXPECT_EQ(Bytes(answer.begin() + 2, answer.begin() + 66), SeededBytes(42).Take(64)) << "from the start again";

    // Missing key, missing seed, a seed that is not a number, an unknown key and an extra argument
    // must each end with a line starting with error.
    for (const char* bad : {"screen", "screen 12345678", "screen 12345678 x", "screen nobody 1",
                            "screen 12345678 1 2"})
        EXPECT_TRUE(interpreter.Execute(bad).lines.back().starts_with("error")) << bad;
}

}  // namespace
}  // namespace rd6emu
