#include "SlaveOpenWatchUnit.h"

#include "ServiceSignalsUnit.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

// The process's one inotify instance, made with the first watch and kept for the process's
// life, with the watches that share it.
class TSlaveOpenWatchHub {
public:
    static TSlaveOpenWatchHub& Instance()
    {
        static TSlaveOpenWatchHub* hub = new TSlaveOpenWatchHub;  // never destroyed: its thread lives on
        return *hub;
    }

    bool Add(TSlaveOpenWatch& aWatch, const std::string& aPath, int& aErrno, bool& aInstanceFailed)
    {
        std::lock_guard lock(FMutex);
        aInstanceFailed = false;
        if (!FInstance.IsOpen()) {
            FInstance.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
            if (!FInstance.IsOpen()) {
                aErrno = errno;
                aInstanceFailed = true;
                return false;
            }
            StartDispatcher();
        }
        const int watch = ::inotify_add_watch(FInstance.Get(), aPath.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
        if (watch < 0) {
            aErrno = errno;
            return false;
        }
        aWatch.FWatch = watch;
        aWatch.FEvents.clear();
        FWatches[watch] = &aWatch;
        return true;
    }

    void Remove(TSlaveOpenWatch& aWatch)
    {
        std::lock_guard lock(FMutex);
        const auto found = FWatches.find(aWatch.FWatch);
        if (found != FWatches.end() && found->second == &aWatch) {
            FWatches.erase(found);
            ::inotify_rm_watch(FInstance.Get(), aWatch.FWatch);
        }
        aWatch.FWatch = -1;
        aWatch.FEvents.clear();
    }

    std::vector<uint32_t> Take(TSlaveOpenWatch& aWatch)
    {
        std::lock_guard lock(FMutex);
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(aWatch.FWake.Get(), &count, sizeof count);
        Sort();
        std::vector<uint32_t> events;
        events.swap(aWatch.FEvents);
        return events;
    }

    bool Waiting(const TSlaveOpenWatch& aWatch)
    {
        std::lock_guard lock(FMutex);
        Sort();
        return !aWatch.FEvents.empty();
    }

private:
    void StartDispatcher()
    {
        // Born with the service's signals blocked: they are for its main thread.
        const TSignalsBlockedScope blocked({SIGHUP, SIGINT, SIGTERM});
        std::thread([this] { Dispatch(); }).detach();
    }

    void Dispatch()
    {
        // The ports' threads it wakes run SCHED_RR when root: at the normal policy a busy machine
        // would keep an open or close from them for as long as it keeps this thread waiting.
        // Where the system refuses, it runs as it is, and a busy machine only delays the events.
        if (::geteuid() == 0) {
            sched_param parameters {};
            parameters.sched_priority = 1;
            pthread_setschedparam(pthread_self(), SCHED_RR, &parameters);
        }
        for (;;) {
            pollfd entry {FInstance.Get(), POLLIN, 0};
            if (::poll(&entry, 1, -1) <= 0)
                continue;
            std::lock_guard lock(FMutex);
            Sort();
        }
    }

    // Reads every pending event into the queue of its watch and wakes the watches that got one.
    // Called with FMutex held.
    void Sort()
    {
        alignas(inotify_event) std::array<char, 4096> buffer;
        for (;;) {
            const ssize_t length = ::read(FInstance.Get(), buffer.data(), buffer.size());
            if (length < 0 && errno == EINTR)
                continue;
            if (length <= 0)
                break;
            for (size_t offset = 0; offset + sizeof(inotify_event) <= static_cast<size_t>(length);) {
                inotify_event event;
                std::memcpy(&event, buffer.data() + offset, sizeof event);
                offset += sizeof(inotify_event) + event.len;
                if (event.mask & IN_Q_OVERFLOW) {
                    for (auto& [watch, owner] : FWatches)
                        Queue(*owner, IN_Q_OVERFLOW);
                    continue;
                }
                const auto found = FWatches.find(event.wd);
                if (found != FWatches.end())
                    Queue(*found->second, event.mask & (IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE));
            }
        }
    }

    static void Queue(TSlaveOpenWatch& aWatch, uint32_t aMask)
    {
        if (aMask == 0)
            return;
        aWatch.FEvents.push_back(aMask);
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(aWatch.FWake.Get(), &one, sizeof one);
    }

    std::mutex FMutex;
    TFileDescriptor FInstance;
    std::map<int, TSlaveOpenWatch*> FWatches;
};

bool TSlaveOpenWatch::Add(const std::string& aPath, int& aErrno, bool& aInstanceFailed)
{
    Remove();
    aInstanceFailed = false;
    if (!FWake.IsOpen()) {
        FWake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!FWake.IsOpen()) {
            aErrno = errno;
            aInstanceFailed = true;
            return false;
        }
    }
    return TSlaveOpenWatchHub::Instance().Add(*this, aPath, aErrno, aInstanceFailed);
}

void TSlaveOpenWatch::Remove()
{
    if (FWatch >= 0)
        TSlaveOpenWatchHub::Instance().Remove(*this);
}

std::vector<uint32_t> TSlaveOpenWatch::Take()
{
    if (FWatch < 0)
        return {};
    return TSlaveOpenWatchHub::Instance().Take(*this);
}

bool TSlaveOpenWatch::Waiting() const
{
    return FWatch >= 0 && TSlaveOpenWatchHub::Instance().Waiting(*this);
}
