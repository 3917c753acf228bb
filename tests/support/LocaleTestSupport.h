#pragma once
// Runs a test under each locale a user may have: the C locale and ru_RU.UTF-8, whose decimal
// separator is a comma (the configurator sets the user's locale at start-up). The Russian
// locale must be installed (scripts/install-deps.sh generates it): a missing one fails the
// test instead of skipping it.
#include <gtest/gtest.h>

#include <string>

// A fixture whose parameter is the locale name; each test body runs under that locale.
class TLocaleTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override;
    void TearDown() override;
};

// The locales, and a test-name suffix for each ("C", "ru_RU_UTF_8").
::testing::internal::ParamGenerator<std::string> TestLocales();
std::string TestLocaleName(const ::testing::TestParamInfo<std::string>& aInfo);

// INSTANTIATE_LOCALE_TESTS(SomeLocaleTest) runs every TEST_P of the fixture under each locale.
#define INSTANTIATE_LOCALE_TESTS(aFixture) \
    INSTANTIATE_TEST_SUITE_P(Locales, aFixture, TestLocales(), TestLocaleName)
