/*
 * Supplies the engine's time through one process-wide TSchemeClock, made from the system clock on
 * first use and replaceable by SetSchemeClock. SchemeNow, SchemeUnixMilliseconds and SchemeSleep
 * call whatever clock is installed when they run. Local time is built by adding the zone offset to
 * Unix seconds and converting them to days.
 */
#include "SchemeClockUnit.h"

#include <ctime>
#include <thread>

namespace {

constexpr double CSecondsPerDay = 86400.0;
constexpr double CUnixEpochDay = 25569.0;  // 1 January 1970 in days since 30 December 1899

TDateTime LocalNow()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local {};
    ::localtime_r(&now.tv_sec, &local);
    // tm_gmtoff shifts UTC seconds to local wall time: Unix second 0 in a zone at UTC+3 gives
    // 10800 seconds, which is 25569 + 10800 / 86400 = 25569.125.
    const double seconds = static_cast<double>(now.tv_sec) + static_cast<double>(local.tm_gmtoff) +
                           static_cast<double>(now.tv_nsec) / 1e9;
    return CUnixEpochDay + seconds / CSecondsPerDay;
}

int64_t UnixNowMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TSchemeClock& CurrentClock()
{
    // A function-local static, so the system clock is built on first use, whichever of the Scheme
    // calls comes first.
    static TSchemeClock clock = SystemSchemeClock();
    return clock;
}

} // namespace

TSchemeClock SystemSchemeClock()
{
    return {.Now = LocalNow,
            .Sleep = [](std::chrono::milliseconds aSpan) { std::this_thread::sleep_for(aSpan); },
            .UnixMilliseconds = UnixNowMilliseconds};
}

TSchemeClock SetSchemeClock(TSchemeClock aClock)
{
    const TSchemeClock system = SystemSchemeClock();
    // Empty members are filled from the system clock, so the forwarding calls below never invoke
    // an empty std::function.
    if (!aClock.Now)
        aClock.Now = system.Now;
    if (!aClock.UnixMilliseconds)
        aClock.UnixMilliseconds = system.UnixMilliseconds;
    if (!aClock.Sleep)
        aClock.Sleep = system.Sleep;
    TSchemeClock old = CurrentClock();
    CurrentClock() = std::move(aClock);
    return old;
}

TDateTime SchemeNow()
{
    return CurrentClock().Now();
}

int64_t SchemeUnixMilliseconds()
{
    return CurrentClock().UnixMilliseconds();
}

void SchemeSleep(std::chrono::milliseconds aSpan)
{
    CurrentClock().Sleep(aSpan);
}
