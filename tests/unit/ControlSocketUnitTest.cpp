/*
 * Tests the control socket server. Each test makes its own short temporary directory and creates a
 * TControlSocket at a path inside it. It connects non-blocking SOCK_SEQPACKET clients, sends JSON
 * requests, and runs ProceedControlSocket passes with a handler that records each command name and
 * the peer. Replies are read back with a bounded poll. The server's standard-output lines are
 * compared exactly. The checks cover the socket's group and mode, never unlinking a regular file
 * or a live socket, the 108-byte path limit, oversize and malformed requests, handler exceptions,
 * and how many pending clients one pass serves.
 */
#include "ControlSocketUnit.h"
#include "ServiceLogUnit.h"
#include "../support/StandardOutputCapture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class ControlSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = "/tmp/rd6-cs-XXXXXX";  // short: a socket path must fit 108 bytes
        // mkdtemp rewrites the trailing XXXXXX inside the string's own buffer, so afterwards
        // pattern holds the name of the created directory; a failed ASSERT here stops the test
        // before it runs.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Directory = pattern;
        Path = Directory + "/rd6d.socket";
        // Capture starts only after the fixture's own setup, so Log() holds just the lines written
        // by the code under test.
        Output = std::make_unique<TStandardOutputCapture>();
    }
    void TearDown() override
    {
        // The capture ends first, so cleanup output is never mixed into a test's log.
        Output.reset();
        // Clients holds only connections that succeeded, because Connect already closed the
        // refused ones.
        for (int client : Clients)
            ::close(client);
        // remove_all also removes any socket files the tests left bound in the directory.
        std::filesystem::remove_all(Directory);
    }

    // A connected client, pending on the listener until the next pass; -1 when refused.
    int Connect(const std::string& aPath)
    {
        // Non-blocking: a full backlog refuses (EAGAIN) instead of waiting.
        const int client = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // The path is copied without a terminating NUL. Connect passes the exact address length
        // instead, so a path of exactly 108 bytes, which fills sun_path completely, can still be
        // reached (PathLengthLimit depends on this).
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, aPath.data(), aPath.size());
        if (::connect(client, reinterpret_cast<sockaddr*>(&address),
                      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + aPath.size())) != 0) {
            ::close(client);
            // Callers treat -1 as a refusal, for example when the listener's backlog is full and
            // the non-blocking connect fails at once.
            return -1;
        }
        // Recorded so TearDown closes it even when an assertion ends the test early.
        Clients.push_back(client);
        return client;
    }
    static void Send(int aClient, const std::string& aBytes)
    {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // kill the test process. A seqpacket send is one record, so anything short of the full
        // size is a failure.
        ASSERT_EQ(::send(aClient, aBytes.data(), aBytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(aBytes.size()));
    }
    // The reply, or "<none>" when the connection closed without one (bounded wait).
    static std::string Reply(int aClient)
    {
        // Waits at most 5000 ms and returns "<timeout>" when nothing becomes readable. A peer that
        // closed still wakes poll, so that case reaches recv.
        pollfd readable{aClient, POLLIN, 0};
        if (::poll(&readable, 1, 5000) != 1)
            return "<timeout>";
        char buffer[4096];
        const ssize_t got = ::recv(aClient, buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "<none>";
    }
    static std::string ReadText(const std::string& aPath)
    {
        std::ifstream in(aPath, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    // The handler used by most tests. It appends the command name, remembers the peer, and returns
    // a default TControlReply, which the tests expect to arrive as {"result":"success"}.
    TControlRequestHandler CountingHandler()
    {
        return [this](const TControlRequest& aRequest, const TControlPeer& aPeer) {
            Handled.push_back(ControlCommandName(aRequest.Command));
            LastPeer = aPeer;
            return TControlReply{};
        };
    }

    std::string Directory;
    std::string Path;
    // What the code under test wrote on standard output.
    std::vector<std::string> Log() { return Output->Lines(); }
    std::unique_ptr<TStandardOutputCapture> Output;
    std::vector<int> Clients;
    // Command names in the order the handler ran them, across every pass of the test.
    std::vector<std::string> Handled;
    // Peer of the most recently handled request.
    TControlPeer LastPeer;
};

// The argument to CreateControlSocket is the group applied to the socket file; st_gid is checked
// against it below.
TEST_F(ControlSocketTest, SocketGetsTheAccessGroupAndMode0660)
{
    TControlSocket server(Path);
    server.CreateControlSocket(4242);
    ASSERT_GE(server.Descriptor(), 0) << (Log().empty() ? "" : Log()[0]);
    struct stat status{};
    ASSERT_EQ(::lstat(Path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    // Masking with 07777 compares the permission bits together with setuid, setgid and sticky, so
    // any extra bit fails the check.
    EXPECT_EQ(status.st_mode & 07777, 0660u);
    EXPECT_EQ(status.st_gid, 4242u);
    server.CloseControlSocket();
    // symlink_status sees the path even if it were a dangling link, so this proves
    // CloseControlSocket really removed the socket file.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Path)));
    EXPECT_TRUE(Log().empty());
}

TEST_F(ControlSocketTest, AFileAtThePathIsNeverDeleted)
{
    // A regular file sits where the socket should go. bind then fails with EADDRINUSE (98 on
    // Linux), and the server must leave the file in place.
    std::ofstream(Path) << "[/dev/rd6/ttyS0]\n";
    TControlSocket server(Path);
    server.CreateControlSocket(0);
    EXPECT_LT(server.Descriptor(), 0);
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0], "Unable to bind control socket (errno 98)");
    server.CloseControlSocket();
    // The file's contents must survive both the failed create and the later close.
    EXPECT_EQ(ReadText(Path), "[/dev/rd6/ttyS0]\n");
}

// A leftover socket file with no listener is taken over, while a path held by a running server is
// refused and not unlinked.
TEST_F(ControlSocketTest, StaleSocketIsReplacedALiveOneIsNot)
{
    {
        // A socket left behind: bound, never removed.
        const int stale = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // strcpy terminates the path with a NUL, and the full sizeof address is passed as the
        // length.
        std::strcpy(address.sun_path, Path.c_str());
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }
    TControlSocket first(Path);
    first.CreateControlSocket(0);
    ASSERT_GE(first.Descriptor(), 0);

    // The second server finds a live listener at the path, so its bind fails and it logs exactly
    // one line.
    TControlSocket second(Path);
    second.CreateControlSocket(0);
    EXPECT_LT(second.Descriptor(), 0);
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0], "Unable to bind control socket (errno 98)");
    // Closing the server that failed must not remove the path owned by the first one. The
    // connection below proves the path still reaches the first server.
    second.CloseControlSocket();
    // The first still serves: its path was left alone.
    const int client = Connect(Path);
    ASSERT_GE(client, 0);
    Send(client, R"({"command":"reload"})");
    // A single pass on the first server accepts the pending client and answers it.
    first.ProceedControlSocket(CountingHandler());
    EXPECT_EQ(Reply(client), R"({"result":"success"})");
}

TEST_F(ControlSocketTest, PathLengthLimit)
{
    // 108 bytes fill the address field exactly; one more cannot be bound.
    std::string fits = Directory + "/";
    // Pads the name with 's' until the path is exactly 108 characters, with no room for a
    // terminating NUL.
    fits += std::string(108 - fits.size(), 's');
    ASSERT_EQ(fits.size(), 108u);
    {
        TControlSocket server(fits);
        server.CreateControlSocket(0);
        EXPECT_GE(server.Descriptor(), 0);
        const int client = Connect(fits);
        EXPECT_GE(client, 0);
    }
    // Both the bind and the connect at 108 bytes succeeded without any log line.
    EXPECT_TRUE(Log().empty());
    TControlSocket tooLong(fits + "s");
    tooLong.CreateControlSocket(0);
    EXPECT_LT(tooLong.Descriptor(), 0);
    ASSERT_EQ(Log().size(), 1u);
    // One byte more cannot fit in sun_path, and the server logs ENAMETOOLONG (36 on Linux).
    EXPECT_EQ(Log()[0], "Unable to bind control socket (errno 36)");
}

// CloseControlSocket checks what is at the path before removing it. A regular file put there after
// the bind is left untouched.
TEST_F(ControlSocketTest, CloseSparesAFileThatReplacedTheSocket)
{
    TControlSocket server(Path);
    server.CreateControlSocket(0);
    ASSERT_GE(server.Descriptor(), 0);
    std::filesystem::remove(Path);
    std::ofstream(Path) << "not mine";
    server.CloseControlSocket();
    EXPECT_EQ(ReadText(Path), "not mine");
}

TEST_F(ControlSocketTest, EveryPendingClientGetsItsReplyInOrder)
{
    TControlSocket server(Path);
    server.CreateControlSocket(0);
    std::vector<int> clients;
    for (int i = 0; i < 10; ++i) {
        clients.push_back(Connect(Path));
        ASSERT_GE(clients.back(), 0);
        // Even i sends delete and odd i sends reload, so Handled[0] is "delete" and Handled[1] is
        // "reload" when requests are served in connection order.
        Send(clients.back(), i % 2 ? R"({"command":"reload"})" : R"({"command":"delete","vcp":"/dev/rd6/x"})");
    }
    // All ten clients are queued before this single pass, which must answer every one of them.
    server.ProceedControlSocket(CountingHandler());
    for (int client : clients)
        EXPECT_EQ(Reply(client), R"({"result":"success"})");
    ASSERT_EQ(Handled.size(), 10u);
    EXPECT_EQ(Handled[0], "delete");
    EXPECT_EQ(Handled[1], "reload");
    // The clients live in this process, so the peer credentials the server reads are the test's
    // own uid and pid.
    EXPECT_EQ(LastPeer.UID, ::getuid());
    EXPECT_EQ(LastPeer.PID, ::getpid());
    EXPECT_EQ(Log()[0], "Control request \"delete\" from uid " + std::to_string(::getuid()) + " (pid " +
                          std::to_string(::getpid()) + ")");
}

TEST_F(ControlSocketTest, BadRequestsGetAnErrorReplyAndSilenceGetsOnlyTheWarning)
{
    TControlSocket server(Path);
    server.CreateControlSocket(0);
    const int tooLong = Connect(Path);
    std::string padded = R"({"command":"reload"})";
    // Spaces go in before the closing brace, so the JSON stays valid while the request grows to
    // 1100 bytes, over the 1024-byte limit.
    padded.insert(padded.size() - 1, 1100 - padded.size(), ' ');
    Send(tooLong, padded);
    const int exact = Connect(Path);
    std::string fits = R"({"command":"reload"})";
    // Exactly 1024 bytes: the largest accepted request, which reaches the handler.
    fits.insert(fits.size() - 1, 1024 - fits.size(), ' ');
    Send(exact, fits);
    const int garbage = Connect(Path);
    // Valid JSON but not an object, so it gets the "not a JSON object" error.
    Send(garbage, "[]");
    const int unknown = Connect(Path);
    // An unknown command is refused. Only the first 30 characters are checked, which end with the
    // backslash that starts the message, and this case writes no log line.
    Send(unknown, R"({"command":"list"})");
    // Half-closing the write side sends end-of-input with no command. The silent client below
    // sends nothing at all, and each produces one "no command received" warning.
    const int closed = Connect(Path);
    ::shutdown(closed, SHUT_WR);
    const int silent = Connect(Path);

    server.ProceedControlSocket(CountingHandler());
    EXPECT_EQ(Reply(tooLong), R"({"result":"error","message":"Request longer than 1024 bytes"})");
    EXPECT_EQ(Reply(exact), R"({"result":"success"})");
    EXPECT_EQ(Reply(garbage), R"({"result":"error","message":"Request is not a JSON object with a string \"command\""})");
    EXPECT_EQ(Reply(unknown).substr(0, 30), R"({"result":"error","message":"\)");
    EXPECT_EQ(Reply(closed), "<none>");
    EXPECT_EQ(Reply(silent), "<none>");
    // Of the six clients, only the 1024-byte request reached the handler.
    EXPECT_EQ(Handled, std::vector<std::string>{"reload"});
    const std::vector<std::string> expected = {
        "Request longer than 1024 bytes",
        "Control request \"reload\" from uid " + std::to_string(::getuid()) + " (pid " + std::to_string(::getpid()) + ")",
        "Request is not a JSON object with a string \"command\"",
        "Client connected, but no command received",
        "Client connected, but no command received",
    };
    EXPECT_EQ(Log(), expected);
}

// The text of an exception thrown by the handler becomes the message of the error reply.
TEST_F(ControlSocketTest, HandlerFailureBecomesTheErrorReply)
{
    TControlSocket server(Path);
    server.CreateControlSocket(0);
    const int client = Connect(Path);
    Send(client, R"({"command":"reload"})");
    server.ProceedControlSocket([](const TControlRequest&, const TControlPeer&) -> TControlReply {
        throw std::runtime_error("Permission denied");
    });
    EXPECT_EQ(Reply(client), R"({"result":"error","message":"Permission denied"})");
}

TEST_F(ControlSocketTest, OnePassServesOnlyWhatWasPending)
{
    TControlSocket server(Path);
    server.CreateControlSocket(0);
    std::vector<int> clients;
    // Connects up to CControlSocketBacklog + 1 clients and stops at the first refusal from the
    // full queue.
    for (int i = 0; i < CControlSocketBacklog + 1; ++i) {
        const int client = Connect(Path);
        if (client < 0)
            break;
        Send(client, R"({"command":"reload"})");
        clients.push_back(client);
    }
    // The test needs more clients queued than CControlSocketBacklog; otherwise it proves nothing.
    ASSERT_GT(clients.size(), static_cast<size_t>(CControlSocketBacklog));
    server.ProceedControlSocket(CountingHandler());
    // The first pass handles exactly CControlSocketBacklog requests even though more were waiting.
    EXPECT_EQ(Handled.size(), static_cast<size_t>(CControlSocketBacklog));
    // The second pass serves the rest, so every client ends with a success reply.
    server.ProceedControlSocket(CountingHandler());
    EXPECT_EQ(Handled.size(), clients.size());
    for (int client : clients)
        EXPECT_EQ(Reply(client), R"({"result":"success"})");
}

} // namespace
