// The Ethernet data tunnel: byte-exact round trips through the converter's echo, whatever
// way the converter cuts its frames, and what goes on the wire.
#include "RelayTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>

namespace {

class RelayTcpTunnelTest : public RelayEthernetTest {
protected:
    void RoundTrip(size_t aBytes, int aSeed)
    {
        std::string output;
        EXPECT_EQ(RunUserProgram({"roundtrip", Port, "--bytes", std::to_string(aBytes), "--seed", std::to_string(aSeed)},
                                 output, 100000),
                  0)
            << output;
        EXPECT_NE(output.find("roundtrip ok " + std::to_string(aBytes)), std::string::npos) << output;
    }
};

class RelayTcpRoundTripTest : public RelayTcpTunnelTest, public testing::WithParamInterface<int> {};

TEST_P(RelayTcpRoundTripTest, OneMebibyteByteExact)
{
    Serve(GetParam());
    RoundTrip(1 << 20, 100 + GetParam());
    EXPECT_EQ(Converter.Line(GetParam()).Overflowed(), 0u);
    EXPECT_TRUE(Converter.Line(1 - GetParam()).Sessions().empty()) << "only the port's own line";
}

INSTANTIATE_TEST_SUITE_P(Lines, RelayTcpRoundTripTest, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& aInfo) { return aInfo.param == 0 ? "RS232" : "RS485"; });

struct TStyleRow {
    std::string Name;
    rd6emu::LineSendStyle Style;
    size_t Bytes;  // split pieces go 5 ms apart: fewer bytes for those rows
};

// ctest's test names show the row's name, not its bytes.
void PrintTo(const TStyleRow& aRow, std::ostream* aStream)
{
    *aStream << aRow.Name;
}

class RelayTcpFramingTest : public RelayTcpTunnelTest, public testing::WithParamInterface<TStyleRow> {};

TEST_P(RelayTcpFramingTest, AnyFramingDecodesByteExact)
{
    Converter.Line(0).SetSendStyle(GetParam().Style);
    Serve(0);
    RoundTrip(GetParam().Bytes, 21);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RelayTcpFramingTest,
    testing::Values(TStyleRow {"OneByteFrames", {.frameSize = 1}, 20000},
                    TStyleRow {"SplitIntoThreeBytePieces", {.frameSize = 100, .splitPiece = 3}, 2000},
                    TStyleRow {"HeaderAndPayloadByteByByte", {.frameSize = 7, .splitPiece = 1}, 350},
                    TStyleRow {"CoalescedFrames", {.frameSize = 100, .coalesce = 8}, 200000},
                    TStyleRow {"KeepAliveAfterEveryFrame", {.frameSize = 50, .coalesce = 4, .keepAliveEvery = 1}, 200000},
                    TStyleRow {"HostileLength", {.hostileLength = true}, 200000}),
    [](const testing::TestParamInfo<TStyleRow>& aInfo) { return aInfo.param.Name; });

TEST_F(RelayTcpTunnelTest, KeepAliveFirstAndBetweenFramesFramesAtMost1024)
{
    Serve(1);
    std::string output;
    // Open for over two seconds: keep-alives keep coming while data flows.
    ASSERT_EQ(RunUserProgram({"roundtrip", Port, "--bytes", "300000", "--seed", "5", "--delay-ms", "2200"}, output,
                             60000),
              0)
        << output;
    const std::vector<rd6emu::LineSession> sessions = Converter.Line(1).Sessions();
    ASSERT_FALSE(sessions.empty());
    const rd6emu::LineSession& first = sessions.front();
    ASSERT_FALSE(first.frames.empty());
    EXPECT_EQ(first.frames.front(), 0u) << "a keep-alive is the first frame of the first connection";
    EXPECT_GE(std::count(first.frames.begin(), first.frames.end(), 0u), 2);
    EXPECT_LE(*std::max_element(first.frames.begin(), first.frames.end()), 1024u);
    // Had a keep-alive fallen inside a frame, its four zero bytes would be in the data.
    EXPECT_EQ(first.received, SeededTestBytes(5, 300000));
}

TEST_F(RelayTcpTunnelTest, AnOpenAndCloseBetweenPassesStillRelays)
{
    Converter.Line(0).PlayScript({});
    Serve(0);
    for (int round = 0; round < 5; ++round) {
        std::string output;
        ASSERT_EQ(RunUserProgram({"write", Port, "--bytes", "1000", "--seed", std::to_string(30 + round)}, output, 10000),
                  0)
            << output;
    }
    std::vector<uint8_t> expected;
    for (int round = 0; round < 5; ++round) {
        const std::vector<uint8_t> part = SeededTestBytes(30 + round, 1000);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(WaitUntil([&] { return Converter.Received(0).size() >= expected.size(); }, CSettleMs));
    EXPECT_EQ(Converter.Received(0), expected);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto sessions = Converter.Line(0).Sessions();
            return std::none_of(sessions.begin(), sessions.end(), [](const auto& aSession) { return aSession.open; });
        },
        CSettleMs))
        << "the tunnel closes after the last close";
}

// The pass that relays a quick program's session sometimes reads its open, sees the master
// hung up, relays and closes the tunnel before the close event is read: that late close alone
// must not open a second, empty session.
TEST_F(RelayTcpTunnelTest, WriteThenCloseOpensOneSessionEach)
{
    Converter.Line(0).PlayScript({});
    Serve(0);
    constexpr int CRounds = 30;
    for (int round = 0; round < CRounds; ++round) {
        std::string output;
        ASSERT_EQ(RunUserProgram({"write", Port, "--bytes", "100", "--seed", std::to_string(60 + round)}, output, 10000), 0)
            << output;
        // The next program starts once this one's session is over.
        ASSERT_TRUE(WaitUntil(
            [&] {
                const auto sessions = Converter.Line(0).Sessions();
                return Converter.Received(0).size() == 100u * (round + 1) &&
                       std::none_of(sessions.begin(), sessions.end(), [](const auto& aSession) { return aSession.open; });
            },
            CSettleMs));
    }
    const auto sessions = Converter.Line(0).Sessions();
    EXPECT_EQ(std::count_if(sessions.begin(), sessions.end(), [](const auto& aSession) { return aSession.received.empty(); }),
              0);
    EXPECT_EQ(sessions.size(), size_t {CRounds});
}

}  // namespace
