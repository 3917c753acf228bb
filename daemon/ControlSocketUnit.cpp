/*
 * Serves the control socket's connections on the service side. CreateControlSocket binds a
 * SEQPACKET listener and gives it its group and mode. Each ProceedControlSocket pass accepts the
 * connections pending now, waits for their messages within one shared deadline, and hands each
 * ready client to Serve, then closes it. Serve parses the message, logs the peer, and turns the
 * handler's result or exception into the single reply. FBound, FDevice and FInode remember which
 * file this object bound, so that CloseControlSocket, also reached through Fail and the
 * destructor, deletes only that file.
 */
#include "ControlSocketUnit.h"

#include "ControlClientUnit.h"
#include "ServiceLogUnit.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// A socket file at aPath that nobody listens on any more.
bool IsStaleSocket(const sockaddr_un& aAddress, socklen_t aLength)
{
    // This is a throw-away connect attempt. Only ECONNREFUSED, meaning no listener behind the
    // file, counts as stale. A probe socket that cannot be made, a successful connect or any other
    // error keeps the file, and the bind below then fails.
    const int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const bool refused = ::connect(probe, reinterpret_cast<const sockaddr*>(&aAddress), aLength) != 0 &&
                         errno == ECONNREFUSED;
    ::close(probe);
    return refused;
}

void SendReply(int aClient, const std::string& aReply)
{
    // MSG_NOSIGNAL keeps a client that has already hung up from raising SIGPIPE, and MSG_DONTWAIT
    // keeps a full socket from stalling the pass. A short or failed send is only logged.
    const ssize_t sent = ::send(aClient, aReply.data(), aReply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(aReply.size()))
        LogServiceMessage(LOG_ERR, "Cannot send data throught control socket");
}

TControlPeer PeerOf(int aClient)
{
    TControlPeer peer;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // When the credentials cannot be read, the peer keeps TControlPeer's defaults, and those are
    // what gets logged.
    if (::getsockopt(aClient, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
        peer.UID = credentials.uid;
        peer.PID = credentials.pid;
    }
    return peer;
}

int RemainingMs(TClock::time_point aDeadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - TClock::now()).count();
    // The result is clamped at zero because poll treats a negative timeout as waiting forever. For
    // example, a deadline passed 30 ms ago gives 0, not -30.
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

void SendControlSocketSuccess(int aClient, const std::string& aMessage)
{
    SendReply(aClient, FormatControlSocketSuccess(aMessage));
}

void SendControlSocketError(int aClient, const std::string& aMessage)
{
    SendReply(aClient, FormatControlSocketError(aMessage));
}

TControlSocket::TControlSocket(std::string aPath) : FPath(std::move(aPath)) {}

TControlSocket::~TControlSocket()
{
    CloseControlSocket();
}

void TControlSocket::Fail(const char* aWhat, int aErrorNumber)
{
    LogServiceMessage(LOG_ERR, std::string(aWhat) + " (errno " + std::to_string(aErrorNumber) + ")");
    CloseControlSocket();
}

void TControlSocket::CreateControlSocket(gid_t aGroup)
{
    FDescriptor = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (FDescriptor < 0)
        return Fail("Unable to create control socket", errno);

    sockaddr_un address;
    socklen_t length = 0;
    if (!MakeControlSocketAddress(FPath, address, length))
        return Fail("Unable to bind control socket", ENAMETOOLONG);
    // Only a socket left by a dead service is removed; any other file at the path (a mistyped
    // --socketfile naming the configuration file) makes the bind fail and stays as it was.
    struct stat existing{};
    if (::lstat(FPath.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode) && IsStaleSocket(address, length))
        ::unlink(FPath.c_str());
    if (::bind(FDescriptor, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return Fail("Unable to bind control socket", errno);
    struct stat bound{};
    if (::lstat(FPath.c_str(), &bound) != 0)
        return Fail("Unable to bind control socket", errno);
    // FBound is set as soon as the file exists, so a failing chown, chmod or listen below still
    // deletes the new file through Fail. The device and inode identify the file for that later
    // check.
    FBound = true;
    FDevice = bound.st_dev;
    FInode = bound.st_ino;
    // The umask made the file 0755, which nobody but root can connect to; only the access
    // group is let in, before anyone can connect.
    if (::chown(FPath.c_str(), static_cast<uid_t>(-1), aGroup) != 0 || ::chmod(FPath.c_str(), 0660) != 0)
        return Fail("Unable to bind control socket", errno);
    if (::listen(FDescriptor, CControlSocketBacklog) != 0)
        return Fail("Unable to listen control socket", errno);
}

void TControlSocket::CloseControlSocket()
{
    if (FDescriptor >= 0) {
        ::close(FDescriptor);
        FDescriptor = -1;
    }
    if (FBound) {
        // Only the socket this process bound: never a file put at the path since.
        struct stat atPath{};
        if (::lstat(FPath.c_str(), &atPath) == 0 && S_ISSOCK(atPath.st_mode) && atPath.st_dev == FDevice &&
            atPath.st_ino == FInode)
            ::unlink(FPath.c_str());
        FBound = false;
    }
}

void TControlSocket::ProceedControlSocket(const TControlRequestHandler& aHandler)
{
    if (FDescriptor < 0)
        return;
    // Only the connections pending now: a flood of new ones waits for the next pass, so
    // signals are handled between passes.
    std::vector<int> clients;
    int acceptError = 0;
    // Accepting stops at the backlog size or at the first real error. EAGAIN, the usual end once
    // the queue is drained, also lands in acceptError. EINTR and ECONNABORTED (a client that left
    // before being accepted) just retry.
    while (clients.size() < static_cast<size_t>(CControlSocketBacklog)) {
        const int client = ::accept4(FDescriptor, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client >= 0)
            clients.push_back(client);
        else if (errno != EINTR && errno != ECONNABORTED) {
            acceptError = errno;
            break;
        }
    }
    if (clients.empty()) {
        // Out of descriptors or memory: the connection stays pending and the listener readable,
        // so keep the loop's period instead of spinning on it.
        if (acceptError != EAGAIN && acceptError != EWOULDBLOCK && acceptError != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
    }

    // One budget for all: a silent client holds the pass at most this long.
    const auto deadline = TClock::now() + CControlSocketBudget;
    // ready[i] says whether clients[i] has something to read or has hung up. Each round polls only
    // the clients still not ready.
    std::vector<bool> ready(clients.size(), false);
    for (;;) {
        std::vector<pollfd> waiting;
        std::vector<size_t> index;
        for (size_t i = 0; i < clients.size(); ++i) {
            if (!ready[i]) {
                waiting.push_back({clients[i], POLLIN, 0});
                index.push_back(i);
            }
        }
        if (waiting.empty())
            break;
        // The timeout is recomputed each round, so all rounds together stay within the budget.
        // Once it reaches 0, the poll only collects what is already there and the loop ends.
        // Example: with one client writing after 10 ms and two silent, the next round waits about
        // 1990 ms for the two, a last zero-timeout poll follows, and both silent clients get the
        // warning.
        const int timeout = RemainingMs(deadline);
        const int count = ::poll(waiting.data(), waiting.size(), timeout);
        if (count < 0 && errno != EINTR)
            break;
        // The count > 0 guard leaves revents unread after an interrupted poll or a timeout. Any
        // revents counts as ready, so a client that hung up (POLLHUP) is served too, and its empty
        // recv logs the warning.
        for (size_t k = 0; count > 0 && k < waiting.size(); ++k) {
            if (waiting[k].revents != 0)
                ready[index[k]] = true;
        }
        if (timeout == 0)
            break;
    }

    for (size_t i = 0; i < clients.size(); ++i) {
        if (ready[i])
            Serve(clients[i], aHandler);
        else
            LogServiceMessage(LOG_WARNING, "Client connected, but no command received");
        ::close(clients[i]);
    }
}

void TControlSocket::Serve(int aClient, const TControlRequestHandler& aHandler)
{
    char buffer[CControlRequestMaxSize];
    ssize_t received;
    // MSG_TRUNC makes recv return the message's real length even past the buffer. For example, a
    // 1500-byte message gives received = 1500 and a view of the first 1024 bytes, and realSize
    // 1500 goes to ParseControlRequest to judge.
    do
        received = ::recv(aClient, buffer, sizeof buffer, MSG_TRUNC | MSG_DONTWAIT);
    while (received < 0 && errno == EINTR);
    // A result of 0 means the client closed, or sent an empty message, without a command.
    if (received <= 0) {
        LogServiceMessage(LOG_WARNING, "Client connected, but no command received");
        return;
    }
    const auto realSize = static_cast<size_t>(received);
    const std::string_view bytes(buffer, realSize < sizeof buffer ? realSize : sizeof buffer);
    const TParsedControlRequest parsed = ParseControlRequest(bytes, realSize);
    if (!parsed.Request) {
        if (parsed.Malformed)
            LogServiceMessage(LOG_ERR, parsed.Error);
        SendControlSocketError(aClient, parsed.Error);
        return;
    }
    const TControlPeer peer = PeerOf(aClient);
    LogServiceMessage(LOG_NOTICE, std::string("Control request \"") + ControlCommandName(parsed.Request->Command) +
                                      "\" from uid " + std::to_string(peer.UID) + " (pid " +
                                      std::to_string(peer.PID) + ")");
    TControlReply reply;
    try {
        // Only exceptions derived from std::exception become an error reply carrying their text.
        reply = aHandler(*parsed.Request, peer);
    } catch (const std::exception& error) {
        reply = {false, error.what()};
    }
    if (reply.Success)
        SendControlSocketSuccess(aClient, reply.Message);
    else
        SendControlSocketError(aClient, reply.Message);
}
