/*
 * Switches the whole process to the fixture's locale before each test and back to C after it,
 * failing at once when a locale is missing or has no comma decimal point. Also turns each locale
 * into a valid test-name suffix.
 */
#include "LocaleTestSupport.h"

#include <clocale>
#include <locale>
#include <stdexcept>

namespace {

void SetProcessLocale(const std::string& aName)
{
    // The C++ global locale sets the C locale too, so both kinds of number formatting follow.
    std::locale::global(std::locale(aName));
}

}  // namespace

void TLocaleTest::SetUp()
{
    try {
        // std::locale throws std::runtime_error for a name the system lacks. Turning that into a
        // failure stops a test from passing without the comma locale.
        SetProcessLocale(GetParam());
    } catch (const std::runtime_error& error) {
        FAIL() << "locale " << GetParam() << " is not installed (scripts/install-deps.sh generates it): " << error.what();
    }
    if (GetParam() != "C") {
        ASSERT_STREQ(std::localeconv()->decimal_point, ",") << GetParam();
    }
}

void TLocaleTest::TearDown()
{
    SetProcessLocale("C");
}

::testing::internal::ParamGenerator<std::string> TestLocales()
{
    return ::testing::Values(std::string("C"), std::string("ru_RU.UTF-8"));
}

std::string TestLocaleName(const ::testing::TestParamInfo<std::string>& aInfo)
{
    // Test names take only letters, digits and underscores, so "ru_RU.UTF-8" becomes
    // "ru_RU_UTF_8".
    std::string name = aInfo.param;
    for (char& c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            c = '_';
    return name;
}
