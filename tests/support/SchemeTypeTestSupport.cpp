/*
 * Builds test schemes from a fixed tech-number section followed by the caller's variable sections,
 * loaded through TCMScheme::FromIni with a registry that adds five standard types to the test
 * registry. TypedSchemeLoadError turns a load failure into its message. The two guards each
 * replace process-wide state for one scope and put it back in their destructors: the TZ variable
 * in one case, the scheme clock in the other.
 */
#include "SchemeTypeTestSupport.h"

#include "PlainMemIniFiles.h"
#include "SchemeTestVariables.h"
#include "VariableDateTimeUnit.h"
#include "VariableUnit.h"

#include <cstdlib>
#include <ctime>
#include <exception>

namespace {

const std::string CTechNumberSection =
    "[TechNumber]\nName=Технологический номер\nMemory=R\nAddr=$10\nSize=8\nDefault=12345678\n";

} // namespace

const TVariableRegistry& TypedTestRegistry()
{
    // Built once, on the first call, by C++ static initialisation. Each added word defers creation
    // to the standard registry, so schemes can mix the test registry's types with these five.
    static const TVariableRegistry registry = [] {
        TVariableRegistry result = TestVariableRegistry();
        for (const char* word : {"list", "datetime", "blob", "ip", "special"})
            result.Register(word, [word](TCMScheme* aScheme) { return StandardVariableRegistry().Create(word, aScheme); });
        return result;
    }();
    return registry;
}

std::unique_ptr<TCMScheme> LoadTypedScheme(const std::string& aVariables)
{
    // Joined as plain text, so aVariables is parsed as further ini lines after the TechNumber
    // keys.
    const std::string text = CTechNumberSection + aVariables;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto ini = std::make_unique<TPlainMemIniFile>(std::span<const uint8_t>(bytes, text.size()));
    return TCMScheme::FromIni(std::move(ini), false, TypedTestRegistry());
}

std::string TypedSchemeLoadError(const std::string& aVariables)
{
    try {
        LoadTypedScheme(aVariables);
    } catch (const std::exception& error) {
        return error.what();
    }
    // An empty result means the scheme loaded. A load failing with an empty message would look the
    // same.
    return {};
}

TTimeZoneGuard::TTimeZoneGuard(const std::string& aZone)
{
    if (const char* saved = std::getenv("TZ"))
        FSaved = saved;
    ::setenv("TZ", aZone.c_str(), 1);
    ::tzset();
}

TTimeZoneGuard::~TTimeZoneGuard()
{
    if (FSaved)
        ::setenv("TZ", FSaved->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TClockGuard::TClockGuard(int64_t aUnixMilliseconds) : FNow(std::make_shared<int64_t>(aUnixMilliseconds))
{
    TSchemeClock clock;
    // The lambda keeps its own share of FNow, so Set() changes what the installed clock returns
    // without installing it again.
    clock.UnixMilliseconds = [now = FNow] { return *now; };
    FReplaced = SetSchemeClock(std::move(clock));
}

TClockGuard::~TClockGuard()
{
    SetSchemeClock(std::move(FReplaced));
}
