#pragma once
// The engine's sense of time: the current local date and time, and the waits of the device
// procedures. Both go through one replaceable clock, so tests pin "now" and never wait.
#include <chrono>
#include <functional>

// Days since 30 December 1899, the fraction being the time of day.
using TDateTime = double;

struct TSchemeClock {
    std::function<TDateTime()> Now;                          // local wall time
    std::function<void(std::chrono::milliseconds)> Sleep;    // blocks for the span
};

// The system's clock: local time through the process's time zone, and a real sleep.
TSchemeClock SystemSchemeClock();

// Installs aClock for every later call (an empty member keeps the system's one); returns the
// clock it replaces. Not thread-safe: set it before the engine runs.
TSchemeClock SetSchemeClock(TSchemeClock aClock);

TDateTime SchemeNow();
void SchemeSleep(std::chrono::milliseconds aSpan);
