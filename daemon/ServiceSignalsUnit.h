#pragma once
// The signal recorder. A handler may run on any thread at any moment, so it only records the
// signal (one byte on a self-pipe, errno saved); the main thread takes the recorded signals
// between its passes and does their work there.
#include <signal.h>

#include <initializer_list>
#include <vector>

// Records aSignals from now on (process-wide). The pipe is made on the first call.
void InstallSignalRecorder(std::initializer_list<int> aSignals);
// Back to the default action for aSignals; what was recorded stays until taken.
void RemoveSignalRecorder(std::initializer_list<int> aSignals);
// Readable while signals wait to be taken; -1 before the first install.
int SignalRecorderDescriptor();
// Waits up to aTimeoutMs until a signal is recorded or aDescriptor (-1: none) is readable;
// true when one of them is. The recorded signals are let through during the wait even when the
// calling thread inherited a mask that blocks them, so a mask left blocked by whoever started
// the process cannot make the thread deaf to them.
bool WaitForRecordedSignal(int aDescriptor, int aTimeoutMs);
// The signals recorded since the last call, in the order they first arrived. A signal that
// arrived several times meanwhile is there once: several SIGHUPs make one reload.
std::vector<int> TakeRecordedSignals();

// Blocks aSignals in the calling thread for its life, so threads started meanwhile inherit
// the block and the signals reach the main thread only.
class TSignalsBlockedScope {
public:
    explicit TSignalsBlockedScope(std::initializer_list<int> aSignals);
    ~TSignalsBlockedScope();
    TSignalsBlockedScope(const TSignalsBlockedScope&) = delete;
    TSignalsBlockedScope& operator=(const TSignalsBlockedScope&) = delete;

private:
    sigset_t FOldMask;
};
