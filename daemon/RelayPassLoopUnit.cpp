/*
 * Runs one port's passes on their own thread. The thread starts blocked on a gate: Start opens it
 * with FRunPasses set, while WaitFor opens it without, and the thread then returns before any
 * pass. Each loop turn runs a pass, then collects the port's descriptors into one poll whose
 * time-out is the port's Due time. Terminate ends the loop through FTerminated and the stop
 * eventfd, and the eventfd is index 0 of every wait. The destructor calls Terminate and then
 * WaitFor, so the thread is joined before the object goes away.
 */
#include "RelayPassLoopUnit.h"

#include "ExceptionUnit.h"
#include "NetSocketUnit.h"
#include "ServiceSignalsUnit.h"
#include "RelayLogUnit.h"

#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

size_t TPassWaits::Add(int aHandle, short aEvents)
{
    // At most 8 entries fit; a full table gives CNone, and Events then reports 0 for that entry.
    if (aHandle < 0 || aEvents == 0 || FCount == FEntries.size())
        return CNone;
    FEntries[FCount] = {aHandle, aEvents, 0};
    return FCount++;
}

int MillisecondsUntil(TRelayClock::time_point aWhen)
{
    // Rounds up, so a due time 2.3 ms away gives 3 rather than 2, and the pass does not wake early
    // and spin. A Due left at its default lies in the past and gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(aWhen - TRelayClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

TRelayPassLoop::TRelayPassLoop(IRelayPasses& aPasses) : FPasses(aPasses)
{
    // Non-blocking, and its counter is never read back, so after Terminate it stays readable and
    // every later poll returns at once.
    FStopEvent.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!FStopEvent.IsOpen())
        throw Exception(FormatRelayText("Unable to create the stop event of an RD6 device thread (errno %d)", errno));

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (::geteuid() == 0) {
        // Real-time, so a busy machine does not starve the relay of its port.
        sched_param parameters {};
        parameters.sched_priority = 1;
        pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attributes, SCHED_RR);
        pthread_attr_setschedparam(&attributes, &parameters);
    }
    int error = 0;
    {
        // The service's signals are for its main thread: the relay thread is born with them blocked.
        const TSignalsBlockedScope blocked({SIGHUP, SIGINT, SIGTERM});
        error = pthread_create(&FThread, &attributes, &TRelayPassLoop::ThreadEntry, this);
    }
    pthread_attr_destroy(&attributes);
    // pthread_create reports its error as the return value, not in errno.
    if (error != 0)
        throw Exception(
            FormatRelayText("Unable to create the thread of an RD6 device with SCHED_RR priority 1 (errno %d)", error));
}

TRelayPassLoop::~TRelayPassLoop()
{
    Terminate();
    WaitFor();
}

void* TRelayPassLoop::ThreadEntry(void* aSelf)
{
    static_cast<TRelayPassLoop*>(aSelf)->Run();
    return nullptr;
}

void TRelayPassLoop::Run()
{
    {
        std::unique_lock lock(FGateMonitor);
        FGate.wait(lock, [this] { return FGateOpen; });
        // Set only by Start; WaitFor opens the gate without it, and PassesEnded is then never
        // called.
        if (!FRunPasses)
            return;  // never started: no pass
    }
    // Terminate ends the thread's network waits too (a silent converter's read, a connect).
    SetNetworkWaitInterrupt(FStopEvent.Get());
    while (!Terminated()) {
        const bool failed = !FPasses.RunPass();
        // Checked again so a Terminate that came during the pass skips planning a wait.
        if (Terminated())
            break;
        TPassWaits waits;
        waits.Add(FStopEvent.Get(), POLLIN);
        FPasses.PlanWait(failed, waits);
        // A time-out or a poll error calls no WaitEnded; the loop just runs the next pass.
        if (::poll(waits.Entries(), waits.Count(), MillisecondsUntil(waits.Due)) > 0)
            FPasses.WaitEnded(waits);
    }
    FPasses.PassesEnded();
}

void TRelayPassLoop::Start()
{
    std::lock_guard lock(FGateMonitor);
    // Once the gate is open, because of Start or WaitFor, a second Start changes nothing.
    if (FGateOpen)
        return;
    FStarted = true;
    FRunPasses = true;
    FGateOpen = true;
    FGate.notify_all();
}

void TRelayPassLoop::Terminate()
{
    FTerminated = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(FStopEvent.Get(), &one, sizeof one);
}

void TRelayPassLoop::WaitFor()
{
    // Keeps the thread from being joined twice when WaitFor is called before the destructor.
    if (FJoined)
        return;
    {
        // A thread never started is released to end without a pass.
        std::lock_guard lock(FGateMonitor);
        if (!FGateOpen) {
            FGateOpen = true;
            FGate.notify_all();
        }
    }
    pthread_join(FThread, nullptr);
    FJoined = true;
}
