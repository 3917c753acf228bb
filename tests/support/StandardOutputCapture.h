#pragma once
// The service's real output, read in-process: standard output goes into a pipe for the
// capture's life and its lines are collected as a reader of `rd6d -p` would see them. No hook
// in the product; a priority is not part of that output, as it is not in application mode.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class TStandardOutputCapture {
public:
    TStandardOutputCapture()
    {
        std::fflush(stdout);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        // Room for bursts of relay lines between two drains.
        ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        FSaved = ::dup(STDOUT_FILENO);
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[1]);
        FRead = ends[0];
        // Keeps the pipe from filling while the test is busy elsewhere: a writer never blocks
        // for long, whichever thread it is.
        FDrainer = std::thread([this] {
            while (!FStop.load()) {
                pollfd readable{FRead, POLLIN, 0};
                ::poll(&readable, 1, 20);
                std::lock_guard lock(FMonitor);
                DrainLocked();
            }
        });
    }
    ~TStandardOutputCapture()
    {
        FStop = true;
        FDrainer.join();
        std::fflush(stdout);
        ::dup2(FSaved, STDOUT_FILENO);
        ::close(FSaved);
        ::close(FRead);
    }
    TStandardOutputCapture(const TStandardOutputCapture&) = delete;
    TStandardOutputCapture& operator=(const TStandardOutputCapture&) = delete;

    // Every complete line written so far, in order; what was written before the call is in.
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(FMonitor);
        DrainLocked();
        return FLines;
    }
    // Forgets the lines written so far: Lines() starts again from here.
    void Clear()
    {
        std::lock_guard lock(FMonitor);
        DrainLocked();
        FLines.clear();
        FTaken = 0;
    }
    // The lines written since the last call of Take (or since the start), then forgotten here.
    std::vector<std::string> Take()
    {
        std::lock_guard lock(FMonitor);
        DrainLocked();
        std::vector<std::string> taken(FLines.begin() + static_cast<std::ptrdiff_t>(FTaken), FLines.end());
        FTaken = FLines.size();
        return taken;
    }

private:
    // Reads are made only here, under FMonitor, so lines keep their order.
    void DrainLocked()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(FRead, buffer, sizeof buffer);
            if (got <= 0)
                break;
            FPending.append(buffer, static_cast<size_t>(got));
        }
        for (size_t end = FPending.find('\n'); end != std::string::npos; end = FPending.find('\n')) {
            FLines.push_back(FPending.substr(0, end));
            FPending.erase(0, end + 1);
        }
    }

    int FSaved = -1;
    int FRead = -1;
    std::mutex FMonitor;
    std::string FPending;
    std::vector<std::string> FLines;
    size_t FTaken = 0;
    std::atomic<bool> FStop{false};
    std::thread FDrainer;
};
