#pragma once
// The thread of a served port and its loop of passes: a pass, then one poll until the next
// pass is due, which ends at once on an event any part of the port asked for (data on either
// side, an open or close of the slave) or on Terminate. What a pass does and what the wait
// watches belong to the port (IRelayPasses); this unit only runs them.
//
// The thread is created suspended with the object; Start lets it run passes. A thread never
// started is released by WaitFor (or the destructor) and ends without a pass.
#include "PosixUtilityUnit.h"

#include <poll.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

using TRelayClock = std::chrono::steady_clock;

// What the wait after a pass watches, and when it ends at the latest.
class TPassWaits {
public:
    static constexpr size_t CNone = SIZE_MAX;

    TRelayClock::time_point Due {};
    // Adds a descriptor (ignored below 0 or without events); its index, or CNone.
    size_t Add(int aHandle, short aEvents);
    // What the poll reported for an index Add gave (0 for CNone).
    short Events(size_t aIndex) const { return aIndex < FCount ? FEntries[aIndex].revents : 0; }

    pollfd* Entries() { return FEntries.data(); }
    size_t Count() const { return FCount; }

private:
    std::array<pollfd, 8> FEntries {};
    size_t FCount = 0;
};

// The milliseconds until aWhen, 0 when it passed, for poll.
int MillisecondsUntil(TRelayClock::time_point aWhen);

class IRelayPasses {
public:
    virtual ~IRelayPasses() = default;
    // One pass with its status update; False when it failed (and was logged).
    virtual bool RunPass() = 0;
    // What to wait for after a pass (aFailedPass: that pass failed).
    virtual void PlanWait(bool aFailedPass, TPassWaits& aWaits) = 0;
    // What the wait saw; called only when it ended on an event.
    virtual void WaitEnded(const TPassWaits& aWaits) = 0;
    // On the thread after the last pass, once Terminate ended the loop.
    virtual void PassesEnded() = 0;
};

class TRelayPassLoop {
public:
    // Creates the thread suspended. As root it is given SCHED_RR priority 1; a refusal
    // raises Exception naming the errno.
    explicit TRelayPassLoop(IRelayPasses& aPasses);
    ~TRelayPassLoop();  // Terminate and WaitFor
    TRelayPassLoop(const TRelayPassLoop&) = delete;
    TRelayPassLoop& operator=(const TRelayPassLoop&) = delete;

    void Start();
    // Ends the loop: a wait ends at once, a pass ends its loop at its next check, and
    // network waits of the thread end as time-outs (StopEvent).
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    void WaitFor();
    bool Started() const { return FStarted; }
    // Readable from Terminate on.
    int StopEvent() const { return FStopEvent.Get(); }

private:
    static void* ThreadEntry(void* aSelf);
    void Run();

    IRelayPasses& FPasses;
    pthread_t FThread {};
    bool FStarted = false;
    bool FJoined = false;
    std::atomic<bool> FTerminated {false};
    std::mutex FGateMonitor;
    std::condition_variable FGate;
    bool FGateOpen = false;
    bool FRunPasses = false;
    TFileDescriptor FStopEvent;
};
