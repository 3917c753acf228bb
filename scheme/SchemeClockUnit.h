#pragma once
// The engine's sense of time: the current local date and time, the computer's Unix time (the
// date-time variables work out the zone from it), and the waits of the device procedures. All
// go through one replaceable clock, so tests pin "now" and never wait.
#include <cstdint>
#include <chrono>
#include <functional>

// Days since 30 December 1899, the fraction being the time of day.
using TDateTime = double;

struct TSchemeClock {
    std::function<TDateTime()> Now {};                          // local wall time
    std::function<void(std::chrono::milliseconds)> Sleep {};    // blocks for the span
    std::function<int64_t()> UnixMilliseconds {};               // UTC, since 1970-01-01
};

// The system's clock: local time through the process's time zone, and a real sleep.
TSchemeClock SystemSchemeClock();

// Installs aClock for every later call (an empty member keeps the system's one); returns the
// clock it replaces. Not thread-safe: set it before the engine runs.
TSchemeClock SetSchemeClock(TSchemeClock aClock);

TDateTime SchemeNow();
int64_t SchemeUnixMilliseconds();
void SchemeSleep(std::chrono::milliseconds aSpan);
