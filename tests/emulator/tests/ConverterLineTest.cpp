// The lines behind the data tunnels: the USB tunnel commands, the line's echo, script and
// buffer, and the converter's side of the TCP frames.
#include "ControlCommandInterpreter.h"
#include "ConverterLine.h"
#include "EmulatorOptions.h"
#include "EmulatedConverter.h"
#include "ReportChecksum.h"
#include "SeededBytes.h"
#include "TunnelFrameStream.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace rd6emu {
namespace {

// Connection number passed to both AcceptRequest and ProduceAnswer, so each answer is taken on the
// connection that made the request.
constexpr int Conn = 5;

// Report layout: 4-byte little-endian address, code, count, data, then the checksum byte; address
// 0x20 gives 20 00 00 00. count is separate from data, so a counted read can carry no data.
Bytes Request(std::uint32_t address, std::uint8_t code, const Bytes& data, std::uint8_t count)
{
    Bytes report = {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                    static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24), code, count};
    report.insert(report.end(), data.begin(), data.end());
    report.push_back(ReportChecksum(report));
    return report;
}

// Address 0 and a count equal to the data size; a command without data, such as a fetch, has count
// 0.
Bytes Command(std::uint8_t code, const Bytes& data = {})
{
    return Request(0, code, data, static_cast<std::uint8_t>(data.size()));
}

class TunnelCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plain.EnableTunnelCommands();
        checked.EnableTunnelCommands();
    }
    // Status byte and answer bytes of a command.
    static std::pair<std::uint8_t, Bytes> Run(EmulatedConverter& converter, const Bytes& request)
    {
        converter.AcceptRequest(Conn, request);
        const Bytes answer = converter.ProduceAnswer(Conn, 128).bytes;
        return {answer[0], Bytes(answer.begin() + 2, answer.begin() + 2 + answer[1])};
    }

    EmulatedConverter plain{"87654321", 0x0FFF, "plain"};
    EmulatedConverter checked{"12345678", 0x1015, "checked"};
};

TEST_F(TunnelCommandTest, OpenCloseAndUnchangedPerLine)
{
    // The two data bytes set RS-232 and RS-485 in that order: 1 opens, 2 closes and 0 leaves a
    // line as it is.
    EXPECT_EQ(Run(plain, Command(TunnelLineCommand, {1, 0})).first, StatusDone);
    EXPECT_TRUE(plain.Line(Rs232Line).IsOpen());
    EXPECT_FALSE(plain.Line(Rs485Line).IsOpen());
    EXPECT_EQ(Run(plain, Command(TunnelLineCommand, {0, 1})).first, StatusDone);
    EXPECT_TRUE(plain.Line(Rs232Line).IsOpen()) << "0 leaves the other line as it is";
    EXPECT_EQ(Run(plain, Command(TunnelLineCommand, {2, 0})).first, StatusDone);
    EXPECT_FALSE(plain.Line(Rs232Line).IsOpen());
    EXPECT_TRUE(plain.Line(Rs485Line).IsOpen());

    // 3 is no valid setting, and a single data byte lacks the RS-485 setting.
    EXPECT_EQ(Run(plain, Command(TunnelLineCommand, {3, 0})).first, StatusBadRequest);
    EXPECT_EQ(Run(plain, Command(TunnelLineCommand, {1})).first, StatusBadRequest);
    plain.Line(Rs232Line).SetRefuseOpen(true);
    EXPECT_NE(Run(plain, Command(TunnelLineCommand, {1, 0})).first, StatusDone);
    EXPECT_FALSE(plain.Line(Rs232Line).IsOpen());
}

TEST_F(TunnelCommandTest, DataAndFetchNeedAnOpenLine)
{
    // Both send and fetch need an open line, and a refused send leaves nothing queued for the
    // host.
    EXPECT_EQ(Run(plain, Command(TunnelSendRs485, {1, 2})).first, StatusLineClosed);
    EXPECT_EQ(Run(plain, Command(TunnelFetchRs485)).first, StatusLineClosed);
    EXPECT_EQ(plain.Line(Rs485Line).PendingToHost(), 0u);
}

TEST_F(TunnelCommandTest, EchoComesBackInFetchesOfAtMost126Or125Bytes)
{
    // Two sends of 128 bytes make 256 to echo; with at most 126 per fetch that is 126+126+4, and
    // with 125 it is 125+125+6, so four fetches always drain it.
    const Bytes data = SeededBytes(3).Take(128);
    for (EmulatedConverter* converter : {&plain, &checked}) {
        ASSERT_EQ(Run(*converter, Command(TunnelLineCommand, {0, 1})).first, StatusDone);
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(Run(*converter, Command(TunnelSendRs485, data)).first, StatusDone);
        const std::size_t most = converter->ChecksumMode() ? 125 : 126;
        Bytes back;
        for (int fetch = 0; fetch < 4; ++fetch) {
            const auto [status, bytes] = Run(*converter, Command(TunnelFetchRs485));
            ASSERT_EQ(status, StatusDone);
            EXPECT_LE(bytes.size(), most);
            back.insert(back.end(), bytes.begin(), bytes.end());
        }
        Bytes twice = data;
        twice.insert(twice.end(), data.begin(), data.end());
        EXPECT_EQ(back, twice);
        // Every command on the line belongs to one session, which records all bytes received and
        // the count sent back.
        const std::vector<LineSession> sessions = converter->Line(Rs485Line).Sessions();
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0].received, twice);
        EXPECT_EQ(sessions[0].sent, twice.size());
    }
}

TEST_F(TunnelCommandTest, DataCommandSizesAndSharedCodes)
{
    ASSERT_EQ(Run(plain, Command(TunnelLineCommand, {1, 0})).first, StatusDone);
    // 129 bytes is over the limit for one send, while 128 is accepted, as in the echo test above.
    EXPECT_EQ(Run(plain, Request(0, TunnelSendRs232, Bytes(129, 1), 129)).first, StatusBadRequest);
    EXPECT_EQ(plain.Line(Rs232Line).PendingToHost(), 0u);

    // With an address it is a write of area P, and a counted 0x83 a read of it.
    plain.AcceptRequest(Conn, Request(0x20, TunnelSendRs232, {7, 8}, 2));
    EXPECT_EQ(plain.ProduceAnswer(Conn, 2).bytes[0], StatusDone);
    EXPECT_EQ(plain.ReadMemory(3, 0x20, 2), (Bytes{7, 8}));
    EXPECT_EQ(plain.Journal().back().kind, RequestKind::Write);
    EXPECT_EQ(plain.Line(Rs232Line).PendingToHost(), 0u);
    // Read back through the answer layout: status 0, length 2, then 7 8.
    plain.AcceptRequest(Conn, Request(0x20, TunnelFetchRs232, {}, 2));
    EXPECT_EQ(plain.ProduceAnswer(Conn, 4).bytes, (Bytes{0, 2, 7, 8}));
}

// A write of N bytes to D:0 and the RS-485 data command are the same request bytes: a converter
// with data tunnels feeds them to its RS-485 line, one without (rd6emu --no-tunnel) writes area D.
TEST_F(TunnelCommandTest, WriteToDZeroIsTheRs485DataCommandUnlessTunnelsAreOff)
{
    const Bytes data = {0x51, 0x4B, 0x01, 0x00, 0x02, 0x00, 0x78, 0x9C};
    const Bytes request = Request(0, 0x04, data, static_cast<std::uint8_t>(data.size()));
    // The assert shows that code 0x04 with address 0 is exactly the RS-485 send.
    ASSERT_EQ(request, Command(TunnelSendRs485, data));

    ASSERT_EQ(Run(checked, Command(TunnelLineCommand, {0, 1})).first, StatusDone);
    EXPECT_EQ(Run(checked, request).first, StatusDone);
    EXPECT_EQ(checked.Journal().back().kind, RequestKind::Command);
    ASSERT_EQ(checked.Line(Rs485Line).Sessions().size(), 1u);
    EXPECT_EQ(checked.Line(Rs485Line).Sessions()[0].received, data);
    // With tunnels the bytes go to the line, and area D (area 4) stays zero.
    EXPECT_EQ(checked.ReadMemory(4, 0, data.size()), Bytes(data.size(), 0));

    EmulatedConverter withoutTunnels{"55555555", 0x1015, "no tunnels"};
    withoutTunnels.AcceptRequest(Conn, request);
    EXPECT_EQ(withoutTunnels.ProduceAnswer(Conn, 3).bytes[0], StatusDone);
    EXPECT_EQ(withoutTunnels.Journal().back().kind, RequestKind::Write);
    EXPECT_EQ(withoutTunnels.ReadMemory(4, 0, data.size()), data);
    EXPECT_TRUE(withoutTunnels.Line(Rs485Line).Sessions().empty());
}

TEST_F(TunnelCommandTest, StoppedReadingAnswersBusy)
{
    ASSERT_EQ(Run(plain, Command(TunnelLineCommand, {1, 0})).first, StatusDone);
    // While the line stops reading, a send is answered busy and is taken again once reading
    // resumes.
    plain.Line(Rs232Line).SetStopReading(true);
    EXPECT_EQ(Run(plain, Command(TunnelSendRs232, {1})).first, StatusBusy);
    plain.Line(Rs232Line).SetStopReading(false);
    EXPECT_EQ(Run(plain, Command(TunnelSendRs232, {1})).first, StatusDone);
}

TEST(ConverterLineTest, CapacityOverflowIsCounted)
{
    // With capacity 4, six bytes from the host keep the first four for the echo and count the
    // other two as overflow.
    ConverterLine line;
    line.SetCapacity(4);
    const int session = line.BeginConnection("127.0.0.1:5");
    line.FromHost(session, Bytes{1, 2, 3, 4, 5, 6});
    EXPECT_EQ(line.Overflowed(), 2u);
    EXPECT_EQ(line.ToHost(session, 10), (Bytes{1, 2, 3, 4}));
}

TEST(ConverterLineTest, ScriptPlaysBytesAndPausesAndIsNotAnEcho)
{
    ConverterLine line;
    // The script plays bytes 01 02, pauses, then three bytes from SeededBytes with seed 9; the
    // host's EE byte is recorded as received but is not echoed while the script plays.
    line.PlayScript(ParseLineScript("0102,p40,r3:9"));
    const int session = line.BeginConnection("peer");
    line.FromHost(session, Bytes{0xEE});
    EXPECT_EQ(line.ToHost(session, 100), (Bytes{1, 2}));
    ASSERT_TRUE(line.NextScriptDue().has_value());
    std::this_thread::sleep_until(*line.NextScriptDue());
    EXPECT_EQ(line.ToHost(session, 100), SeededBytes(9).Take(3));
    EXPECT_EQ(line.Sessions()[0].received, Bytes{0xEE});
    // A pause needs its length, and an empty step between commas is rejected.
    EXPECT_THROW(ParseLineScript("p"), std::invalid_argument);
    EXPECT_THROW(ParseLineScript("0102,,03"), std::invalid_argument);
}

// Whether the line comes to hold `count` bytes for the host within a few seconds, no fetch needed.
bool HoldsSoon(ConverterLine& line, std::size_t count)
{
    // Polls every millisecond for up to ten seconds, and it needs the exact count, so a line
    // holding more also fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.PendingToHost() != count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What the device on a pseudo-terminal far end writes is the converter's at once, as a UART's
// receiver takes it: a device that flushes its terminal right after writing loses nothing. A
// full converter holds the line back instead of losing bytes.
TEST(ConverterLineTest, FarEndBytesAreTakenAtOnceUpToTheCapacity)
{
    // The far end writes 300 bytes into the pseudo-terminal. The line takes 100, its capacity, and
    // the held handle turns readable while the rest waits there; each fetch of 100 makes room for
    // the next 100.
    ConverterLine line;
    line.SetCapacity(100);
    const std::string path = line.AttachFarEnd();
    const int device = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(device, 0) << path;
    const Bytes written = SeededBytes(3).Take(300);
    ASSERT_EQ(write(device, written.data(), written.size()), 300);
    pollfd held{line.HeldHandle(), POLLIN, 0};
    EXPECT_EQ(poll(&held, 1, 10000), 1);
    ASSERT_TRUE(HoldsSoon(line, 100));
    const int session = line.BeginConnection("peer");
    Bytes taken;
    for (int fetch = 0; fetch < 3; ++fetch) {
        // Flushing both directions of the terminal before the last fetch loses nothing, since
        // those 100 bytes have already moved into the line.
        if (fetch == 2) {
            ASSERT_EQ(tcflush(device, TCIOFLUSH), 0);  // every byte is the converter's already
        }
        const Bytes bytes = line.ToHost(session, 1000);
        EXPECT_EQ(bytes.size(), 100u);
        taken.insert(taken.end(), bytes.begin(), bytes.end());
        if (fetch < 2) {
            ASSERT_TRUE(HoldsSoon(line, 100));
        }
    }
    EXPECT_EQ(taken, written);
    EXPECT_EQ(line.Overflowed(), 0u);
    held.revents = 0;
    // Once all 300 are taken, the held handle no longer polls readable.
    EXPECT_EQ(poll(&held, 1, 0), 0) << "nothing held";

    line.FromHost(session, Bytes{7, 8, 9});
    Bytes sent(3);
    std::size_t got = 0;
    // A pseudo-terminal read can return fewer bytes than asked for, so reading repeats until all
    // three of the host's bytes arrive at the far end.
    while (got < sent.size()) {
        const ssize_t count = read(device, sent.data() + got, sent.size() - got);
        ASSERT_GT(count, 0);
        got += static_cast<std::size_t>(count);
    }
    EXPECT_EQ(sent, (Bytes{7, 8, 9}));
    close(device);
}

TEST(TunnelFrameStreamTest, FramesInAnyPiecesAndKeepAlives)
{
    // A frame is a 4-byte little-endian length, then the payload; {3, 0, 0, 0, 'a'} starts a
    // 3-byte frame. The empty frame is a keep-alive, recorded as length 0.
    Bytes stream = TunnelFrame(Bytes{});
    const Bytes hello = TunnelFrame(Bytes{'h', 'i'});
    stream.insert(stream.end(), hello.begin(), hello.end());
    stream.insert(stream.end(), {3, 0, 0, 0, 'a'});
    TunnelFrameReader reader;
    Bytes payload;
    std::vector<std::uint32_t> frames;
    // Feeding one byte at a time shows the reader joins headers split across calls and hands
    // payload out at once, even from a frame that is not yet complete.
    for (std::uint8_t byte : stream)
        reader.Take(Bytes{byte}, payload, frames);
    EXPECT_EQ(payload, (Bytes{'h', 'i', 'a'}));
    EXPECT_EQ(frames, (std::vector<std::uint32_t>{0, 2}));
    EXPECT_TRUE(reader.MidFrame());
    // The last two bytes complete the 3-byte frame, so its length is recorded and the reader is
    // between frames again.
    reader.Take(Bytes{'b', 'c'}, payload, frames);
    EXPECT_EQ(frames.back(), 3u);
    EXPECT_FALSE(reader.MidFrame());
    EXPECT_EQ(TunnelHeader(0xFFFFFFFF), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(TunnelOptionsTest, TunnelAndRawEchoListeners)
{
    // --udp defines key K, which --tunnel may then name; an unknown key, a tunnel without an
    // address or a raw echo without a port is rejected.
    const EmulatorOptions options = ParseEmulatorOptions(
        {"--udp", "K:127.0.0.5:id", "--tunnel", "K:127.0.0.5", "--raw-echo", "127.0.0.6:1400"});
    ASSERT_EQ(options.tunnels.size(), 1u);
    EXPECT_EQ(options.tunnels[0].key, "K");
    EXPECT_EQ(options.tunnels[0].address, "127.0.0.5");
    ASSERT_EQ(options.rawEchoes.size(), 1u);
    EXPECT_EQ(options.rawEchoes[0].address, "127.0.0.6");
    EXPECT_EQ(options.rawEchoes[0].port, 1400);
    EXPECT_THROW(ParseEmulatorOptions({"--tunnel", "nobody:127.0.0.5"}), std::invalid_argument);
    EXPECT_THROW(ParseEmulatorOptions({"--tunnel", "K"}), std::invalid_argument);
    EXPECT_THROW(ParseEmulatorOptions({"--raw-echo", "127.0.0.6"}), std::invalid_argument);
}

TEST(LineControlTest, CommandsReachTheLine)
{
    auto converter = std::make_shared<EmulatedConverter>("K", 0x1015, "id");
    ControlCommandInterpreter interpreter({{"K", converter}}, nullptr, false);
    auto last = [&](const std::string& command) { return interpreter.Execute(command).lines.back(); };

    // The script's two bytes meet a capacity of 1: one is pending and one is counted as overflow;
    // the line was never opened, hence open=0.
    EXPECT_EQ(last("line K rs485 script 0A0B,p0"), "ok");
    EXPECT_EQ(last("line K rs485 capacity 1"), "ok");
    EXPECT_EQ(last("line K rs485 state"), "ok open=0 pending=1 overflow=1 sessions=0");
    EXPECT_EQ(last("line K rs232 refuse on"), "ok");
    EXPECT_FALSE(converter->Line(Rs232Line).Open());
    EXPECT_EQ(last("line K rs232 style frame=10 split=2 keepalive=3 hostile=1"), "ok");
    const LineSendStyle style = converter->Line(Rs232Line).SendStyle();
    EXPECT_EQ(style.frameSize, 10u);
    EXPECT_EQ(style.splitPiece, 2u);
    EXPECT_EQ(style.keepAliveEvery, 3u);
    EXPECT_TRUE(style.hostileLength);

    const int session = converter->Line(Rs485Line).BeginConnection("127.0.0.1:9");
    converter->Line(Rs485Line).FromHost(session, Bytes{0xC1});
    converter->Line(Rs485Line).RecordFrames(session, std::vector<std::uint32_t>{0, 1});
    const ControlReply sessions = interpreter.Execute("line K rs485 sessions");
    ASSERT_EQ(sessions.lines.size(), 2u);
    // The session shows one byte received (C1), two frames of lengths 0 and 1, the longest being
    // 1, and the zero-length one counted as a keep-alive.
    EXPECT_EQ(sessions.lines[0], "session id=1 via=127.0.0.1:9 open=1 received=1 sent=0 frames=2 maxframe=1 "
                                 "keepalives=1 first=0");
    EXPECT_EQ(last("line K rs485 received " + std::to_string(session)), "ok C1");
    EXPECT_EQ(last("line K rs485 frames " + std::to_string(session)), "ok 0,1");
    EXPECT_EQ(last("line K rs485 drop rst"), "ok");
    EXPECT_TRUE(converter->Line(Rs485Line).DropWithReset());
    // Both an unknown line name and an unknown style key give an error line.
    EXPECT_EQ(last("line K rs9 echo").rfind("error", 0), 0u);
    EXPECT_EQ(last("line K rs485 style bogus=1").rfind("error", 0), 0u);
}

}  // namespace
}  // namespace rd6emu
