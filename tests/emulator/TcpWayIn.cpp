/*
 * Serves the converters' TCP listeners from one background thread, started by the constructor and
 * stopped by the destructor through a byte on a wake pipe. Each round of Run first applies every
 * converter's connection settings (refusing, idle drops) and counts the round for Sync. It then
 * polls the wake pipe, the listeners, the connections and the tunnels' line handles together.
 * Exchange connections feed their bytes to an assembler, and the converter answers each complete
 * request; the answer's pieces go into a time-ordered outbox that is drained at the end of the
 * round. Tunnel and raw-echo connections hand their reading and sending to a TunnelSession.
 */
#include "TcpWayIn.h"

#include "EthernetPacket.h"
#include "TunnelSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <map>
#include <stdexcept>

namespace rd6emu {

namespace {

using Clock = std::chrono::steady_clock;
// Longest poll wait, so a setting a test changes on a converter is noticed within about this time
// even when no socket is active.
constexpr auto SettingsTick = std::chrono::milliseconds(20);
// Spacing between consecutive pieces of a split or repeated answer on one connection.
constexpr auto SegmentGap = std::chrono::milliseconds(40);

// Throws for anything inet_pton does not accept as dotted IPv4, so host names are refused.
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

// Non-blocking, so accept4 in Run never stalls the single thread. SO_REUSEADDR lets a listener
// closed while refusing be bound again while old connections sit in TIME_WAIT. errno is saved
// before close so the message reports the bind or listen failure.
int ListeningSocket(const std::string& address, std::uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in local = Endpoint(address, port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || listen(fd, 16) != 0) {
        const int error = errno;
        close(fd);
        throw std::runtime_error("cannot listen on TCP " + address + ":" + std::to_string(port) + ": " +
                                 std::strerror(error));
    }
    return fd;
}

// A zero linger timeout makes close abort the connection with a reset instead of an orderly FIN.
void CloseWithReset(int fd)
{
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

}  // namespace

std::string TcpRoleName(TcpRole role)
{
    switch (role) {
    case TcpRole::Exchange: return "exchange";
    case TcpRole::Rs232Tunnel: return "rs232";
    case TcpRole::Rs485Tunnel: return "rs485";
    case TcpRole::RawEcho: return "raw-echo";
    }
    return "?";
}

// Any role other than Rs485Tunnel, Exchange and RawEcho included, yields 1338.
std::uint16_t TunnelPort(TcpRole role)
{
    return role == TcpRole::Rs485Tunnel ? 1339 : 1338;
}

// idleDropsSeen is the last value of the converter's idle-drop counter that Run has seen; a change
// tells Run to drop idle exchange connections.
struct TcpWayIn::Listener {
    TcpListenerSpec spec;
    int socket = -1;  // -1 while refusing connections
    std::uint64_t idleDropsSeen = 0;
};

// Connections are found by id, not by iterator, because drop erases list entries; ids stay unique
// for the thread's life. lastScheduled is the latest outbox time used for this connection, so a
// later answer never overtakes an earlier one. pending counts outbox items not yet sent, which
// protects a connection with queued output from idle drops.
struct TcpWayIn::Connection {
    std::uint64_t id = 0;
    int socket = -1;
    Listener* listener = nullptr;
    std::string peer;
    EthernetStreamAssembler assembler;
    unsigned answered = 0;
    Clock::time_point lastScheduled{};
    int pending = 0;  // scheduled pieces not sent yet
    std::unique_ptr<TunnelSession> tunnel;  // tunnel and raw echo roles
};

namespace {

// One timed outbox entry: either bytes to send or, with close, a shutdown in which reset chooses
// an abortive close. endsAnswer marks the last piece of an answer's first copy, which is what
// counts towards CloseAfter.
struct Outgoing {
    std::uint64_t connection;
    Bytes bytes;    // empty with close
    bool close = false;
    bool reset = false;
    bool endsAnswer = false;
};

}  // namespace

TcpWayIn::TcpWayIn(std::vector<TcpListenerSpec> listeners)
{
    try {
        for (auto& spec : listeners) {
            // RawEcho is the only role served without a converter.
            if (spec.role != TcpRole::RawEcho && !spec.converter)
                throw std::runtime_error("TCP role " + TcpRoleName(spec.role) + " needs a converter");
            auto listener = std::make_unique<Listener>();
            listener->spec = std::move(spec);
            listener->socket = ListeningSocket(listener->spec.address, listener->spec.port);
            if (listener->spec.converter)
                listener->idleDropsSeen = listener->spec.converter->IdleDropRequests();
            listeners_.push_back(std::move(listener));
        }
        // The wake pipe lets the destructor interrupt poll; it is non-blocking, so writing to it
        // never blocks.
        int pipe[2];
        if (pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
        wakeRead_ = pipe[0];
        wakeWrite_ = pipe[1];
    } catch (...) {
        // A constructor that throws gets no destructor call, so the listeners opened so far are
        // closed here before rethrowing.
        for (auto& listener : listeners_)
            close(listener->socket);
        throw;
    }
    // Started last, once every listener and the pipe exist, because Run reads them without the
    // mutex.
    thread_ = std::thread([this] { Run(); });
}

TcpWayIn::~TcpWayIn()
{
    // Any byte on the pipe makes poll return at once; Run then closes every connection socket and
    // returns, so join does not wait.
    const char byte = 'q';
    (void)!write(wakeWrite_, &byte, 1);
    thread_.join();
    for (auto& listener : listeners_)
        if (listener->socket >= 0)
            close(listener->socket);
    close(wakeRead_);
    close(wakeWrite_);
}

void TcpWayIn::Sync()
{
    std::unique_lock lock(mutex_);
    // Two turns are needed because the round in progress may already be past its settings check
    // when the caller made its change. The second increment comes from a round whose check started
    // after the first increment, and so after this call.
    const std::uint64_t target = turns_ + 2;
    turned_.wait(lock, [&] { return turns_ >= target; });
}

int TcpWayIn::OpenConnections()
{
    std::lock_guard lock(mutex_);
    return openConnections_;
}

void TcpWayIn::Run()
{
    // A converter serves its connections on its own time, whatever the host is busy with; the
    // relay's threads run SCHED_RR when root, so on a loaded machine this thread, left at the
    // normal policy, would answer them late. Without the privilege it stays as it is.
    sched_param priority {};
    priority.sched_priority = 1;
    pthread_setschedparam(pthread_self(), SCHED_RR, &priority);

    std::list<Connection> connections;
    std::multimap<Clock::time_point, Outgoing> outbox;
    std::uint64_t nextId = 1;

    auto find = [&](std::uint64_t id) {
        return std::find_if(connections.begin(), connections.end(), [&](const Connection& c) { return c.id == id; });
    };
    // Removes the connection's queued outbox items first, so none is later sent on a reused
    // descriptor. Erasing the entry destroys its TunnelSession, if it has one.
    auto drop = [&](std::list<Connection>::iterator connection, bool reset) {
        for (auto item = outbox.begin(); item != outbox.end();)
            item = item->second.connection == connection->id ? outbox.erase(item) : std::next(item);
        if (reset)
            CloseWithReset(connection->socket);
        else
            close(connection->socket);
        connections.erase(connection);
    };
    // The key is the raised lastScheduled. std::multimap keeps entries with equal keys in
    // insertion order, so the pieces of one connection leave in the order they were scheduled.
    auto schedule = [&](Connection& connection, Clock::time_point when, Outgoing item) {
        connection.lastScheduled = std::max(connection.lastScheduled, when);
        ++connection.pending;
        outbox.emplace(connection.lastScheduled, std::move(item));
    };
    auto answer = [&](Connection& connection, const Bytes& request) {
        EthernetDelivery delivery = connection.listener->spec.converter->HandleEthernetRequest(
            connection.peer, connection.socket, request);
        const auto now = Clock::now();
        if (delivery.silent)
            return;
        // An answer is never timed before anything already queued on this connection.
        auto when = std::max(now + std::chrono::milliseconds(delivery.delayMs), connection.lastScheduled);
        if (delivery.drop) {
            schedule(connection, when, Outgoing{connection.id, {}, true, delivery.reset, false});
            return;
        }
        // A pieceSize of 0 sends the whole reply as one piece. The minimum of 1 keeps the loop
        // stepping, and the offset == 0 condition lets an empty reply queue one empty item that
        // still ends the answer.
        const std::size_t piece = delivery.pieceSize == 0 ? std::max<std::size_t>(1, delivery.bytes.size())
                                                          : delivery.pieceSize;
        // Example: 10 bytes, pieceSize 4, two copies, when T. Pieces of 4, 4 and 2 bytes go at T,
        // T+40 ms and T+80 ms, the last with endsAnswer. The second copy goes at T+120, T+160 and
        // T+200, because when has already stepped past the last piece before the inner loop
        // breaks.
        for (unsigned copy = 0; copy < delivery.copies; ++copy) {
            for (std::size_t offset = 0; offset < delivery.bytes.size() || offset == 0; offset += piece) {
                const std::size_t size = std::min(piece, delivery.bytes.size() - offset);
                const bool last = offset + size >= delivery.bytes.size();
                Outgoing item{connection.id,
                              Bytes(delivery.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                    delivery.bytes.begin() + static_cast<std::ptrdiff_t>(offset + size)),
                              false, false, copy == 0 && last};
                schedule(connection, when, std::move(item));
                when += SegmentGap;
                if (last)
                    break;
            }
        }
    };

    for (;;) {
        // Connection settings of the converters.
        for (auto& listener : listeners_) {
            // Raw-echo listeners have no converter and so no settings to follow.
            if (!listener->spec.converter)
                continue;
            EmulatedConverter& converter = *listener->spec.converter;
            // Refusing works by closing the listening socket, so connect attempts find nothing
            // listening; listening resumes once the converter stops refusing.
            const bool refuse = converter.RefusesConnections();
            if (refuse && listener->socket >= 0) {
                close(listener->socket);  // nothing listens: connects are refused
                listener->socket = -1;
            } else if (!refuse && listener->socket < 0) {
                try {
                    listener->socket = ListeningSocket(listener->spec.address, listener->spec.port);
                } catch (const std::exception&) {
                    // tried again next round
                }
            }
            const std::uint64_t drops = converter.IdleDropRequests();
            if (drops != listener->idleDropsSeen) {
                listener->idleDropsSeen = drops;
                // Only exchange connections with nothing queued and no partly received request
                // count as idle; tunnels are never dropped here. next is taken before drop erases
                // the entry.
                for (auto connection = connections.begin(); connection != connections.end();) {
                    auto next = std::next(connection);
                    if (connection->listener == listener.get() && !connection->tunnel && connection->pending == 0 &&
                        connection->assembler.Buffered() == 0)
                        drop(connection, false);
                    connection = next;
                }
            }
        }
        {
            std::lock_guard lock(mutex_);
            ++turns_;
            openConnections_ = static_cast<int>(connections.size());
        }
        turned_.notify_all();

        // Layout of entries: the wake pipe first, then one entry per listener, then one per
        // connection in the order of polled, then the line handles. The index arithmetic below
        // depends on this order.
        std::vector<pollfd> entries;
        entries.push_back({wakeRead_, POLLIN, 0});
        for (auto& listener : listeners_)
            entries.push_back({listener->socket, POLLIN, 0});  // -1 is skipped by poll
        std::vector<std::uint64_t> polled;
        // The wait shrinks to the nearest tunnel wake or outbox time. ceil rounds up so poll does
        // not return just before a deadline and spin.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(SettingsTick);
        for (auto& connection : connections) {
            entries.push_back({connection.socket, connection.tunnel ? connection.tunnel->Events() : short{POLLIN}, 0});
            polled.push_back(connection.id);
            if (connection.tunnel)
                if (auto wake = connection.tunnel->NextWake())
                    wait = std::min(wait, std::max(std::chrono::milliseconds(0),
                                                   std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now())));
        }
        // After the connections' own entries (their indexes are counted from polled): bytes a
        // line holds for the host wake the round, whose pump at the end sends them.
        for (auto& connection : connections)
            if (connection.tunnel)
                entries.push_back({connection.tunnel->LineBytesHandle(), POLLIN, 0});
        if (!outbox.empty())
            wait = std::min(wait, std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(
                                                                              outbox.begin()->first - Clock::now())));
        // A poll failure other than EINTR ends the thread.
        if (poll(entries.data(), entries.size(), static_cast<int>(wait.count())) < 0 && errno != EINTR)
            return;
        // The destructor asked to stop. Leaving Run destroys the connection list, which ends the
        // tunnel sessions.
        if (entries[0].revents) {
            for (auto& connection : connections)
                close(connection.socket);
            return;
        }

        for (std::size_t i = 0; i < listeners_.size(); ++i) {
            Listener& listener = *listeners_[i];
            if (listener.socket < 0 || !(entries[1 + i].revents & POLLIN))
                continue;
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            const int fd = accept4(listener.socket, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                continue;
            Connection connection;
            connection.id = nextId++;
            connection.socket = fd;
            connection.listener = &listener;
            connection.peer = Text(peer);
            // Every role except Exchange gets a TunnelSession.
            if (listener.spec.role != TcpRole::Exchange) {
                // One tunnel connection per line: a new one replaces the old.
                if (listener.spec.role != TcpRole::RawEcho)
                    for (auto old = connections.begin(); old != connections.end();) {
                        auto next = std::next(old);
                        if (old->listener == &listener)
                            drop(old, false);
                        old = next;
                    }
                const int on = 1;
                // Small tunnel frames and echoed bytes go out without Nagle delay.
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                // RawEcho gets no line, which makes its session echo what it reads.
                ConverterLine* line = listener.spec.role == TcpRole::RawEcho
                                          ? nullptr
                                          : &listener.spec.converter->Line(listener.spec.role == TcpRole::Rs232Tunnel
                                                                               ? Rs232Line
                                                                               : Rs485Line);
                connection.tunnel = std::make_unique<TunnelSession>(line, fd, connection.peer);
            }
            if (listener.spec.converter)
                listener.spec.converter->JournalConnection(connection.peer, fd);
            connections.push_back(std::move(connection));
        }

        // polled was filled before this round's accepts, so new connections have no poll entry
        // yet. Connections replaced by a new tunnel are gone, and find reports them as end.
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (!entries[1 + listeners_.size() + i].revents)
                continue;
            auto connection = find(polled[i]);
            if (connection == connections.end())
                continue;
            if (connection->tunnel) {
                const short revents = entries[1 + listeners_.size() + i].revents;
                TunnelSession::Outcome outcome = TunnelSession::Outcome::Keep;
                // While the session is not reading, OnReadable would not notice a hangup, so the
                // connection is closed at once.
                if ((revents & (POLLHUP | POLLERR)) && !(connection->tunnel->Events() & POLLIN))
                    outcome = TunnelSession::Outcome::Close;  // gone while not being read
                else if (revents & (POLLIN | POLLHUP | POLLERR))
                    outcome = connection->tunnel->OnReadable();
                // Pump runs here only if still kept; it runs again for every tunnel after this
                // loop.
                if (outcome == TunnelSession::Outcome::Keep && (revents & POLLOUT))
                    outcome = connection->tunnel->Pump(Clock::now());
                if (outcome != TunnelSession::Outcome::Keep)
                    drop(connection, outcome == TunnelSession::Outcome::Reset);
                continue;
            }
            std::uint8_t buffer[4096];
            const ssize_t got = recv(connection->socket, buffer, sizeof buffer, 0);
            if (got <= 0) {
                // got 0 means the peer closed; EAGAIN or EINTR leaves the connection open.
                if (got == 0 || (errno != EAGAIN && errno != EINTR))
                    drop(connection, false);
                continue;
            }
            connection->assembler.Append(std::span(buffer, static_cast<std::size_t>(got)));
            // One read may hold several requests or part of one; the assembler keeps the rest for
            // the next read.
            while (std::optional<Bytes> request = connection->assembler.Next())
                answer(*connection, *request);
        }

        const auto now = Clock::now();
        // Every tunnel is pumped each round, not only on POLLOUT, so drop requests and bytes
        // coming from the line or a script are acted on.
        for (auto connection = connections.begin(); connection != connections.end();) {
            auto next = std::next(connection);
            if (connection->tunnel) {
                const TunnelSession::Outcome outcome = connection->tunnel->Pump(now);
                if (outcome != TunnelSession::Outcome::Keep)
                    drop(connection, outcome == TunnelSession::Outcome::Reset);
            }
            connection = next;
        }
        // Due items leave in time order; items queued for connections already dropped are skipped.
        while (!outbox.empty() && outbox.begin()->first <= now) {
            Outgoing item = std::move(outbox.begin()->second);
            outbox.erase(outbox.begin());
            auto connection = find(item.connection);
            if (connection == connections.end())
                continue;
            --connection->pending;
            if (item.close) {
                drop(connection, item.reset);
                continue;
            }
            const ssize_t sent = send(connection->socket, item.bytes.data(), item.bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                drop(connection, false);
                continue;
            }
            // A partial send re-queues the rest at now and restores pending. Draining stops for
            // this round, because the re-queued item would be due again at once.
            if (static_cast<std::size_t>(std::max<ssize_t>(sent, 0)) < item.bytes.size()) {
                // The socket is full: the rest goes first next round.
                item.bytes.erase(item.bytes.begin(), item.bytes.begin() + std::max<ssize_t>(sent, 0));
                ++connection->pending;
                outbox.emplace(now, std::move(item));
                break;
            }
            // Only exchange connections queue outbox items, and each of them has a converter. A
            // CloseAfter of 0 means no limit; with 3, the connection closes once the third
            // answer's first copy is fully sent.
            if (item.endsAnswer) {
                ++connection->answered;
                const unsigned closeAfter = connection->listener->spec.converter->CloseAfter();
                if (closeAfter != 0 && connection->answered >= closeAfter)
                    drop(connection, false);
            }
        }
    }
}

}  // namespace rd6emu
