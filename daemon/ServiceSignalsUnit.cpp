/*
 * Records signals through a self-pipe. InstallSignalRecorder sets RecordSignal as the handler and
 * adds each signal to RecordedSet. WaitForRecordedSignal unblocks that set only while its ppoll
 * runs. TakeRecordedSignals empties the pipe and clears the pending flag of each signal. Because
 * of the pending flags, each signal sits on the pipe at most once until it is taken.
 */
#include "ServiceSignalsUnit.h"

#include "ExceptionUnit.h"
#include "PosixUtilityUnit.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the handler needs a lock-free flag");
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free descriptor");

std::atomic<int> GReadEnd{-1};
std::atomic<int> GWriteEnd{-1};
// A signal already on the pipe and not yet taken is not written again, so the pipe never
// fills, whatever the rate of signals.
std::atomic<bool> GPending[NSIG];

// The signals the recorder handles: unblocked while a thread waits for them.
sigset_t GRecordedSet;
std::once_flag GRecordedSetMade;

sigset_t& RecordedSet()
{
    // Filled in lazily on first use, so install, remove and wait all see one initialized set.
    std::call_once(GRecordedSetMade, [] { sigemptyset(&GRecordedSet); });
    return GRecordedSet;
}

void RecordSignal(int aSignal)
{
    // The handler's write can change errno under the code it interrupted, so errno is put back
    // afterwards.
    const int savedErrno = errno;
    // The range checks come before GPending is indexed, and below 256 the signal fits in the one
    // byte written. exchange(true) returns true when the signal already waits, and nothing is
    // written then.
    if (aSignal > 0 && aSignal < NSIG && aSignal < 256 && !GPending[aSignal].exchange(true)) {
        const auto byte = static_cast<unsigned char>(aSignal);
        (void)::write(GWriteEnd.load(), &byte, 1);
    }
    errno = savedErrno;
}

void MakePipe()
{
    static std::once_flag once;
    std::call_once(once, [] {
        int ends[2];
        // Non-blocking, so the handler's write never blocks and the read loop in
        // TakeRecordedSignals ends when the pipe is empty.
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            throw Exception("Cannot create signal pipe: " + ErrorText(errno));
        GReadEnd = ends[0];
        GWriteEnd = ends[1];
    });
}

void SetAction(int aSignal, void (*aHandler)(int))
{
    struct sigaction action{};
    action.sa_handler = aHandler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the handler resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(aSignal, &action, nullptr);
}

sigset_t MaskOf(std::initializer_list<int> aSignals)
{
    sigset_t mask;
    sigemptyset(&mask);
    for (int signal : aSignals)
        sigaddset(&mask, signal);
    return mask;
}

} // namespace

void InstallSignalRecorder(std::initializer_list<int> aSignals)
{
    MakePipe();
    for (int signal : aSignals) {
        SetAction(signal, RecordSignal);
        sigaddset(&RecordedSet(), signal);
    }
}

void RemoveSignalRecorder(std::initializer_list<int> aSignals)
{
    for (int signal : aSignals) {
        SetAction(signal, SIG_DFL);
        sigdelset(&RecordedSet(), signal);
    }
}

bool WaitForRecordedSignal(int aDescriptor, int aTimeoutMs)
{
    sigset_t waitMask;
    // A null set only reads the thread's current mask; the recorded signals are then removed from
    // that copy.
    pthread_sigmask(SIG_BLOCK, nullptr, &waitMask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&RecordedSet(), signal) == 1)
            sigdelset(&waitMask, signal);
    }
    pollfd waits[2] = {{GReadEnd.load(), POLLIN, 0}, {aDescriptor, POLLIN, 0}};
    // For example, 2500 ms becomes 2 s and 500000000 ns.
    const timespec timeout{aTimeoutMs / 1000, static_cast<long>(aTimeoutMs % 1000) * 1000000L};
    // A signal let through here runs its handler, which writes the pipe: the next pass sees it.
    return ::ppoll(waits, aDescriptor >= 0 ? 2 : 1, &timeout, &waitMask) > 0;
}

int SignalRecorderDescriptor()
{
    return GReadEnd.load();
}

std::vector<int> TakeRecordedSignals()
{
    std::vector<int> signals;
    const int readEnd = GReadEnd.load();
    if (readEnd < 0)
        return signals;
    unsigned char bytes[64];
    for (;;) {
        const ssize_t got = ::read(readEnd, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR)
            continue;
        // A result of 0 or an EAGAIN error means the pipe is empty, which ends the loop.
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            const int signal = bytes[i];
            // Cleared before the work is done: a signal from now on is recorded anew.
            GPending[signal].store(false);
            // Each signal appears once, kept in the order it was first read.
            if (std::find(signals.begin(), signals.end(), signal) == signals.end())
                signals.push_back(signal);
        }
    }
    return signals;
}

TSignalsBlockedScope::TSignalsBlockedScope(std::initializer_list<int> aSignals)
{
    const sigset_t mask = MaskOf(aSignals);
    // The old mask is saved here so the destructor can restore it exactly, rather than unblocking
    // signals that were already blocked before.
    pthread_sigmask(SIG_BLOCK, &mask, &FOldMask);
}

TSignalsBlockedScope::~TSignalsBlockedScope()
{
    pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
}
