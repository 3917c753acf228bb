/*
 * Tests the client side of the control socket: building requests as compact JSON, classifying
 * replies, the countdown while a reply is awaited, the private directory that holds the client's
 * own socket file, and ExchangeControlMessage over a real SEQPACKET socket. The exchange tests
 * start a one-connection server thread through the fixture's Serve and check the TControlExchange
 * fault and errno that each failure path reports.
 */
#include "ControlClientUnit.h"

#include "ExceptionUnit.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(ControlRequestBuildingTest, MembersInTheirOrderAsCompactUTF8)
{
    TRD6Settings port;
    port.VCP = "/dev/rd6/ttyS3";
    port.RD6Interface = 1;
    port.ExchangeInterface.FInterface = CExchangeInterfaceUSB;
    port.ExchangeInterface.FTechNumber = "12345678";
    port.ExchangeInterface.FIPAddress = "192.168.1.240";
    // Members come out in a fixed order with no spaces, and the interface is written as its
    // number.
    EXPECT_EQ(BuildAddRequest(port), R"({"command":"add","vcp":"/dev/rd6/ttyS3","rd6interface":1,"interface":2,)"
                                     R"("technumber":"12345678","ipaddress":"192.168.1.240"})");
    EXPECT_EQ(BuildDeleteRequest("/dev/rd6/порт"), "{\"command\":\"delete\",\"vcp\":\"/dev/rd6/порт\"}");
    EXPECT_EQ(BuildReloadRequest(), R"({"command":"reload"})");
}

TEST(ControlReplyParsingTest, SuccessErrorOrMalformed)
{
    using enum TControlReplyFlaw;
    struct TCase {
        std::string Bytes;
        TControlReplyKind Kind;
        std::string Message;
        TControlReplyFlaw Flaw = None;
    };
    // Only the exact text "success" counts as success, and any other string as an error whose
    // message is taken when it is a string. Text that is not a JSON object, including invalid
    // UTF-8, empty input and very deep nesting, is Malformed with NotJSONObject, while a missing
    // or non-text result or message gets its own flaw.
    const TCase cases[] = {
        {R"({"result":"success"})", TControlReplyKind::Success, ""},
        {R"({"result":"success","message":"ignored"})", TControlReplyKind::Success, ""},
        {R"({"result":"error","message":"\u041D\u0435\u0438\u0437\u0432\u0435\u0441\u0442\u043D\u0430\u044F )"
         R"(\u043A\u043E\u043C\u0430\u043D\u0434\u0430"})",
         TControlReplyKind::Error, "Неизвестная команда"},
        {R"({"result":"error","message":"\"\/etc\/passwd\": invalid path"})", TControlReplyKind::Error,
         "\"/etc/passwd\": invalid path"},
        {R"({"result":"error"})", TControlReplyKind::Error, ""},
        {R"({"result":"Success"})", TControlReplyKind::Error, ""},
        {R"({"result":"success")", TControlReplyKind::Malformed, "", NotJSONObject},
        {R"(["success"])", TControlReplyKind::Malformed, "", NotJSONObject},
        {"{\"result\":\"\xff\"}", TControlReplyKind::Malformed, "", NotJSONObject},
        {std::string(10000, '[') + std::string(10000, ']'), TControlReplyKind::Malformed, "", NotJSONObject},
        {R"({"message":"no result"})", TControlReplyKind::Malformed, "", NoTextResult},
        {R"({"result":1})", TControlReplyKind::Malformed, "", NoTextResult},
        {R"({"result":"error","message":5})", TControlReplyKind::Malformed, "", MessageNotText},
        {"", TControlReplyKind::Malformed, "", NotJSONObject},
    };
    for (const TCase& c : cases) {
        const TParsedControlReply reply = ParseControlReply(c.Bytes);
        // Only the first 40 bytes label a failure, since one case is 20000 bytes long.
        EXPECT_EQ(reply.Kind, c.Kind) << c.Bytes.substr(0, 40);
        EXPECT_EQ(reply.Message, c.Message) << c.Bytes.substr(0, 40);
        EXPECT_EQ(reply.Flaw, c.Flaw) << c.Bytes.substr(0, 40);
    }
}

TEST(ControlRequestBuildingTest, PathThatIsNoUTF8IsRefusedBeforeSending)
{
    // A path that is not valid UTF-8 throws from the builder, so nothing reaches the socket.
    EXPECT_THROW(BuildDeleteRequest("/dev/rd6/\xff"), Exception);
}

TEST(ControlReplyWaitTest, CounterEndsAtOneAndNeverGrowsAfterTheDeadline)
{
    // The deadline is a fixed point on TControlClock and each case sets the current time that far
    // before it, so the results do not depend on the real clock.
    const TControlClock::time_point deadline{std::chrono::seconds(1000)};
    struct TCase {
        std::chrono::milliseconds Left;
        int Seconds;
        bool Over;
    };
    // Whole seconds are rounded down (29999 ms gives 29), and the wait counts as over once less
    // than one second remains, so the last value shown while waiting is 1 and the count is 0 at
    // and past the deadline.
    const TCase cases[] = {
        {30000ms, 30, false}, {29999ms, 29, false}, {1001ms, 1, false}, {1000ms, 1, false},
        {999ms, 0, true},     {0ms, 0, true},       {-1ms, 0, true},    {-5000ms, 0, true},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ControlReplySecondsLeft(deadline, deadline - c.Left), c.Seconds) << c.Left.count();
        EXPECT_EQ(ControlReplyWaitOver(deadline, deadline - c.Left), c.Over) << c.Left.count();
    }
}

TEST(ControlClientPathTest, FreshDirectoryUnderTMPDIRRemovedWithItsSocketFile)
{
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the path of the created directory.
    std::string pattern = "/tmp/rd6-cp-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const char* saved = std::getenv("TMPDIR");
    // The caller's TMPDIR is kept for restoring; TMPDIR is then pointed at the scratch directory
    // so the path objects create their directories where the test can see them.
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv("TMPDIR", pattern.c_str(), 1);
    std::string directory;
    {
        // Two objects made in a row must get different socket paths, each under TMPDIR.
        const TControlClientPath first;
        const TControlClientPath second;
        ASSERT_EQ(first.ErrorNumber(), 0);
        // rfind at position 0 checks that the socket path starts with the scratch directory.
        EXPECT_EQ(first.SocketPath().rfind(pattern + "/", 0), 0u) << first.SocketPath();
        EXPECT_NE(first.SocketPath(), second.SocketPath());
        // Binding a real socket creates the socket file, so the checks after the scope show that
        // destruction removes a directory that is not empty.
        const TFileDescriptor bound(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un address;
        socklen_t length = 0;
        ASSERT_TRUE(MakeControlSocketAddress(first.SocketPath(), address, length));
        ASSERT_EQ(::bind(bound.Get(), reinterpret_cast<sockaddr*>(&address), length), 0);
        directory = std::filesystem::path(first.SocketPath()).parent_path();
        EXPECT_TRUE(std::filesystem::exists(first.SocketPath()));
    }
    // The caller's TMPDIR is put back, or unset again if it had no value.
    if (saved != nullptr)
        ::setenv("TMPDIR", previous.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_FALSE(std::filesystem::exists(directory));
    // The second object's directory must be gone too, leaving the scratch directory empty.
    EXPECT_TRUE(std::filesystem::is_empty(pattern));
    std::filesystem::remove_all(pattern);
}

// A SEQPACKET listener in a scratch directory; each test says what it does with a connection.
class ControlExchangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = "/tmp/rd6-cc-XXXXXX";  // short: a socket path must fit 108 bytes
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Directory = pattern;
        Path = Directory + "/rd6d.socket";
    }
    void TearDown() override
    {
        // Joining here keeps the server thread from outliving the fixture members it uses when a
        // test ends early on a failed assertion.
        if (Server.joinable())
            Server.join();
        std::filesystem::remove_all(Directory);
    }

    // Listens, then serves one connection with aServe on a thread of its own.
    void Serve(std::function<void(int aClient)> aServe)
    {
        Listener.Reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, Path.c_str());
        ASSERT_EQ(::bind(Listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(Listener.Get(), 1), 0);
        // The thread accepts exactly one connection; if accept fails, the handler is not called.
        Server = std::thread([this, aServe] {
            // TFileDescriptor closes the connection when the thread ends, which the client sees as
            // the end of the exchange.
            const TFileDescriptor client(::accept4(Listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.IsOpen())
                aServe(client.Get());
        });
    }

    std::string Directory;
    std::string Path;
    TFileDescriptor Listener;
    std::thread Server;
};

TEST_F(ControlExchangeTest, OneRequestOneReply)
{
    std::string received;
    Serve([&](int aClient) {
        char buffer[2048];
        const ssize_t got = ::recv(aClient, buffer, sizeof buffer, 0);
        if (got > 0)
            received.assign(buffer, static_cast<size_t>(got));
        const std::string reply = R"({"result":"success"})";
        ::send(aClient, reply.data(), reply.size(), MSG_NOSIGNAL);
    });
    // The last argument places the client's own socket file in the scratch directory.
    const TControlExchange exchange = ExchangeControlMessage(Path, BuildReloadRequest(), 5s, Directory + "/client");
    // Joining first makes received safe to read, since the server thread writes it.
    Server.join();
    EXPECT_EQ(exchange.Fault, TControlExchangeFault::None);
    EXPECT_EQ(exchange.Reply, R"({"result":"success"})");
    EXPECT_EQ(received, R"({"command":"reload"})");
}

TEST_F(ControlExchangeTest, ReplyLongerThanTheBufferIsCut)
{
    Serve([](int aClient) {
        char buffer[2048];
        (void)::recv(aClient, buffer, sizeof buffer, 0);
        // A reply of 100 KiB is one SEQPACKET record larger than the client's buffer; the client
        // keeps exactly CControlReplyBufferSize bytes and reports Cut.
        const std::string reply(100 * 1024, ' ');
        ::send(aClient, reply.data(), reply.size(), MSG_NOSIGNAL);
    });
    const TControlExchange exchange = ExchangeControlMessage(Path, BuildReloadRequest(), 5s);
    EXPECT_EQ(exchange.Fault, TControlExchangeFault::Cut);
    EXPECT_EQ(exchange.Reply.size(), CControlReplyBufferSize);
}

TEST_F(ControlExchangeTest, ClosedWithoutReply)
{
    // The handler returns without sending, so the connection closes with no reply and the client
    // reports Closed; the request need not be JSON for this.
    Serve([](int aClient) {
        char buffer[2048];
        (void)::recv(aClient, buffer, sizeof buffer, 0);
    });
    const TControlExchange exchange = ExchangeControlMessage(Path, "not json", 5s);
    EXPECT_EQ(exchange.Fault, TControlExchangeFault::Closed);
}

TEST_F(ControlExchangeTest, SilentServiceTimesOut)
{
    int silent[2];
    ASSERT_EQ(::pipe(silent), 0);
    const TFileDescriptor readEnd(silent[0]);
    TFileDescriptor writeEnd(silent[1]);
    Serve([&](int) {
        // Holds the connection open until the client gave up.
        char byte;
        (void)::read(readEnd.Get(), &byte, 1);
    });
    // The 200 ms timeout ends the exchange; closing writeEnd afterwards gives the server's read an
    // end of file so its thread can finish.
    const TControlExchange exchange = ExchangeControlMessage(Path, BuildReloadRequest(), 200ms);
    writeEnd.Close();
    // The server reads readEnd: it must be done before readEnd is closed at the end of this scope.
    Server.join();
    EXPECT_EQ(exchange.Fault, TControlExchangeFault::Timeout);
}

TEST_F(ControlExchangeTest, NoServiceIsAConnectFailureWithItsErrno)
{
    // With no listener, connecting to the missing socket file fails with ENOENT.
    TControlExchange exchange = ExchangeControlMessage(Path, BuildReloadRequest(), 1s);
    EXPECT_EQ(exchange.Fault, TControlExchangeFault::Connect);
    EXPECT_EQ(exchange.ErrorNumber, ENOENT);
    // A client path inside a missing directory fails at bind, before any connect.
    exchange = ExchangeControlMessage(Path, BuildReloadRequest(), 1s, Directory + "/missing/client");
    EXPECT_EQ(exchange.Fault, TControlExchangeFault::Bind);
    EXPECT_EQ(exchange.ErrorNumber, ENOENT);
    // A 201-byte path does not fit a Unix socket address, and this is reported as a connect
    // failure with ENAMETOOLONG.
    exchange = ExchangeControlMessage("/" + std::string(200, 'x'), BuildReloadRequest(), 1s);
    EXPECT_EQ(exchange.Fault, TControlExchangeFault::Connect);
    EXPECT_EQ(exchange.ErrorNumber, ENAMETOOLONG);
}

} // namespace
