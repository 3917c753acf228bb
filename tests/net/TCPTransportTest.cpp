// The TCP transport against an emulated converter on its own loopback address and port.
#include "NetTestSupport.h"

#include "ExchangeUDPUnit.h"
#include "ExchangeWiFiUnit.h"
#include "NetSocketUnit.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <csignal>

using namespace std::string_literals;

namespace {

using rd6emu::Fault;
using rd6emu::FaultMode;
using TBytes = std::vector<uint8_t>;

// Fixture for the TCP transport. Each test gets NetTest's own loopback address and port, and the
// converter is served over TCP before the test body runs.
class TCPTransportTest : public NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        // ServeTcp runs only when the base SetUp raised no fatal failure. Otherwise Google Test
        // skips the body and no listener is started.
        if (!HasFatalFailure())
            ServeTcp();
    }

    // The size of aBuffer is the byte count. Area letter and start address go to the transport
    // unchanged, always against this test's converter.
    bool Read(char aMemory, uint32_t aAddress, TBytes& aBuffer)
    {
        return TCPReadMemory(Address, Port, aMemory, aAddress, aBuffer);
    }

    // Reduces the journal, connections left out, to (address, count) pairs, so a test can check
    // how a call was cut into blocks with one list literal.
    std::vector<std::pair<uint32_t, size_t>> ReadRequests() const
    {
        std::vector<std::pair<uint32_t, size_t>> reads;
        for (auto& entry : Requests())
            reads.emplace_back(entry.address, entry.count);
        return reads;
    }
};

using TRequests = std::vector<std::pair<uint32_t, size_t>>;

TEST_F(TCPTransportTest, ReadIsCutInto128ByteBlocksOnOneConnection)
{
    // 300 bytes from 0x40 in 128-byte blocks: 0x40 + 128 = 0xC0, then 0xC0 + 128 = 0x140, and 300
    // − 256 = 44 bytes are left for the last block.
    const TBytes memory = PatternBytes(300, 1);
    Converter->WriteMemory(0, 0x40, memory);
    TBytes buffer(300);
    ASSERT_TRUE(Read('R', 0x40, buffer)) << FailureText();
    EXPECT_EQ(buffer, memory);
    EXPECT_EQ(ReadRequests(), (TRequests {{0x40, 128}, {0xC0, 128}, {0x140, 44}}));
    // All three blocks went over a single accepted connection.
    EXPECT_EQ(Connections(), 1);

    TBytes id(16);
    Converter->WriteMemory(2, 0x10, PatternBytes(16, 2));
    ASSERT_TRUE(Read('I', 0x10, id)) << FailureText();
    EXPECT_EQ(Hex(Requests().back().request), "1000000010008200");
    EXPECT_EQ(Connections(), 1);  // kept
}

TEST_F(TCPTransportTest, RefusedBeforeAnyConnection)
{
    // Every call below must be turned down before anything is sent: areas P and D as read areas,
    // an empty buffer, and 16 bytes starting at 0xFFFFFFFF.
    TBytes buffer(16);
    TBytes empty;
    EXPECT_FALSE(Read('P', 0, buffer));
    EXPECT_FALSE(Read('D', 0, buffer));
    EXPECT_FALSE(Read('R', 0, empty));
    EXPECT_FALSE(Read('R', 0xFFFFFFFF, buffer));
    Tcp->Sync();
    EXPECT_TRUE(Converter->Journal().empty());
    // The context's TCP client list also stays empty, so no connection was opened and kept.
    EXPECT_EQ(Context.TCPClients().Count(), 0u);
}

TEST_F(TCPTransportTest, WriteThenReadBack)
{
    const TBytes data = PatternBytes(300, 3);
    // 300 bytes goes out as three write blocks. The memory is then checked inside the converter,
    // where area F is area 1, before the transport reads it back.
    ASSERT_TRUE(TCPWriteMemory(Address, Port, 'F', 0x1000, data)) << FailureText();
    EXPECT_EQ(Converter->ReadMemory(1, 0x1000, 300), data);
    TBytes back(300);
    ASSERT_TRUE(Read('F', 0x1000, back)) << FailureText();
    EXPECT_EQ(back, data);
    EXPECT_EQ(Requests()[0].request.size(), 8u + 128u);  // header and data in one request
}

TEST_F(TCPTransportTest, CommandAndIdentification)
{
    // Command 0x42 answers status 0 with its data reversed, so the answer proves the data went out
    // and came back.
    Converter->RegisterCommand(0x42, [](const rd6emu::CommandCall& aCall) -> std::optional<rd6emu::CommandResult> {
        return rd6emu::CommandResult {0, rd6emu::Bytes(aCall.data.rbegin(), aCall.data.rend())};
    });
    std::array<uint8_t, 16> buffer {1, 2, 3};
    uint16_t length = 3;
    ASSERT_TRUE(TCPCommand(Address, Port, 0x42, buffer, length)) << FailureText();
    // length is both in and out: 3 bytes are sent and 3 bytes come back.
    EXPECT_EQ(length, 3);
    EXPECT_EQ(TBytes(buffer.begin(), buffer.begin() + 3), (TBytes {3, 2, 1}));
    EXPECT_EQ(Hex(Requests()[0].request), "0000000003004200010203");

    // The s suffix keeps the NUL inside the std::string; a plain literal would end there. The
    // transport returns that NUL as a blank.
    Converter->SetIdText("РД-6\0r1.004 12345678"s);
    std::string id;
    ASSERT_TRUE(TCPReadID(Address, Port, id)) << FailureText();
    EXPECT_EQ(id, "\xD0\xC4-6 r1.004 12345678");
    // The command and the identification share one kept connection.
    EXPECT_EQ(Connections(), 1);
}

// Converters listen on the privileged port 502: binding it needs root in this namespace (or a
// lowered net.ipv4.ip_unprivileged_port_start).
TEST_F(TCPTransportTest, PrivilegedPort502)
{
    std::unique_ptr<rd6emu::TcpWayIn> way;
    try {
        // Binding 502 throws without privilege. GTEST_SKIP in the handler returns from the test,
        // so it is skipped rather than failed.
        way = std::make_unique<rd6emu::TcpWayIn>(std::vector<rd6emu::TcpListenerSpec> {
            {TestAddress("502"), 502, rd6emu::TcpRole::Exchange, Converter}});
    } catch (const std::exception& error) {
        GTEST_SKIP() << "cannot serve port 502 here: " << error.what();
    }
    Converter->WriteMemory(0, 0, PatternBytes(16, 9));
    TBytes buffer(16);
    // The salted address keeps this listener apart from the fixture's own address and port.
    ASSERT_TRUE(TCPReadMemory(TestAddress("502"), 502, 'R', 0, buffer)) << FailureText();
    EXPECT_EQ(buffer, PatternBytes(16, 9));
}

TEST_F(TCPTransportTest, NothingListeningIsFalse)
{
    TBytes buffer(16);
    // A salted port that nobody listens on: the connect is refused, which is reported as NoAnswer
    // with address:port in the text.
    const uint16_t closedPort = TestPort("closed");
    EXPECT_FALSE(TCPReadMemory(Address, closedPort, 'R', 0, buffer));
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::NoAnswer) << FailureText();
    EXPECT_NE(LastExchangeFailure().Text.find(Address + ":" + std::to_string(closedPort)), std::string::npos);
    // A dotted address is all it takes: no lookup of names.
    EXPECT_FALSE(TCPReadMemory("localhost", Port, 'R', 0, buffer));
    // A host name is NotFound, not NoAnswer, even though Port is being served.
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::NotFound) << FailureText();
}

TEST_F(TCPTransportTest, DroppedConnectionIsReopenedOncePerBlock)
{
    const TBytes memory = PatternBytes(300, 4);
    Converter->WriteMemory(0, 0, memory);
    // Block 2's request is met by a closed connection: it is asked again on a new one.
    Converter->ScriptFaults({Fault {FaultMode::Good}, Fault {FaultMode::Drop}});
    TBytes buffer(300);
    ASSERT_TRUE(Read('R', 0, buffer)) << FailureText();
    EXPECT_EQ(buffer, memory);
    // Block 0 is answered. The request for 128 meets the drop and is asked again, so 128 appears
    // twice. Then come 44 bytes at 256, and the reconnect makes two connections.
    EXPECT_EQ(ReadRequests(), (TRequests {{0, 128}, {128, 128}, {128, 128}, {256, 44}}));
    EXPECT_EQ(Connections(), 2);

    // A write whose connection is reset is written again.
    Converter->ClearJournal();
    // Drop with 1 resets the connection on the write. The write is sent again and lands.
    // Connections counts only since ClearJournal, so the one connection is the reconnect.
    Converter->ScriptFaults({Fault {FaultMode::Drop, 1}});
    const TBytes data = PatternBytes(100, 5);
    ASSERT_TRUE(TCPWriteMemory(Address, Port, 'R', 0x500, data)) << FailureText();
    EXPECT_EQ(Converter->ReadMemory(0, 0x500, 100), data);
    EXPECT_EQ(Requests().size(), 2u);
    EXPECT_EQ(Connections(), 1);
}

TEST_F(TCPTransportTest, ReconnectRefusedEndsTheCall)
{
    TBytes one(16);
    ASSERT_TRUE(Read('R', 0, one)) << FailureText();
    // The kept connection closes after two more answers, and no new one is let in.
    Converter->SetCloseAfter(3);
    Converter->SetRefuseConnections(true);
    Tcp->Sync();
    TBytes buffer(384);
    // 384 bytes is three 128-byte blocks. Blocks 0x1000 and 0x1080 are answered, the connection
    // closes, and the refused reconnect for 0x1100 ends the whole call as NoAnswer.
    EXPECT_FALSE(Read('R', 0x1000, buffer));
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::NoAnswer) << FailureText();
    EXPECT_EQ(ReadRequests(), (TRequests {{0, 16}, {0x1000, 128}, {0x1080, 128}}));  // block 3 never asked
    // The one connection is the kept one from the first read; the refused attempt leaves no entry.
    EXPECT_EQ(Connections(), 1);
}

TEST_F(TCPTransportTest, IdleConnectionDroppedByTheConverter)
{
    TBytes one(16);
    ASSERT_TRUE(Read('R', 0, one)) << FailureText();
    Converter->DropIdleConnections();
    Tcp->Sync();
    // Confirms the converter really closed the kept connection before the transport is used again.
    ASSERT_EQ(Tcp->OpenConnections(), 0);
    std::string id;
    EXPECT_TRUE(TCPReadID(Address, Port, id)) << FailureText();
    // The ID read still succeeds, but only over a second connection.
    EXPECT_EQ(Connections(), 2);
}

TEST_F(TCPTransportTest, StreamShapes)
{
    const TBytes memory = PatternBytes(256, 6);
    Converter->WriteMemory(0, 0, memory);
    TBytes buffer(128);

    // 16 bytes after an answer are not taken for the next one.
    Converter->ScriptFaults({Fault {FaultMode::Trailing, 16}});
    ASSERT_TRUE(Read('R', 0, buffer)) << FailureText();
    // This read must start at byte 128 of memory, not at the 16 bytes left over from the first
    // answer.
    ASSERT_TRUE(Read('R', 128, buffer)) << FailureText();
    EXPECT_EQ(buffer, TBytes(memory.begin() + 128, memory.end()));

    // An answer in three segments.
    Converter->ScriptFaults({Fault {FaultMode::Split, 50}});
    ASSERT_TRUE(Read('R', 0, buffer)) << FailureText();
    EXPECT_EQ(buffer, TBytes(memory.begin(), memory.begin() + 128));
    EXPECT_EQ(Connections(), 1);
}

TEST_F(TCPTransportTest, SigpipeStaysDefaultOnAResetConnection)
{
    // std::signal returns the previous handler, so this checks SIGPIPE is at its default. By
    // default SIGPIPE ends the process, so a write to a reset socket would kill the test unless
    // the socket layer keeps the signal away.
    ASSERT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_DFL);
    // A peer that resets the connection as soon as it is accepted.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in local = MakeSocketAddress(TestAddress("reset"), TestPort("reset"));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    TTCPSocket client = TTCPSocket::Connect(local, 2000);
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    // SO_LINGER on with a time of 0 makes close send a reset instead of a normal close.
    linger hard {1, 0};
    ::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(accepted);
    ::close(listener);
    const std::array<uint8_t, 8> header {};
    bool failed = false;
    // Up to three sends, because the first may still be taken locally before the reset is seen. A
    // later one must throw ESocketError.
    for (int i = 0; i < 3 && !failed; ++i) {
        try {
            client.SendAll(header, 1000);
        } catch (const ESocketError&) {
            failed = true;
        }
    }
    EXPECT_TRUE(failed);
    // Still alive. The transport turns the same into False.
    Converter->ScriptFaults({Fault {FaultMode::Drop, 1}, Fault {FaultMode::Drop, 1}});
    TBytes buffer(16);
    EXPECT_FALSE(Read('R', 0, buffer));
}

// One row of CommandAnswersSlow: faults to script, the ID text to serve, the expected result, and
// the failure kind when the call fails.
struct TCommandCase {
    const char* Name;
    std::vector<Fault> Script;
    std::string ID;
    bool Result;
    TExchangeFailureKind Kind;
};

// Command answers under 132 bytes cost one read time-out of 3 s each.
TEST_F(TCPTransportTest, CommandAnswersSlow)
{
    // Rows: status 2 is Refused. A length of 10 over 12 bytes is BadAnswer. A 200-byte ID split
    // after 140 still arrives whole. A 300-byte ID exceeds 256 and is TooLarge.
    const TCommandCase cases[] = {
        {"status 2", {Fault {FaultMode::Refuse, 2}}, "ABCD", false, TExchangeFailureKind::Refused},
        {"length 10 with 12 bytes", {Fault {FaultMode::Length, 10}}, "ABCD", false, TExchangeFailureKind::BadAnswer},
        {"200-byte ID split after 140", {Fault {FaultMode::Split, 140}}, std::string(200, 'z'), true,
         TExchangeFailureKind::None},
        {"ID longer than 256 bytes", {}, std::string(300, 'y'), false, TExchangeFailureKind::TooLarge},
    };
    for (const auto& c : cases) {
        // Faults and the failure record are reset for each row, so no row's outcome leaks into the
        // next.
        Converter->ClearFaults();
        Converter->ScriptFaults(c.Script);
        Converter->SetIdText(c.ID);
        ClearExchangeFailure();
        std::string id;
        EXPECT_EQ(TCPReadID(Address, Port, id), c.Result) << c.Name << ": " << FailureText();
        if (c.Result) {
            EXPECT_EQ(id, c.ID) << c.Name;
        } else {
            EXPECT_EQ(LastExchangeFailure().Kind, c.Kind) << c.Name << ": " << FailureText();
        }
    }
}

TEST_F(TCPTransportTest, FailedBlocksSlow)
{
    // A refused block is asked once more on a new connection, then the call fails.
    Converter->SetFault(Fault {FaultMode::Refuse, 2}, std::nullopt);
    TBytes buffer(16);
    EXPECT_FALSE(Read('R', 0, buffer));
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::Refused) << FailureText();
    // The same block is asked twice, each time on its own connection.
    EXPECT_EQ(ReadRequests(), (TRequests {{0, 16}, {0, 16}}));
    EXPECT_EQ(Connections(), 2);
}

TEST_F(TCPTransportTest, LateCommandAnswerIsNotTheNextAnswerSlow)
{
    const TBytes memory = PatternBytes(16, 7);
    Converter->WriteMemory(0, 0x20, memory);
    // The ID answer comes 3500 ms late, past the 3 s read time-out. The next read must not take it
    // as its own answer, and it runs on a second connection.
    Converter->ScriptFaults({Fault {FaultMode::Slow, 3500}});
    std::string id;
    EXPECT_FALSE(TCPReadID(Address, Port, id));
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::NoAnswer) << FailureText();
    TBytes buffer(16);
    ASSERT_TRUE(Read('R', 0x20, buffer)) << FailureText();
    EXPECT_EQ(buffer, memory);
    EXPECT_EQ(Connections(), 2);
}

}  // namespace
