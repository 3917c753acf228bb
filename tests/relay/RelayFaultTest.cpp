// The Ethernet tunnel when things go wrong: recovery with exact bytes, or a clear error in the
// log with nothing reordered or garbled.
#include "RelayTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <ostream>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace {

class RelayFaultTest : public RelayEthernetTest {
protected:
    bool DataConnected()
    {
        const auto status = ReadServedStatus(Port);
        return status && status->DataConnected == 1;
    }
    // Bytes a program wrote that the relay has not read yet, and what the relay's master
    // descriptor is now.
    std::string MasterBytes()
    {
        int count = -1;
        ::ioctl(Host->Device().CNCHandle(), FIONREAD, &count);
        struct stat status {};
        const bool open = ::fstat(Host->Device().CNCHandle(), &status) == 0;
        std::string slave = "slave not open";
        const int handle = ::open(Port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios settings {};
        if (handle >= 0 && ::tcgetattr(handle, &settings) == 0) {
            int input = -1;
            ::ioctl(handle, TIOCINQ, &input);
            slave = std::string("slave IXON ") + ((settings.c_iflag & IXON) ? "on" : "off") + ", ICANON " +
                    ((settings.c_lflag & ICANON) ? "on" : "off") + ", " + std::to_string(input) + " bytes for the program";
        }
        if (handle >= 0)
            ::close(handle);
        return std::to_string(count) + " (descriptor " + std::to_string(Host->Device().CNCHandle()) +
               (!open ? " closed" : S_ISCHR(status.st_mode) ? " a character device" : " not a character device") + "); " +
               slave;
    }
    static void ExpectRoundTrip(TUserProgram& aProgram, size_t aBytes)
    {
        EXPECT_EQ(aProgram.Wait(100000), 0) << aProgram.Output();
        EXPECT_NE(aProgram.Output().find("roundtrip ok " + std::to_string(aBytes)), std::string::npos)
            << aProgram.Output();
    }
};

class RelayDropIdleTest : public RelayFaultTest, public testing::WithParamInterface<bool> {};

TEST_P(RelayDropIdleTest, ReconnectsAndRelaysExactBytes)
{
    Serve(0);
    TUserProgram program({"roundtrip", Port, "--bytes", "100000", "--seed", "41", "--delay-ms", "2000"});
    ASSERT_EQ(program.ReadLine(5000), "opened");
    // The converter's side of the session must exist before the drop is asked for: a drop
    // asked for while the connection still waits to be accepted is taken as older than it.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto sessions = Converter.Line(0).Sessions();
            return sessions.size() == 1 && sessions.front().open;
        },
        CSettleMs));
    Converter.Line(0).RequestDrop(GetParam());
    ExpectRoundTrip(program, 100000);
    EXPECT_EQ(Log.Count("Data tunnel of \"" + Port + "\" is down"), 1u) << testing::PrintToString(Log.Lines());
    EXPECT_GE(Converter.Line(0).Sessions().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Drops, RelayDropIdleTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& aInfo) { return aInfo.param ? "Reset" : "Fin"; });

// Each session's bytes are one piece of aSent, in order; the last one reaches its end.
testing::AssertionResult InOrderPieces(const std::vector<rd6emu::LineSession>& aSessions,
                                       const std::vector<uint8_t>& aSent)
{
    size_t end = 0;
    for (const rd6emu::LineSession& session : aSessions) {
        if (session.received.empty())
            continue;
        // A piece may start again up to one frame back (the frame that was being sent).
        const size_t from = end > 1024 ? end - 1024 : 0;
        const auto found = std::search(aSent.begin() + static_cast<ptrdiff_t>(from), aSent.end(),
                                       session.received.begin(), session.received.end());
        if (found == aSent.end())
            return testing::AssertionFailure() << "session " << session.id << " is no piece of the stream after " << from;
        end = static_cast<size_t>(found - aSent.begin()) + session.received.size();
    }
    if (end != aSent.size())
        return testing::AssertionFailure() << "the stream ends at " << end << " of " << aSent.size();
    return testing::AssertionSuccess();
}

// Each session's id, state and byte count, for failure messages.
std::string SessionsText(const std::vector<rd6emu::LineSession>& aSessions)
{
    std::string text;
    for (const rd6emu::LineSession& session : aSessions)
        text += "session " + std::to_string(session.id) + (session.open ? " open " : " closed ") +
                std::to_string(session.received.size()) + " bytes, " + std::to_string(session.frames.size()) + " frames\n";
    return text;
}

class RelayDropMidStreamTest : public RelayFaultTest, public testing::WithParamInterface<bool> {};

TEST_P(RelayDropMidStreamTest, LogsTheLossNeverReordersOrGarbles)
{
    Converter.Line(1).PlayScript({});
    Serve(1);
    // Bytes in flight when the converter drops the connection are lost: up to the relay's
    // send buffer (tcp_wmem, 4 MiB) and the converter's receive buffer (tcp_rmem, up to 32 MiB
    // here) plus the pseudo-terminal. The stream is longer than all of that, so the program is
    // still writing when the tunnel comes back, however far the relay ran ahead.
    const size_t total = 48 << 20;
    // The program keeps the port open until its bytes are through (after the last close only
    // a bounded flush is left).
    TUserProgram program({"write", Port, "--bytes", std::to_string(total), "--seed", "43", "--hold-ms", "120000",
                          "--timeout-ms", "120000"});
    ASSERT_TRUE(WaitUntil([&] { return Converter.Received(1).size() > 200000; }, CSettleMs));
    Converter.Line(1).RequestDrop(GetParam());
    const std::vector<uint8_t> sent = SeededTestBytes(43, total);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto sessions = Converter.Line(1).Sessions();
            return sessions.size() >= 2 && InOrderPieces(sessions, sent);
        },
        120000))
        << InOrderPieces(Converter.Line(1).Sessions(), sent).message() << "\n"
        << SessionsText(Converter.Line(1).Sessions()) << testing::PrintToString(Log.Lines()) << " status "
        << (DataConnected() ? "connected" : "not connected") << ", " << MasterBytes() << " bytes wait in the master";
    EXPECT_EQ(Log.Count("Data tunnel of \"" + Port + "\" is down"), 1u) << testing::PrintToString(Log.Lines());
}

INSTANTIATE_TEST_SUITE_P(Drops, RelayDropMidStreamTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& aInfo) { return aInfo.param ? "Reset" : "Fin"; });

struct TStallRow {
    std::string Name;
    std::function<void(TEthernetConverter&, bool aOn)> Stall;
};

// ctest's test names show the row's name, not its bytes.
void PrintTo(const TStallRow& aRow, std::ostream* aStream)
{
    *aStream << aRow.Name;
}

class RelayStallTest : public RelayFaultTest, public testing::WithParamInterface<TStallRow> {};

TEST_P(RelayStallTest, FullBuffersHoldBytesUntilTheConverterGoesOn)
{
    Serve(0);
    const size_t total = 8 << 20;
    TUserProgram program({"roundtrip", Port, "--bytes", std::to_string(total), "--seed", "44", "--timeout-ms", "90000"});
    ASSERT_EQ(program.ReadLine(5000), "opened");
    ASSERT_TRUE(WaitUntil([&] { return Converter.Received(0).size() > 100000; }, CSettleMs));
    // Stalled long enough for the socket and the pseudo-terminal to fill, then on and off.
    for (int round = 0; round < 4; ++round) {
        GetParam().Stall(Converter, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(round == 0 ? 1500 : 300));
        GetParam().Stall(Converter, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ExpectRoundTrip(program, total);
    EXPECT_EQ(Converter.Line(0).Overflowed(), 0u);
    EXPECT_EQ(Converter.Line(0).Sessions().size(), 1u) << "a slow converter is no lost tunnel";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RelayStallTest,
    testing::Values(TStallRow {"SlowConverter", [](TEthernetConverter& aConverter, bool aOn) { aConverter.Line(0).SetStopReading(aOn); }},
                    TStallRow {"FallsSilentWhileInUse",
                               [](TEthernetConverter& aConverter, bool aOn) {
                                   aConverter.Line(0).SetStopReading(aOn);
                                   if (aOn)
                                       aConverter.Model().SetFault(rd6emu::Fault(rd6emu::FaultMode::Silent), std::nullopt);
                                   else
                                       aConverter.Model().ClearFaults();
                               }}),
    [](const testing::TestParamInfo<TStallRow>& aInfo) { return aInfo.param.Name; });

TEST_F(RelayFaultTest, ProgramThatStopsReadingDuringAFloodLosesNothing)
{
    Serve(1);
    const size_t total = 2 << 20;
    TUserProgram program({"read", Port, "--bytes", std::to_string(total), "--seed", "45", "--pause-after", "1000",
                          "--pause-ms", "2000"});
    ASSERT_EQ(program.ReadLine(5000), "reading");
    ASSERT_TRUE(WaitUntil([&] { return DataConnected(); }, CSettleMs));
    Converter.Line(1).PlayScript(rd6emu::ParseLineScript("r" + std::to_string(total) + ":45"));
    EXPECT_EQ(program.Wait(60000), 0) << program.Output();
    EXPECT_NE(program.Output().find("read ok"), std::string::npos) << program.Output();
    EXPECT_EQ(Converter.Line(1).Overflowed(), 0u);
}

TEST_F(RelayFaultTest, RefusedConnectIsLoggedOnceAndRetried)
{
    Serve(0);
    Converter.Model().SetRefuseConnections(true);
    Converter.Sync();
    TUserProgram program({"roundtrip", Port, "--bytes", "5000", "--seed", "46"});
    ASSERT_EQ(program.ReadLine(5000), "opened");
    ASSERT_TRUE(Log.WaitFor("Data tunnel of \"" + Port + "\" is down: connect to " + Converter.Address() + ":1338 failed (111)",
                            CSettleMs))
        << testing::PrintToString(Log.Lines());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Converter.Model().SetRefuseConnections(false);
    ExpectRoundTrip(program, 5000);
    EXPECT_EQ(Log.Count("is down"), 1u) << "once per outage, not once per 10 ms try";
}

TEST_F(RelayFaultTest, StuckStatusReaderSlowsNothing)
{
    Serve(0);
    TUserProgram grabber({"grab", StatusBlockName(Port)});
    ASSERT_EQ(grabber.ReadLine(5000), "held");
    TUserProgram program({"roundtrip", Port, "--bytes", "300000", "--seed", "47"});
    ExpectRoundTrip(program, 300000);
    // The reader dies holding the semaphore: it is never given back.
    grabber.Wait(0);
    TUserProgram again({"roundtrip", Port, "--bytes", "300000", "--seed", "48"});
    ExpectRoundTrip(again, 300000);
    EXPECT_EQ(Log.Count("not updated"), 1u) << testing::PrintToString(Log.Lines());
    Host->Destroy();
    EXPECT_FALSE(StatusBlockExists(Port));
}

// A program's bytes that could not reach the converter in time after its close are dropped,
// counted in the log, and never reach the converter in a later program's session.
TEST_F(RelayFaultTest, BytesLeftAfterTheFlushDeadlineNeverReachALaterSession)
{
    Converter.Line(0).PlayScript({});
    Serve(0);
    Converter.Model().SetRefuseConnections(true);
    Converter.Sync();
    std::string output;
    ASSERT_EQ(RunUserProgram({"write", Port, "--bytes", "17", "--seed", "70"}, output, 10000), 0) << output;
    ASSERT_TRUE(Log.WaitFor("did not reach the converter", CSettleMs)) << testing::PrintToString(Log.Lines());
    EXPECT_EQ(Log.Count("Bytes written to \"" + Port + "\" did not reach the converter in 2000 ms; 17 bytes discarded"),
              1u)
        << testing::PrintToString(Log.Lines());
    Converter.Model().SetRefuseConnections(false);
    Converter.Sync();
    ASSERT_EQ(RunUserProgram({"write", Port, "--bytes", "100", "--seed", "71"}, output, 10000), 0) << output;
    const std::vector<uint8_t> second = SeededTestBytes(71, 100);
    EXPECT_TRUE(WaitUntil([&] { return Converter.Received(0).size() >= second.size(); }, CSettleMs));
    EXPECT_EQ(Converter.Received(0), second);
}

}  // namespace
