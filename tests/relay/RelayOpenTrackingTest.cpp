// Who has the port open: several programs, quick open-write-close loops, opens racing the
// service's own hold and release. The service's own opens never count.
#include "RelayTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Upper bound in milliseconds for each wait on the served status in this file.
constexpr int CSettleMs = 20000;

class RelayOpenTrackingTest : public testing::Test {
protected:
    // Free: information side up, VCPHandle -1 (the service holds no handle on the port) and no
    // user open counted.
    bool Free()
    {
        const auto status = ReadServedStatus(Port);
        return status && status->InfoConnected == 1 && status->VCPHandle == -1 && status->VCPOpenByUser == 0;
    }
    // Held: the service has a handle on the port, yet no user open is counted; InfoConnected is
    // not checked.
    bool Held()
    {
        const auto status = ReadServedStatus(Port);
        return status && status->VCPHandle >= 0 && status->VCPOpenByUser == 0;
    }

    TExchangeContext Context;
    TLogCapture Log;
    TPortDirectory Directory;
    TEthernetConverter Converter {RelayTestAddress()};
    std::string Port = Directory.Port();
};

TEST_F(RelayOpenTrackingTest, TwoOpenersOneClosesDataStillFlows)
{
    TRelayHost host(Port, {"udp", "12345678", Converter.Address(), 0});
    ASSERT_TRUE(host.SetUp());
    // Starting from a settled free port means each later open is counted against a known state.
    ASSERT_TRUE(WaitUntil([&] { return Free(); }, CSettleMs));

    // The 1500 ms delay keeps this program's port open across the second program's whole open and
    // close.
    TUserProgram staying({"roundtrip", Port, "--bytes", "20000", "--seed", "7", "--delay-ms", "1500"});
    ASSERT_EQ(staying.ReadLine(5000), "opened");
    std::string output;
    // The second opener closes while the first still has the port; the first's round trip must
    // still succeed.
    ASSERT_EQ(RunUserProgram({"open", Port, "--hold-ms", "200"}, output, 10000), 0) << output;
    EXPECT_EQ(staying.Wait(60000), 0) << staying.Output();
    EXPECT_NE(staying.Output().find("roundtrip ok 20000"), std::string::npos) << staying.Output();
}

TEST_F(RelayOpenTrackingTest, OpenWriteCloseLoopsLoseNoWrite)
{
    Converter.Line(0).PlayScript({});  // the line takes the bytes and answers nothing
    TRelayHost host(Port, {"udp", "12345678", Converter.Address(), 0});
    ASSERT_TRUE(host.SetUp());
    ASSERT_TRUE(WaitUntil([&] { return Free(); }, CSettleMs));

    std::string output;
    // 60 rounds of open, write 16 bytes, close.
    ASSERT_EQ(RunUserProgram({"loop", Port, "--count", "60", "--bytes", "16", "--seed", "11"}, output, 60000), 0)
        << output;
    // The rounds' bytes in order, 60 × 16 = 960; equality means no write was lost, doubled or
    // reordered.
    const std::vector<uint8_t> expected = SeededTestBytes(11, 60 * 16);
    EXPECT_TRUE(WaitUntil([&] { return Converter.Received(0).size() >= expected.size(); }, CSettleMs));
    EXPECT_EQ(Converter.Received(0), expected);
}

TEST_F(RelayOpenTrackingTest, OpensRacingHoldAndReleaseLoseNothing)
{
    Converter.Line(1).PlayScript({});
    TRelayHost host(Port, {"udp", "12345678", Converter.Address(), 1});
    ASSERT_TRUE(host.SetUp());
    ASSERT_TRUE(WaitUntil([&] { return Free(); }, CSettleMs));

    // The line turns busy and free again and again while a privileged program (which the
    // hold does not keep out) opens, writes and closes.
    std::atomic<bool> done {false};
    std::thread toggler([&] {
        // The use count flips between 1 and 0 every 173 ms, so holds and releases land at varying
        // points of the program's rounds.
        for (uint32_t round = 0; !done; ++round) {
            Converter.SetUseCount(1, round % 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(173));
        }
        // Leaves the line free after the loop ends.
        Converter.SetUseCount(1, 0);
    });
    std::string output;
    const int status = RunUserProgram({"loop", Port, "--count", "150", "--bytes", "8", "--seed", "12"}, output, 90000);
    // done is set only after the program exits, and join comes before the assertion: an early
    // return from ASSERT would destroy a joinable thread, which calls std::terminate.
    done = true;
    toggler.join();
    ASSERT_EQ(status, 0) << output;
    // 150 × 8 = 1200 bytes in write order.
    const std::vector<uint8_t> expected = SeededTestBytes(12, 150 * 8);
    EXPECT_TRUE(WaitUntil([&] { return Converter.Received(1).size() >= expected.size(); }, CSettleMs));
    EXPECT_EQ(Converter.Received(1), expected);
}

TEST_F(RelayOpenTrackingTest, ServiceOwnOpensNeverCount)
{
    TRelayHost host(Port, {"udp", "12345678", Converter.Address(), 0});
    ASSERT_TRUE(host.SetUp());
    for (int round = 0; round < 3; ++round) {
        // A use count of 1 makes the service hold the port; 0 makes it release it.
        Converter.SetUseCount(0, 1);
        ASSERT_TRUE(WaitUntil([&] { return Held(); }, CSettleMs));
        Converter.SetUseCount(0, 0);
        ASSERT_TRUE(WaitUntil([&] { return Free(); }, CSettleMs));
    }
    EXPECT_TRUE(Converter.Line(0).Sessions().empty()) << "no relay pass, so no tunnel, for the service's own opens";
    const auto status = ReadServedStatus(Port);
    ASSERT_TRUE(status.has_value());
    // Three holds and releases leave no user open and no data tunnel counted.
    EXPECT_EQ(status->VCPOpenByUser, 0);
    EXPECT_EQ(status->DataConnected, 0);
}

}  // namespace
