/*
 * Serves modem-control requests for emulated serial lines on a Unix stream socket, one connection
 * at a time on its own thread. The constructor binds and listens, makes a stop pipe and starts
 * Run, which polls the socket and the pipe; Serve reads one request line with a time limit, and
 * Answer finds the line through the finder and calls its Modem. ComposePreloadWithModemShim builds
 * a preload list with the shim placed right after the sanitizer runtime.
 */
#include "ModemLineServer.h"

#include "EmulatorBytes.h"
#include "PreloadEnvironment.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace rd6emu {

namespace {

// Each wait for request bytes is limited to 2000 ms, and at most about 512 bytes are gathered
// before answering.
constexpr int RequestTimeoutMs = 2000;
constexpr std::size_t MaxRequest = 512;

}  // namespace

std::string ComposePreloadWithModemShim(const std::string& asanRuntime, const std::string& shim,
                                        const std::string& rest)
{
    std::string others;  // what ComposePreload puts after the sanitizer runtime
    // Parts are split at colons or spaces, and the loop runs until at passes rest.size() so the
    // last part is taken; with rest "a.so b.so:" plus the shim, others is "a.so:b.so", dropping
    // empty parts and any copies of the shim or the runtime.
    for (std::size_t at = 0; at <= rest.size();) {
        const std::size_t end = std::min(rest.find_first_of(": ", at), rest.size());
        const std::string part = rest.substr(at, end - at);
        if (!part.empty() && part != shim && part != asanRuntime)
            others += (others.empty() ? "" : ":") + part;
        at = end + 1;
    }
    const std::string composed = ComposePreload("", others);
    // The sanitizer runtime, when given, comes first, then the shim, then what ComposePreload
    // returns for the other parts.
    return (asanRuntime.empty() ? "" : asanRuntime + ":") + shim + ":" + composed;
}

ModemLineServer::ModemLineServer(std::string socketPath, LineFinder finder)
    : socketPath_(std::move(socketPath)), finder_(std::move(finder))
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating zero byte, so the path must be strictly shorter.
    if (socketPath_.size() >= sizeof address.sun_path)
        throw std::runtime_error("modem socket path too long: " + socketPath_);
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Socket, bind and listen failures all throw with the errno text; up to 16 connections may
    // wait.
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_, 16) != 0)
        throw std::runtime_error("modem socket " + socketPath_ + ": " + std::strerror(errno));
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    thread_ = std::thread([this] { Run(); });
}

ModemLineServer::~ModemLineServer()
{
    // One byte on the pipe makes Run's poll return, and Run leaves on any event there.
    if (thread_.joinable()) {
        const char stop = 1;
        (void)!::write(wakeWrite_, &stop, 1);
        thread_.join();
    }
    for (int fd : {listen_, wakeRead_, wakeWrite_})
        if (fd >= 0)
            ::close(fd);
    ::unlink(socketPath_.c_str());
}

std::string ModemLineServer::Answer(const std::string& request) const
{
    std::istringstream words(request);
    std::string operation, path, mask;
    // All three words are required; anything after the mask is ignored.
    if (!(words >> operation >> path >> mask))
        return "error usage: set|clear|get <path> <mask>";
    SerialLine* line = finder_(path);
    if (line == nullptr)
        return "error not a line of this emulator: " + path;
    ModemRequest kind;
    if (operation == "set")
        kind = ModemRequest::Set;
    else if (operation == "clear")
        kind = ModemRequest::Clear;
    else if (operation == "get")
        kind = ModemRequest::Get;
    else
        return "error unknown request " + operation;
    try {
        // The mask is parsed with a limit of 0xFFFF and Modem's result is sent in decimal;
        // exceptions from either come back as "error <message>".
        return "ok " + std::to_string(line->Modem(kind, static_cast<int>(ParseNumber(mask, 0xFFFF))));
    } catch (const std::exception& e) {
        return std::string("error ") + e.what();
    }
}

void ModemLineServer::Run()
{
    for (;;) {
        pollfd entries[2] = {{listen_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        // A signal only restarts the wait; any other poll failure ends the thread.
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The stop pipe is checked before accepting, so a stop request wins even when a connection
        // is waiting.
        if (entries[1].revents != 0)
            return;
        const int connection = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            // Served on this thread, so a slow client holds up other clients and a stop until its
            // timeout.
            Serve(connection);
            ::close(connection);
        }
    }
}

void ModemLineServer::Serve(int connection)
{
    std::string request;
    while (request.find('\n') == std::string::npos && request.size() < MaxRequest) {
        pollfd entry{connection, POLLIN, 0};
        // A timeout or poll error closes the connection without an answer.
        if (::poll(&entry, 1, RequestTimeoutMs) != 1)
            return;
        char chunk[256];
        const ssize_t count = ::read(connection, chunk, sizeof chunk);
        // End of stream or a read error before the newline also ends without an answer.
        if (count <= 0)
            return;
        request.append(chunk, static_cast<std::size_t>(count));
    }
    // Only text up to the first newline is answered; if the size limit ended reading first, find
    // gives npos and the whole text is used. MSG_NOSIGNAL keeps a departed client from raising
    // SIGPIPE.
    const std::string answer = Answer(request.substr(0, request.find('\n'))) + "\n";
    (void)!::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
}

}  // namespace rd6emu
