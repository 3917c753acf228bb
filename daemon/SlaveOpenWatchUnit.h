#pragma once
// Open and close events of the served ports' pseudo-terminal slaves. All ports of the process
// share one inotify instance (the kernel allows a user 128 instances by default, far fewer than
// a large set-up has ports); each port gets its own watch on it, its own queue of events and
// an eventfd that turns readable when events for it came. A dispatcher thread sorts events
// into the queues while the ports' threads wait; Take sorts what is pending itself first, so
// the events of an open or close a port just made are in its queue when Take returns.
#include "PosixUtilityUnit.h"

#include <cstdint>
#include <string>
#include <vector>

class TSlaveOpenWatch {
public:
    TSlaveOpenWatch() = default;
    ~TSlaveOpenWatch() { Remove(); }
    TSlaveOpenWatch(const TSlaveOpenWatch&) = delete;
    TSlaveOpenWatch& operator=(const TSlaveOpenWatch&) = delete;

    // Watches aPath for IN_OPEN, IN_CLOSE_WRITE and IN_CLOSE_NOWRITE. False with aErrno, and
    // aInstanceFailed True when the shared instance could not be made (else the watch failed).
    bool Add(const std::string& aPath, int& aErrno, bool& aInstanceFailed);
    void Remove();
    bool Active() const { return FWatch >= 0; }

    // Readable while events wait for Take.
    int WakeHandle() const { return FWake.Get(); }
    // The event masks that came since the last Take, in arrival order (IN_Q_OVERFLOW when the
    // kernel lost events).
    std::vector<uint32_t> Take();
    // Whether events wait for Take, the kernel's not yet sorted ones included.
    bool Waiting() const;

private:
    friend class TSlaveOpenWatchHub;
    TFileDescriptor FWake;
    int FWatch = -1;
    std::vector<uint32_t> FEvents;  // guarded by the hub's mutex
};
