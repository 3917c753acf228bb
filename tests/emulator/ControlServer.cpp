/*
 * One background thread uses poll to watch a wake pipe, a listening Unix stream socket, standard
 * input (optionally) and every accepted connection. For each source it collects bytes until a
 * newline, hands each complete line to the interpreter and queues the reply lines back on that
 * same source. The constructor binds and listens at once, Start runs Run on the thread, and the
 * destructor writes to the wake pipe and joins before it closes the descriptors and unlinks the
 * path. Client buffers live only in Run's local vector, so only that thread touches them, and the
 * interpreter and onQuit are called from it.
 */
#include "ControlServer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace rd6emu {

namespace {

// The longest newline-free tail a source may hold; past it the source gets an error reply and its
// buffered bytes are dropped.
constexpr std::size_t MaxLineLength = 64 * 1024;

std::runtime_error SystemError(const std::string& what)
{
    // Reads errno when called, so callers build the error before any call that could change errno.
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Blocking write of everything; stdout going away is not our problem.
void WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        // A write of 0 bytes or any error other than EINTR gives up silently, leaving the rest of
        // the text unwritten.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

// input holds bytes after the last newline; output holds reply bytes not yet sent; inputClosed is
// set on end of input, a read error or an over-long line, after which the connection lives only
// until output drains.
struct ControlServer::Client {
    int fd = -1;
    std::string input;
    std::string output;
    bool inputClosed = false;
};

ControlServer::ControlServer(std::string socketPath, ControlCommandInterpreter& interpreter, bool readStdin,
                             std::function<void()> onQuit)
    : socketPath_(std::move(socketPath)), interpreter_(interpreter), readStdin_(readStdin), onQuit_(std::move(onQuit))
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so with Linux's 108-byte sun_path, paths of 1
    // to 107 bytes pass.
    if (socketPath_.empty() || socketPath_.size() >= sizeof address.sun_path)
        throw std::runtime_error("control socket path must have 1.." + std::to_string(sizeof address.sun_path - 1) +
                                 " bytes: " + socketPath_);
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);

    int pipeFds[2];
    // Nonblocking, so the destructor's one-byte write cannot block; Run only needs the read end to
    // become readable.
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw SystemError("pipe2");
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];

    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0)
        throw SystemError("socket");
    // bind fails when the path already exists, so a stale socket file makes construction throw.
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listenFd_, 16) != 0) {
        // The error is built before the close calls, which could overwrite errno.
        std::runtime_error error = SystemError("control socket " + socketPath_);
        close(listenFd_);
        close(wakeRead_);
        close(wakeWrite_);
        throw error;
    }
}

ControlServer::~ControlServer()
{
    // Without Start there is no thread; the byte makes fds[0] readable, so Run leaves its loop and
    // closes its clients.
    if (thread_.joinable()) {
        const char stop = 'x';
        (void)!write(wakeWrite_, &stop, 1);
        thread_.join();
    }
    close(listenFd_);
    close(wakeRead_);
    close(wakeWrite_);
    unlink(socketPath_.c_str());
}

void ControlServer::Start()
{
    // Run uses the descriptors opened by the constructor; call Start once.
    thread_ = std::thread([this] { Run(); });
}

void ControlServer::Run()
{
    std::vector<Client> clients;
    bool stdinOpen = readStdin_;
    std::string stdinInput;
    while (true) {
        // Rebuilt every pass with fixed slots: 0 wake, 1 listen, 2 stdin, 3+i client i. A negative
        // fd makes poll ignore its entry, so a closed stdin keeps its slot.
        std::vector<pollfd> fds;
        fds.push_back({wakeRead_, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        fds.push_back({stdinOpen ? STDIN_FILENO : -1, POLLIN, 0});
        for (const Client& client : clients)
            fds.push_back({client.fd, static_cast<short>((client.inputClosed ? 0 : POLLIN) |
                                                         (client.output.empty() ? 0 : POLLOUT)), 0});
        // A timeout of -1 waits with no limit; any poll error other than EINTR ends the thread
        // silently.
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake pipe is checked first, so a stop request wins over pending work.
        if (fds[0].revents)
            break;
        if (fds[2].revents)
            ServeStdin(stdinOpen, stdinInput);
        // Survivors are moved into a new vector so fds[3 + i] keeps matching clients[i] during the
        // loop; clients with no events are kept untouched.
        std::vector<Client> kept;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& client = clients[i];
            if (fds[3 + i].revents == 0 || ServeClient(client, fds[3 + i].revents))
                kept.push_back(std::move(client));
            else
                close(client.fd);
        }
        clients = std::move(kept);
        // Accepting after serving keeps new clients out of this pass, whose fds array has no slots
        // for them.
        if (fds[1].revents)
            Accept(clients);
    }
    for (Client& client : clients)
        close(client.fd);
}

void ControlServer::Accept(std::vector<Client>& clients)
{
    while (true) {
        // The nonblocking socket lets this drain every pending connection; accept fails with
        // EAGAIN once none are left, and any other failure also ends this round.
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        Client client;
        client.fd = fd;
        clients.push_back(std::move(client));
    }
}

bool ControlServer::ServeClient(Client& client, short events)
{
    // On POLLHUP or POLLERR, recv returns 0 or an error, which marks input closed.
    if (events & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[4096];
        ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            client.input.append(buffer, static_cast<std::size_t>(n));
            // The error line is already queued; the send loop below still delivers it before the
            // connection closes.
            if (!HandleLines(client.input, client.output))
                client.inputClosed = true;  // answer the error, then hang up
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            client.inputClosed = true;
        }
    }
    // Sends what the socket takes now; the rest waits for the next POLLOUT.
    while (!client.output.empty()) {
        ssize_t n = send(client.fd, client.output.data(), client.output.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            break;
        if (n <= 0)
            return false;  // the client went away mid-reply
        client.output.erase(0, static_cast<std::size_t>(n));
    }
    // Keeps the connection while it can still read or still has bytes to send.
    return !(client.inputClosed && client.output.empty());
}

// Runs every complete line; false when a line grows past the limit (its error is queued).
bool ControlServer::HandleLines(std::string& input, std::string& output)
{
    std::size_t end;
    // For input "a\nb\nc", "a" and "b" run in order and "c" stays for the next read.
    while ((end = input.find('\n')) != std::string::npos) {
        ControlReply reply = interpreter_.Execute(std::string_view(input).substr(0, end));
        input.erase(0, end + 1);
        for (const std::string& line : reply.lines)
            output += line + "\n";
        // onQuit runs on the server thread, and later lines already buffered still run.
        if (reply.quit && onQuit_)
            onQuit_();
    }
    // Checked after complete lines are consumed, so only a newline-free tail over 64 KiB triggers
    // it.
    if (input.size() > MaxLineLength) {
        output += "error line too long\n";
        input.clear();
        return false;
    }
    return true;
}

void ControlServer::ServeStdin(bool& stdinOpen, std::string& input)
{
    char buffer[4096];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
        return;
    // End of input or an error only stops polling stdin; slot 2 becomes -1 and the server goes on.
    if (n <= 0) {
        stdinOpen = false;
        return;
    }
    input.append(buffer, static_cast<std::size_t>(n));
    std::string output;
    // Unlike a socket client, stdin keeps being read after an over-long line.
    if (!HandleLines(input, output))
        input.clear();
    // Blocks the whole server loop until stdout takes the replies.
    WriteAll(STDOUT_FILENO, output);
}

}  // namespace rd6emu
