// Configurations the service should never get but the file can hold, and a stop at the worst
// moment.
#include "RelayTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Upper bound in milliseconds for each wait on the served status or on the log in this file; the
// tests assert on the result of each such wait.
constexpr int CSettleMs = 20000;

// Each test gets its own exchange context, log capture and port directory. Port is initialised
// from Directory, and members are built in declaration order, so Directory must stay declared
// before Port.
class RelayHostileTest : public testing::Test {
protected:
    TExchangeContext Context;
    TLogCapture Log;
    TPortDirectory Directory;
    std::string Port = Directory.Port();
};

TEST_F(RelayHostileTest, LineTwoHasNoTunnelAndKeepsItsCount)
{
    TEthernetConverter converter(RelayTestAddress());
    converter.SetUseCount(0, 5);
    converter.SetUseCount(1, 6);
    TRelayHost host(Port, {"udp", "12345678", converter.Address(), 2});
    ASSERT_TRUE(host.SetUp());
    // Waits until the UDP information side is up, so RD6Count below is read from a finished pass
    // rather than from an empty block.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto status = ReadServedStatus(Port);
            return status && status->InfoConnected == 1;
        },
        CSettleMs));
    EXPECT_EQ(ReadServedStatus(Port)->RD6Count, 0) << "no two-entry table is read for line 2";

    TUserProgram program({"open", Port, "--hold-ms", "1500"});
    ASSERT_EQ(program.ReadLine(5000), "open ok");
    EXPECT_EQ(program.Wait(10000), 0);
    EXPECT_EQ(Log.Count("line 2 has no data tunnel"), 1u) << testing::PrintToString(Log.Lines());
    // Empty session lists on both lines show no tunnel was opened to a neighbouring line instead.
    EXPECT_TRUE(converter.Line(0).Sessions().empty());
    EXPECT_TRUE(converter.Line(1).Sessions().empty());
    // A non-empty journal proves the converter was asked something, so the absence of Command
    // entries below means something rather than silence.
    EXPECT_TRUE(converter.Model().Journal().size() > 0);
    for (const rd6emu::JournalEntry& entry : converter.Model().Journal())
        EXPECT_NE(entry.kind, rd6emu::RequestKind::Command) << "no tunnel command for line 2";
}

TEST_F(RelayHostileTest, LinkKindNoneLogsOnceWhilePassesGoOn)
{
    // Link kind "none" with no further fields, so there is nothing to connect to.
    TRelayHost host(Port, {"none"});
    ASSERT_TRUE(host.SetUp());
    ASSERT_TRUE(Log.WaitFor("Не задан интерфейс связи с прибором!", CSettleMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // about 100 failing passes
    // Exactly one message after the wait: the failure is reported once, not once per pass.
    EXPECT_EQ(Log.Count("Не задан интерфейс связи с прибором!"), 1u);
    // The port still answers its users (no tunnel, nothing relayed).
    TUserProgram program({"open", Port});
    EXPECT_EQ(program.ReadLine(5000), "open ok");
}

TEST_F(RelayHostileTest, HostNameIsNoAddressAndIsNeverLookedUp)
{
    // A host name where an IPv4 address belongs; the relay must reject it as text rather than
    // resolve it.
    TRelayHost host(Port, {"udp", "12345678", "localhost", 0});
    ASSERT_TRUE(host.SetUp());
    TUserProgram program({"open", Port, "--hold-ms", "1000"});
    ASSERT_EQ(program.ReadLine(5000), "open ok");
    EXPECT_TRUE(Log.WaitFor("\"localhost\" is not an IPv4 address", CSettleMs)) << testing::PrintToString(Log.Lines());
    EXPECT_EQ(program.Wait(10000), 0);
    // Still one message after the program held the port for 1000 ms.
    EXPECT_EQ(Log.Count("is not an IPv4 address"), 1u);
}

// A converter that answers on UDP but whose tunnel port takes no new connection: the accept
// queue is full, so connects hang until their deadline.
class RelayStopTest : public RelayHostileTest {
protected:
    // Only the UDP side on port 1337 is served here; port 1338 is left free for FillTunnelPort to
    // bind.
    void SetUp() override
    {
        Converter->EnableTunnelCommands();
        Udp = std::make_unique<rd6emu::UdpWayIn>(std::vector<rd6emu::UdpEndpoint> {{Address, Converter}}, 1337, false);
    }
    // Closes the listener and every queued client; nothing ever accepts on the listener, so
    // closing is what drops the queued connections.
    void TearDown() override
    {
        for (int handle : Sockets)
            ::close(handle);
    }
    // Binds 1338 on Address with backlog 0 and never accepts; four nonblocking connects occupy the
    // queue, so the relay's own connect is left waiting.
    void FillTunnelPort()
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(1338);
        // inet_pton returns 1 only for a valid dotted IPv4 address.
        ASSERT_EQ(::inet_pton(AF_INET, Address.c_str(), &address.sin_addr), 1);
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        Sockets.push_back(listener);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 0), 0);
        for (int i = 0; i < 4; ++i) {
            // Nonblocking, so connect returns at once even when it is not complete; its result is
            // not checked.
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            Sockets.push_back(client);
            ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
    }

    std::string Address = RelayTestAddress();
    // Shared with the endpoint list handed to UdpWayIn in SetUp.
    std::shared_ptr<rd6emu::EmulatedConverter> Converter =
        std::make_shared<rd6emu::EmulatedConverter>("12345678", 0x1015, "РД-6 r1.004 12345678");
    std::unique_ptr<rd6emu::UdpWayIn> Udp;
    std::vector<int> Sockets;
};

TEST_F(RelayStopTest, TerminateDuringAConnect)
{
    // Must run before set-up so the relay's first tunnel connect meets the full queue.
    FillTunnelPort();
    TRelayHost host(Port, {"udp", "12345678", Address, 0});
    ASSERT_TRUE(host.SetUp());
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto status = ReadServedStatus(Port);
            return status && status->InfoConnected == 1;
        },
        CSettleMs));
    // A user open makes the relay start a tunnel connect, which hangs on the full queue.
    TUserProgram program({"open", Port, "--hold-ms", "5000"});
    ASSERT_EQ(program.ReadLine(5000), "open ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the connect is under way
    // Stop comes before Destroy; the status block must be gone even though the connect never
    // finished.
    host.Stop();
    host.Destroy();
    EXPECT_FALSE(StatusBlockExists(Port));
}

TEST_F(RelayStopTest, TerminateDuringAnInformationRead)
{
    // Silent with no end (nullopt), so the first information read never gets an answer.
    Converter->SetFault(rd6emu::Fault(rd6emu::FaultMode::Silent), std::nullopt);
    TRelayHost host(Port, {"udp", "12345678", Address, 0});
    ASSERT_TRUE(host.SetUp());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the first read waits for an answer
    host.Stop();  // the stop ends the read's wait for an answer
    host.Destroy();
    // Teardown removes the status block even when stopped mid-read.
    EXPECT_FALSE(StatusBlockExists(Port));
}

}  // namespace
