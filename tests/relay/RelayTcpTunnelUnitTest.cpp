// TTcpRelayTunnel on its own, against the emulated converter in this process, with a local side
// in memory: what it puts on the wire, what it brings back, and how it ends.
#include "RelayTestSupport.h"
#include "TcpRelayTunnelUnit.h"

#include <gtest/gtest.h>

namespace {

constexpr int CSettleMs = 20000;

class TcpRelayTunnelTest : public testing::Test {
protected:
    TTcpRelayTunnel Tunnel(int aLine) { return TTcpRelayTunnel(Converter.Address(), aLine == 0 ? 1338 : 1339, Log); }
    static bool ConnectSoon(TTcpRelayTunnel& aTunnel)
    {
        return WaitUntil([&] { return aTunnel.Connect(); }, CSettleMs);
    }

    TExchangeContext Context;
    TLogCapture Capture;
    TRelayLog Log {TServiceLogTarget::StdOut};
    TEthernetConverter Converter {RelayTestAddress()};
};

TEST_F(TcpRelayTunnelTest, KeepAliveFirstThenFramesOfAtMost1024AndTheEchoBack)
{
    const std::vector<uint8_t> sent = SeededTestBytes(7, 5000);
    TMemoryLocalEnd local(sent);
    TTcpRelayTunnel tunnel = Tunnel(1);
    ASSERT_TRUE(ConnectSoon(tunnel));
    ASSERT_TRUE(WaitUntil([&] { return tunnel.Exchange(local) && local.Output.size() >= sent.size(); }, CSettleMs));
    EXPECT_EQ(local.Output, sent);
    tunnel.Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return !Converter.Line(1).Sessions().empty() && !Converter.Line(1).Sessions()[0].open; },
                          CSettleMs));
    const rd6emu::LineSession session = Converter.Line(1).Sessions()[0];
    ASSERT_FALSE(session.frames.empty());
    EXPECT_EQ(session.frames.front(), 0u) << "a keep-alive goes first";
    EXPECT_EQ(std::vector<uint32_t>(session.frames.begin() + 1, session.frames.end()),
              (std::vector<uint32_t> {1024, 1024, 1024, 1024, 904}));
    EXPECT_EQ(session.received, sent);
    EXPECT_TRUE(Converter.Line(0).Sessions().empty()) << "only the port's own line";
}

TEST_F(TcpRelayTunnelTest, ConverterClosingTheConnectionBreaksTheExchangeAndIsLoggedOnce)
{
    Log.SetPort("/dev/rd6/test");
    TMemoryLocalEnd local;
    TTcpRelayTunnel tunnel = Tunnel(0);
    ASSERT_TRUE(ConnectSoon(tunnel));
    ASSERT_TRUE(WaitUntil([&] { return Converter.Line(0).Sessions().size() == 1; }, CSettleMs));
    Converter.Line(0).RequestDrop(false);
    // The converter's close must land before the tunnel's first keep-alive: a close with that
    // keep-alive still unread in the converter's buffer goes out as a reset, a loss of another kind.
    ASSERT_TRUE(WaitUntil([&] { return !Converter.Line(0).Sessions()[0].open; }, CSettleMs));
    EXPECT_TRUE(WaitUntil([&] { return !tunnel.Exchange(local); }, CSettleMs));
    tunnel.Drop();
    EXPECT_FALSE(tunnel.Exchange(local));
    EXPECT_EQ(Capture.Count("Data tunnel of \"/dev/rd6/test\" is down: closed by the converter"), 1u)
        << testing::PrintToString(Capture.Lines());
}

TEST_F(TcpRelayTunnelTest, FlushAgainstARefusingConverterEndsAtTheDeadlineAndDiscardForgets)
{
    Converter.Model().SetRefuseConnections(true);
    Converter.Sync();
    TMemoryLocalEnd local(SeededTestBytes(8, 17));
    TTcpRelayTunnel tunnel = Tunnel(0);
    EXPECT_FALSE(tunnel.Flush(local, false, TRelayClock::now() + std::chrono::milliseconds(300)));
    EXPECT_TRUE(local.HasInput()) << "nothing is taken while no connection takes it";
    EXPECT_EQ(tunnel.Unsent(), 0u);
    Converter.Model().SetRefuseConnections(false);
    Converter.Sync();
    EXPECT_TRUE(tunnel.Flush(local, false, TRelayClock::now() + std::chrono::milliseconds(CSettleMs)));
    tunnel.Disconnect();
    EXPECT_TRUE(WaitUntil([&] { return Converter.Received(0) == SeededTestBytes(8, 17); }, CSettleMs));
}

// What the converter held goes at the connection; a frame of it still coming when the bound is
// met ends the drop there, and the drop says so.
TEST_F(TcpRelayTunnelTest, TheHeldBytesGoWithTheirWindowOrTheBoundSaysItCutThemShort)
{
    struct TRow {
        unsigned SplitPiece;  // the converter sends every frame in pieces this long, 5 ms apart
        bool CutShort;
    };
    for (const TRow row : {TRow {0, false}, TRow {1, true}}) {
        SCOPED_TRACE(row.SplitPiece);
        rd6emu::LineSendStyle style;
        style.splitPiece = row.SplitPiece;
        Converter.Line(0).SetSendStyle(style);
        Converter.Line(0).PlayScript(rd6emu::ParseLineScript(std::string(200, 'a')));
        ASSERT_TRUE(WaitUntil([&] { return Converter.Line(0).PendingToHost() == 100; }, CSettleMs));
        Converter.Sync();
        TTcpRelayTunnel tunnel = Tunnel(0);
        ASSERT_TRUE(ConnectSoon(tunnel));
        const THeldDrop drop = tunnel.DropHeld(TRelayClock::now() + std::chrono::milliseconds(300));
        EXPECT_TRUE(drop.Done);
        EXPECT_EQ(drop.CutShort, row.CutShort);
        if (!row.CutShort) {
            EXPECT_EQ(drop.Bytes, 100u);
        }
        tunnel.Disconnect();
        ASSERT_TRUE(WaitUntil([&] { return Converter.Line(0).PendingToHost() == 0; }, CSettleMs)) << "sent it all";
    }
}

}  // namespace
