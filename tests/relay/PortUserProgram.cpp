// rd6relay_user: a local program using a served port, run by the relay tests as a child
// process (so it can be unprivileged, and so the kernel sees a real other opener).
//
//   rd6relay_user [--drop UID:GID] ACTION PATH [options]
//   open PATH [--hold-ms T]           "open ok" or "open errno N"; keeps it open T ms
//   roundtrip PATH --bytes N --seed S [--chunk C] [--timeout-ms T] [--delay-ms D]
//                                     after D ms with the port open, writes N seeded random
//                                     bytes while reading them back;
//                                     "roundtrip ok N" | "roundtrip mismatch AT" | "roundtrip short GOT"
//   write PATH --bytes N --seed S [--hold-ms T]
//                                     writes N seeded bytes: "written N"; closes T ms later
//   read PATH --bytes N --seed S [--timeout-ms T] [--pause-after K --pause-ms P]
//                                     reads N bytes and compares them with the seeded stream,
//                                     optionally stopping to read for P ms after K bytes
//   loop PATH --count K --bytes N --seed S
//                                     K times: open, write N bytes (the stream goes on), close
//   grab BLOCKNAME                    takes a status block's semaphore and never gives it back:
//                                     "held", then waits to be killed
// Every action sets raw mode first. The exit status is 0 only when the action succeeded.
#include "SeededBytes.h"
#include "TRD6StatusUnit.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

struct TOptions {
    std::string Action;
    std::string Path;
    std::map<std::string, long long> Numbers;
    long long Get(const std::string& aName, long long aDefault) const
    {
        const auto found = Numbers.find(aName);
        return found == Numbers.end() ? aDefault : found->second;
    }
};

int Fail(const char* aText)
{
    std::printf("%s\n", aText);
    return 1;
}

int OpenPort(const std::string& aPath)
{
    const int handle = ::open(aPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0)
        return -errno;
    termios settings {};
    if (::tcgetattr(handle, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(handle, TCSANOW, &settings);
    }
    return handle;
}

bool WaitFor(int aHandle, short aEvents, TClock::time_point aDeadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - TClock::now()).count();
    if (left <= 0)
        return false;
    pollfd entry {aHandle, aEvents, 0};
    return ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1000))) >= 0;
}

bool WriteAll(int aHandle, const uint8_t* aData, size_t aCount, TClock::time_point aDeadline)
{
    size_t done = 0;
    while (done < aCount) {
        const ssize_t written = ::write(aHandle, aData + done, aCount - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (TClock::now() >= aDeadline)
            return false;
        WaitFor(aHandle, POLLOUT, aDeadline);
    }
    return true;
}

int RoundTrip(const TOptions& aOptions, int aHandle)
{
    const size_t total = static_cast<size_t>(aOptions.Get("bytes", 1024));
    const size_t chunk = static_cast<size_t>(std::max(1LL, aOptions.Get("chunk", 4096)));
    const auto deadline = TClock::now() + std::chrono::milliseconds(aOptions.Get("timeout-ms", 60000));
    const std::vector<uint8_t> data = rd6emu::SeededBytes(static_cast<uint64_t>(aOptions.Get("seed", 1))).Take(total);
    std::printf("opened\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(aOptions.Get("delay-ms", 0)));
    std::vector<uint8_t> got;
    got.reserve(total);
    size_t sent = 0;
    std::vector<uint8_t> buffer(65536);
    while (got.size() < total && TClock::now() < deadline) {
        pollfd entry {aHandle, static_cast<short>(POLLIN | (sent < total ? POLLOUT : 0)), 0};
        ::poll(&entry, 1, 100);
        if (sent < total && (entry.revents & POLLOUT)) {
            const ssize_t written = ::write(aHandle, data.data() + sent, std::min(chunk, total - sent));
            if (written > 0)
                sent += static_cast<size_t>(written);
        }
        if (entry.revents & POLLIN) {
            const ssize_t count = ::read(aHandle, buffer.data(), buffer.size());
            if (count > 0)
                got.insert(got.end(), buffer.begin(), buffer.begin() + count);
        }
    }
    const auto mismatch = std::mismatch(got.begin(), got.end(), data.begin());
    if (mismatch.first != got.end() || got.size() > total) {
        std::printf("roundtrip mismatch %zu\n", static_cast<size_t>(mismatch.first - got.begin()));
        return 1;
    }
    if (got.size() < total) {
        std::printf("roundtrip short %zu\n", got.size());
        return 1;
    }
    std::printf("roundtrip ok %zu\n", total);
    return 0;
}

int ReadCheck(const TOptions& aOptions, int aHandle)
{
    const size_t total = static_cast<size_t>(aOptions.Get("bytes", 1024));
    const size_t pauseAfter = static_cast<size_t>(aOptions.Get("pause-after", -1));
    const auto pause = std::chrono::milliseconds(aOptions.Get("pause-ms", 0));
    const auto deadline = TClock::now() + std::chrono::milliseconds(aOptions.Get("timeout-ms", 60000));
    const std::vector<uint8_t> data = rd6emu::SeededBytes(static_cast<uint64_t>(aOptions.Get("seed", 1))).Take(total);
    std::vector<uint8_t> got;
    bool paused = false;
    std::vector<uint8_t> buffer(4096);
    std::printf("reading\n");
    std::fflush(stdout);
    while (got.size() < total && TClock::now() < deadline) {
        if (!paused && got.size() >= pauseAfter) {
            paused = true;
            std::this_thread::sleep_for(pause);
        }
        WaitFor(aHandle, POLLIN, deadline);
        size_t want = buffer.size();
        if (!paused && pauseAfter != static_cast<size_t>(-1))
            want = std::min(want, pauseAfter - got.size());
        const ssize_t count = ::read(aHandle, buffer.data(), std::max<size_t>(want, 1));
        if (count > 0)
            got.insert(got.end(), buffer.begin(), buffer.begin() + count);
    }
    if (got.size() != total || got != data) {
        const auto mismatch = std::mismatch(got.begin(), got.end(), data.begin());
        std::printf("read bad got=%zu mismatch=%zu\n", got.size(), static_cast<size_t>(mismatch.first - got.begin()));
        return 1;
    }
    std::printf("read ok %zu\n", total);
    return 0;
}

int Grab(const std::string& aName)
{
    const int descriptor = ::shm_open(aName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (descriptor < 0)
        return Fail("fail open");
    void* address = ::mmap(nullptr, CRD6StatusSize, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (address == MAP_FAILED || ::sem_wait(&static_cast<TRD6Status*>(address)->Semaphore) != 0)
        return Fail("fail grab");
    std::printf("held\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

}  // namespace

int main(int aCount, char** aArguments)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> arguments(aArguments + 1, aArguments + aCount);
    size_t next = 0;
    if (next + 1 < arguments.size() && arguments[next] == "--drop") {
        unsigned uid = 0;
        unsigned gid = 0;
        if (std::sscanf(arguments[next + 1].c_str(), "%u:%u", &uid, &gid) != 2)
            return Fail("bad --drop");
        const gid_t groups[] = {static_cast<gid_t>(gid)};
        if (::setgroups(1, groups) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            return Fail("drop failed");
        next += 2;
    }
    if (next + 2 > arguments.size())
        return Fail("usage: rd6relay_user [--drop UID:GID] ACTION PATH [--name VALUE]...");
    TOptions options;
    options.Action = arguments[next];
    options.Path = arguments[next + 1];
    for (size_t i = next + 2; i + 1 < arguments.size(); i += 2)
        options.Numbers[arguments[i].substr(2)] = std::atoll(arguments[i + 1].c_str());

    if (options.Action == "grab")
        return Grab(options.Path);

    if (options.Action == "loop") {
        rd6emu::SeededBytes stream(static_cast<uint64_t>(options.Get("seed", 1)));
        const auto deadline = TClock::now() + std::chrono::milliseconds(options.Get("timeout-ms", 60000));
        const long long count = options.Get("count", 10);
        for (long long round = 0; round < count; ++round) {
            const int handle = OpenPort(options.Path);
            if (handle < 0) {
                std::printf("loop open errno %d at %lld\n", -handle, round);
                return 1;
            }
            const std::vector<uint8_t> data = stream.Take(static_cast<size_t>(options.Get("bytes", 16)));
            if (!WriteAll(handle, data.data(), data.size(), deadline)) {
                std::printf("loop write failed at %lld\n", round);
                return 1;
            }
            // The bytes are in the pseudo-terminal; a drain would wait for the relay to read them.
            ::close(handle);
        }
        std::printf("loop ok %lld\n", count);
        return 0;
    }

    const int handle = OpenPort(options.Path);
    if (handle < 0) {
        std::printf("open errno %d\n", -handle);
        return 1;
    }
    if (options.Action == "open") {
        std::printf("open ok\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(options.Get("hold-ms", 0)));
        ::close(handle);
        return 0;
    }
    if (options.Action == "roundtrip")
        return RoundTrip(options, handle);
    if (options.Action == "read")
        return ReadCheck(options, handle);
    if (options.Action == "write") {
        const size_t total = static_cast<size_t>(options.Get("bytes", 1024));
        const std::vector<uint8_t> data = rd6emu::SeededBytes(static_cast<uint64_t>(options.Get("seed", 1))).Take(total);
        const auto deadline = TClock::now() + std::chrono::milliseconds(options.Get("timeout-ms", 60000));
        if (!WriteAll(handle, data.data(), data.size(), deadline))
            return Fail("write failed");
        std::printf("written %zu\n", total);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(options.Get("hold-ms", 0)));
        ::close(handle);
        return 0;
    }
    return Fail("unknown action");
}
