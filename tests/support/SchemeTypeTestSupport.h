#pragma once
// Schemes of the program's own variable types for tests: the test registry's stand-ins (the
// tech number's text among them) plus the types StandardVariableRegistry() knows, so a scheme
// text loads through the real loader. Also the computer's zone and clock as the date-time
// variables see them, replaced for one test.
#include "CMSchemeUnit.h"
#include "SchemeClockUnit.h"
#include "VariableRegistryUnit.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

const TVariableRegistry& TypedTestRegistry();

// aVariables after a tech number "12345678" at R:$10.
std::unique_ptr<TCMScheme> LoadTypedScheme(const std::string& aVariables);
// The message loading aVariables raises (any exception); empty when it loads.
std::string TypedSchemeLoadError(const std::string& aVariables);

// TZ set to aZone (tzset) for the guard's lifetime, then restored.
class TTimeZoneGuard {
public:
    explicit TTimeZoneGuard(const std::string& aZone);
    ~TTimeZoneGuard();
    TTimeZoneGuard(const TTimeZoneGuard&) = delete;
    TTimeZoneGuard& operator=(const TTimeZoneGuard&) = delete;

private:
    std::optional<std::string> FSaved;
};

// The date-time variables' clock stopped at aUnixMilliseconds until the guard ends.
class TClockGuard {
public:
    explicit TClockGuard(int64_t aUnixMilliseconds);
    ~TClockGuard();
    TClockGuard(const TClockGuard&) = delete;
    TClockGuard& operator=(const TClockGuard&) = delete;
    void Set(int64_t aUnixMilliseconds) { *FNow = aUnixMilliseconds; }

private:
    std::shared_ptr<int64_t> FNow;
    TSchemeClock FReplaced;
};
