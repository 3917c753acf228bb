// Several callers on one endpoint take turns; callers on different endpoints do not wait.
#include "NetTestSupport.h"

#include "ExchangeUDPUnit.h"
#include "ExchangeWiFiUnit.h"
#include "NetProcess.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace {

using TBytes = std::vector<uint8_t>;

class NetConcurrencyTest : public NetTest {
protected:
    // The reads of each call came one after another, never mixed with the other call's.
    void ExpectCallsNotInterleaved(uint32_t aFirstBase, uint32_t aSecondBase, size_t aBlocks)
    {
        const auto requests = Requests();
        ASSERT_EQ(requests.size(), 2 * aBlocks);
        for (size_t call = 0; call < 2; ++call) {
            const uint32_t base = requests[call * aBlocks].address & 0xFFFF0000u;
            EXPECT_TRUE(base == aFirstBase || base == aSecondBase);
            for (size_t block = 0; block < aBlocks; ++block)
                EXPECT_EQ(requests[call * aBlocks + block].address, base + 1024 * block)
                    << "request " << call * aBlocks + block;
        }
    }
};

TEST_F(NetConcurrencyTest, TwoThreadsOnOneUdpEndpointTakeTurns)
{
    ServeUdp();
    const TBytes first = PatternBytes(3000, 1);
    const TBytes second = PatternBytes(3000, 2);
    Converter->WriteMemory(0, 0, first);
    Converter->WriteMemory(0, 0x10000, second);
    // Slow answers, so the two calls certainly overlap.
    Converter->SetFault(rd6emu::Fault {rd6emu::FaultMode::Slow, 50}, std::nullopt);
    TBytes a(3000), b(3000);
    bool doneA = false, doneB = false;
    std::thread threadA([&] { doneA = UDPReadMemory(Address, CUDPPort, 'R', 0, a); });
    std::thread threadB([&] { doneB = UDPReadMemory(Address, CUDPPort, 'R', 0x10000, b); });
    threadA.join();
    threadB.join();
    EXPECT_TRUE(doneA);
    EXPECT_TRUE(doneB);
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, second);
    ExpectCallsNotInterleaved(0, 0x10000, 3);
}

TEST_F(NetConcurrencyTest, TwoProcessesOnOneUdpEndpointTakeTurns)
{
    ServeUdp();
    const TBytes first = PatternBytes(3000, 3);
    Converter->WriteMemory(0, 0, first);
    Converter->WriteMemory(0, 0x10000, PatternBytes(3000, 4));
    Converter->SetFault(rd6emu::Fault {rd6emu::FaultMode::Slow, 100}, std::nullopt);
    TChildProcess probe({RD6_NET_PROBE_PATH, "udp-read", Address, "1337", "0x10000", "3000"});
    TBytes a(3000);
    EXPECT_TRUE(UDPReadMemory(Address, CUDPPort, 'R', 0, a)) << FailureText();
    EXPECT_EQ(probe.Wait(30000), 0);
    EXPECT_EQ(a, first);
    ExpectCallsNotInterleaved(0, 0x10000, 3);
}

// A silent converter holds its lock for 3 x 2 s: a second caller gives up at the lock's bound.
TEST_F(NetConcurrencyTest, WaiterPastTheLockBoundFailsSlow)
{
    ServeUdp();
    Converter->SetFault(rd6emu::Fault {rd6emu::FaultMode::Silent}, std::nullopt);
    std::thread holder([&] {
        TBytes buffer(16);
        EXPECT_FALSE(UDPReadMemory(Address, CUDPPort, 'R', 0, buffer));
    });
    while (Requests().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    TBytes buffer(16);
    EXPECT_FALSE(UDPReadMemory(Address, CUDPPort, 'R', 0, buffer));
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::LockTimeout) << FailureText();
    holder.join();
    EXPECT_EQ(Requests().size(), 3u);  // the waiter sent nothing
}

TEST_F(NetConcurrencyTest, TwoTcpEndpointsDoNotWaitForEachOther)
{
    // Converter A answers only once converter B has been asked: were the endpoints served one
    // after the other, A would give up (status 3) before B is reached.
    auto other = NewConverter("87654321", "other 87654321");
    std::mutex mutex;
    std::condition_variable asked;
    bool otherAsked = false;
    Converter->RegisterCommand(0x42, [&](const rd6emu::CommandCall&) -> std::optional<rd6emu::CommandResult> {
        std::unique_lock lock(mutex);
        const bool met = asked.wait_for(lock, std::chrono::seconds(10), [&] { return otherAsked; });
        return rd6emu::CommandResult {static_cast<uint8_t>(met ? 0 : 3), {}};
    });
    other->RegisterCommand(0x43, [&](const rd6emu::CommandCall&) -> std::optional<rd6emu::CommandResult> {
        {
            std::lock_guard lock(mutex);
            otherAsked = true;
        }
        asked.notify_all();
        return rd6emu::CommandResult {0, {}};
    });
    ServeTcp();
    const std::string otherAddress = TestAddress("other");
    const uint16_t otherPort = TestPort("other");
    rd6emu::TcpWayIn otherWay({{otherAddress, otherPort, rd6emu::TcpRole::Exchange, other}});

    bool doneA = false, doneB = false;
    std::thread threadA([&] {
        uint16_t length = 0;
        doneA = TCPCommand(Address, Port, 0x42, {}, length);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // A goes first; not needed for correctness
    std::thread threadB([&] {
        uint16_t length = 0;
        doneB = TCPCommand(otherAddress, otherPort, 0x43, {}, length);
    });
    threadA.join();
    threadB.join();
    EXPECT_TRUE(doneA);
    EXPECT_TRUE(doneB);
    EXPECT_EQ(Context.TCPClients().Count(), 2u);
}

}  // namespace
