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
#include <vector>

namespace rd6emu {

namespace {

[[noreturn]] void Fail(const char* what)
{
    throw std::runtime_error(std::string("line far end: ") + what + ": " + std::strerror(errno));
}

}  // namespace

LineFarEnd::LineFarEnd()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0)
        Fail("posix_openpt");
    char name[128];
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
    writer_ = std::thread([this] { Run(); });
}

LineFarEnd::~LineFarEnd()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    writer_.join();
    close(wake_);
    close(slave_);
    close(master_);
}

void LineFarEnd::Send(std::span<const std::uint8_t> bytes)
{
    std::lock_guard lock(mutex_);
    backlog_.insert(backlog_.end(), bytes.begin(), bytes.end());
    WriteBacklog();
    if (!backlog_.empty()) {
        const std::uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    }
}

void LineFarEnd::WriteBacklog()
{
    while (!backlog_.empty()) {
        std::array<std::uint8_t, 4096> chunk;
        const std::size_t count = std::min(chunk.size(), backlog_.size());
        std::copy_n(backlog_.begin(), count, chunk.begin());
        const ssize_t written = write(master_, chunk.data(), count);
        if (written <= 0)
            return;
        backlog_.erase(backlog_.begin(), backlog_.begin() + written);
    }
}

Bytes LineFarEnd::Take(std::size_t max)
{
    Bytes bytes(max);
    std::size_t count = 0;
    while (count < max) {
        const ssize_t got = read(master_, bytes.data() + count, max - count);
        if (got <= 0)
            break;
        count += static_cast<std::size_t>(got);
    }
    bytes.resize(count);
    return bytes;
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
        std::array<pollfd, 2> entries{{{wake_, POLLIN, 0}, {master_, static_cast<short>(waiting ? POLLOUT : 0), 0}}};
        if (poll(entries.data(), entries.size(), -1) < 0 && errno != EINTR)
            return;
        std::uint64_t count = 0;
        (void)!read(wake_, &count, sizeof count);
    }
}

}  // namespace rd6emu
