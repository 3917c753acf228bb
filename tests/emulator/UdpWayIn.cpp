/*
 * Serves the converters' UDP requests from one background thread. Each endpoint gets a socket on
 * the shared port and a second socket on a kernel-chosen port of the same address, and an optional
 * wildcard socket catches broadcasts. Run polls a self-pipe and every socket, hands each datagram
 * to the endpoint's converter, and turns the returned delivery into zero or more timed sends kept
 * in a time-ordered outbox. The poll timeout is the wait until the earliest send, so delayed
 * answers never block. The destructor wakes Run through the pipe and joins it before closing any
 * socket the thread uses.
 */
#include "UdpWayIn.h"

#include "EthernetPacket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>

namespace rd6emu {

namespace {

using Clock = std::chrono::steady_clock;

// A failed parse throws rather than leaving sin_addr zero, which would bind a mistyped endpoint to
// every address.
sockaddr_in Endpoint(const std::string& address, std::uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &result.sin_addr) != 1)
        throw std::runtime_error("not a dotted IPv4 address: " + address);
    return result;
}

std::string Text(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// Non-blocking, so a receive or send never holds up the single serving thread; SO_REUSEADDR only
// when asked, so the endpoint, wildcard and other-address sockets can share one port.
int BoundSocket(const std::string& address, std::uint16_t port, bool reuse)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int on = 1;
    if (reuse)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in local = Endpoint(address, port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // errno is saved before close, which may overwrite it, so the message reports the bind
        // failure.
        const int error = errno;
        close(fd);
        throw std::runtime_error("cannot bind UDP " + address + ":" + std::to_string(port) + ": " + std::strerror(error));
    }
    return fd;
}

}  // namespace

// socket answers on the shared port; otherPort, bound to the same address on a kernel-chosen port,
// sends impostor answers and those whose sender is OtherPort.
struct UdpWayIn::Served {
    UdpEndpoint endpoint;
    int socket = -1;
    int otherPort = -1;
};

struct UdpWayIn::Scheduled {
    int socket;
    sockaddr_in to;
    Bytes bytes;
};

UdpWayIn::UdpWayIn(std::vector<UdpEndpoint> endpoints, std::uint16_t port, bool broadcast)
{
    try {
        for (auto& endpoint : endpoints) {
            auto served = std::make_unique<Served>();
            served->endpoint = std::move(endpoint);
            // Port 0 lets the kernel pick the second socket's port, so it differs from the one the
            // host wrote to.
            served->socket = BoundSocket(served->endpoint.address, port, true);
            served->otherPort = BoundSocket(served->endpoint.address, 0, false);
            served_.push_back(std::move(served));
        }
        if (broadcast) {
            wildcard_ = BoundSocket("0.0.0.0", port, true);
            const int on = 1;
            // IP_PKTINFO makes recvmsg report each datagram's destination address, which Run uses
            // to tell broadcasts from stray unicasts.
            setsockopt(wildcard_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        }
        // Also on the shared port, so answers sent from it carry the expected port but an
        // unexpected address.
        otherAddress_ = BoundSocket(OtherAddress, port, true);
        // Self-pipe: writing to it is how the destructor wakes the polling thread.
        int pipe[2];
        if (pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
        wakeRead_ = pipe[0];
        wakeWrite_ = pipe[1];
    } catch (...) {
        for (auto& served : served_) {
            if (served->socket >= 0)
                close(served->socket);
            if (served->otherPort >= 0)
                close(served->otherPort);
        }
        if (wildcard_ >= 0)
            close(wildcard_);
        if (otherAddress_ >= 0)
            close(otherAddress_);
        throw;
    }
    // Started only after every descriptor exists, so Run never polls a half-built set.
    thread_ = std::thread([this] { Run(); });
}

UdpWayIn::~UdpWayIn()
{
    // Any byte makes the pipe readable and Run returns; the join comes before closing, so the
    // thread never uses a closed descriptor.
    const char byte = 'q';
    (void)!write(wakeWrite_, &byte, 1);
    thread_.join();
    for (auto& served : served_) {
        close(served->socket);
        close(served->otherPort);
    }
    if (wildcard_ >= 0)
        close(wildcard_);
    close(otherAddress_);
    close(wakeRead_);
    close(wakeWrite_);
}

void UdpWayIn::Run()
{
    // Keyed by send time; entries with equal keys keep insertion order, so an impostor answer and
    // the copies leave in the order they were added.
    std::multimap<Clock::time_point, Scheduled> outbox;
    auto answer = [&](Served& served, const sockaddr_in& peer, std::span<const std::uint8_t> request) {
        EthernetDelivery delivery = served.endpoint.converter->HandleEthernetRequest(Text(peer), 0, request);
        if (delivery.silent || delivery.drop)
            return;
        // The delay counts from when the request was handled, e.g. delayMs 250 sends 250 ms later.
        const auto when = Clock::now() + std::chrono::milliseconds(delivery.delayMs);
        // Inserted before the real copies with the same time, so the forged answer goes out first.
        if (delivery.impostorFirst)
            outbox.emplace(when, Scheduled{served.otherPort, peer, ForgedAnswer(delivery.bytes)});
        int from = served.socket;
        if (delivery.sender == EthernetSender::OtherPort)
            from = served.otherPort;
        else if (delivery.sender == EthernetSender::OtherAddress)
            from = otherAddress_;
        // copies 0 sends nothing; copies 3 sends three identical datagrams.
        for (unsigned copy = 0; copy < delivery.copies; ++copy)
            outbox.emplace(when, Scheduled{from, peer, delivery.bytes});
    };

    // 65536 bytes holds any UDP payload, so no request is truncated.
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        // Order matters below: the pipe at index 0, endpoint i at 1 + i, the wildcard last.
        std::vector<pollfd> entries;
        entries.push_back({wakeRead_, POLLIN, 0});
        for (auto& served : served_)
            entries.push_back({served->socket, POLLIN, 0});
        if (wildcard_ >= 0)
            entries.push_back({wildcard_, POLLIN, 0});
        int timeout = -1;
        if (!outbox.empty()) {
            // Rounded up, so 0.3 ms left waits 1 ms instead of spinning on zero timeouts; overdue
            // sends give 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(outbox.begin()->first - Clock::now()).count();
            timeout = static_cast<int>(std::max<long long>(0, left));
        }
        // An interrupted poll leaves every revents zero and the loop simply goes round again.
        if (poll(entries.data(), entries.size(), timeout) < 0 && errno != EINTR)
            return;
        // Any event on the pipe, including a hang-up, ends the thread.
        if (entries[0].revents)
            return;

        for (std::size_t i = 0; i < served_.size(); ++i) {
            if (!(entries[1 + i].revents & POLLIN))
                continue;
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            const ssize_t got = recvfrom(served_[i]->socket, buffer.data(), buffer.size(), 0,
                                         reinterpret_cast<sockaddr*>(&peer), &size);
            // A failed receive is skipped; an empty datagram is still answered, with an empty
            // request.
            if (got >= 0)
                answer(*served_[i], peer, std::span(buffer).first(static_cast<std::size_t>(got)));
        }
        if (wildcard_ >= 0 && (entries.back().revents & POLLIN)) {
            sockaddr_in peer{};
            iovec io{buffer.data(), buffer.size()};
            alignas(cmsghdr) char control[256];
            msghdr message{};
            message.msg_name = &peer;
            message.msg_namelen = sizeof peer;
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t got = recvmsg(wildcard_, &message, 0);
            bool broadcast = false;
            for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
                if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(header), sizeof info);
                    broadcast = info.ipi_addr.s_addr == htonl(INADDR_BROADCAST);
                }
            // A unicast to an address nobody serves may land here too: only broadcasts count.
            if (got >= 0 && broadcast)
                for (auto& served : served_)
                    answer(*served, peer, std::span(buffer).first(static_cast<std::size_t>(got)));
        }

        // Sends everything now due, earliest first; a failed sendto is not retried and the item is
        // dropped.
        const auto now = Clock::now();
        while (!outbox.empty() && outbox.begin()->first <= now) {
            const Scheduled& item = outbox.begin()->second;
            sendto(item.socket, item.bytes.data(), item.bytes.size(), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&item.to), sizeof item.to);
            outbox.erase(outbox.begin());
        }
    }
}

}  // namespace rd6emu
