/*
 * Runs a line's far end on a pseudo-terminal with a worker thread. The constructor opens the
 * master and keeps a slave descriptor, sets the slave raw, makes an eventfd and starts the worker.
 * Send queues host bytes in backlog_ under mutex_ and writes what the master takes at once; the
 * worker writes the rest when POLLOUT allows, reads the master into the sink while Room is
 * nonzero, and sleeps in poll until the master or the eventfd wakes it. The destructor sets stop_,
 * wakes and joins the worker, then closes the descriptors.
 */
#include "LineFarEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace rd6emu {

namespace {

[[noreturn]] void Fail(const char* what)
{
    throw std::runtime_error(std::string("line far end: ") + what + ": " + std::strerror(errno));
}

}  // namespace

LineFarEnd::LineFarEnd(Sink sink) : sink_(std::move(sink))
{
    // Nonblocking, so neither Send's caller nor the worker ever stalls in read or write on the
    // master.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0)
        Fail("posix_openpt");
    char name[128];
    // Each failure closes what is already open before throwing, so a throwing constructor holds no
    // descriptors.
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        close(master_);
        Fail("pseudo-terminal set-up");
    }
    slavePath_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios settings{};
    if (slave_ < 0 || tcgetattr(slave_, &settings) != 0) {
        close(master_);
        if (slave_ >= 0)
            close(slave_);
        Fail("slave open");
    }
    // Raw: no echo back to the converter, no line editing, every byte as it is.
    cfmakeraw(&settings);
    tcsetattr(slave_, TCSANOW, &settings);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        close(master_);
        close(slave_);
        Fail("eventfd");
    }
    // The worker starts last, once every descriptor it polls is valid.
    worker_ = std::thread([this] { Run(); });
}

LineFarEnd::~LineFarEnd()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // The wake makes the worker leave poll and see stop_; it is joined before the descriptors it
    // polls are closed.
    Wake();
    worker_.join();
    close(wake_);
    close(slave_);
    close(master_);
}

void LineFarEnd::Send(std::span<const std::uint8_t> bytes)
{
    std::lock_guard lock(mutex_);
    // Whatever the master does not accept now stays queued, and the worker is woken to wait for
    // POLLOUT.
    backlog_.insert(backlog_.end(), bytes.begin(), bytes.end());
    WriteBacklog();
    if (!backlog_.empty())
        Wake();
}

void LineFarEnd::Wake()
{
    // Adds to the eventfd counter; several wakes before the worker reads merge into one.
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
}

void LineFarEnd::WriteBacklog()
{
    while (!backlog_.empty()) {
        std::array<std::uint8_t, 4096> chunk;
        const std::size_t count = std::min(chunk.size(), backlog_.size());
        std::copy_n(backlog_.begin(), count, chunk.begin());
        // A short write removes only the bytes written; EAGAIN or an error leaves the rest for the
        // next attempt.
        const ssize_t written = write(master_, chunk.data(), count);
        if (written <= 0)
            return;
        backlog_.erase(backlog_.begin(), backlog_.begin() + written);
    }
}

bool LineFarEnd::ReadIntoSink()
{
    for (;;) {
        // No more than Room is read, so the sink is never handed more than it takes; with no room
        // the bytes stay in the pseudo-terminal until Wake.
        const std::size_t room = sink_.Room();
        if (room == 0)
            return false;
        std::array<std::uint8_t, 4096> chunk;
        const ssize_t got = read(master_, chunk.data(), std::min(room, chunk.size()));
        if (got > 0) {
            sink_.Deliver(std::span(chunk.data(), static_cast<std::size_t>(got)));
            continue;
        }
        // EAGAIN, EWOULDBLOCK and EINTR mean try later; any other read error stops reading for
        // good, and a 0 read changes nothing.
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            readable_ = false;
        return true;
    }
}

std::size_t LineFarEnd::Backlog() const
{
    std::lock_guard lock(mutex_);
    return backlog_.size();
}

void LineFarEnd::Run()
{
    for (;;) {
        bool waiting = false;
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
            WriteBacklog();
            waiting = !backlog_.empty();
        }
        // Called outside mutex_, so the sink runs without this object's lock and Send can queue
        // meanwhile.
        const bool room = readable_ && ReadIntoSink();
        const auto events = static_cast<short>((waiting ? POLLOUT : 0) | (room ? POLLIN : 0));
        std::array<pollfd, 2> entries{{{wake_, POLLIN, 0}, {master_, events, 0}}};
        if (poll(entries.data(), entries.size(), -1) < 0 && errno != EINTR)
            return;
        // Resets the eventfd counter so the next poll blocks; nonblocking, so nothing waits when
        // no wake came.
        std::uint64_t count = 0;
        (void)!read(wake_, &count, sizeof count);
    }
}

}  // namespace rd6emu
