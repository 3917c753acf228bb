#include "IDReadUtilityUnit.h"

#include <gtest/gtest.h>

namespace {

struct TIDCase {
    std::string ID;
    std::string Name;
    std::string TechNumber;
    std::string Version;
    int MajorVersion;
    int PID;
    std::string DisplayName;
};

void PrintTo(const TIDCase& aCase, std::ostream* aStream)
{
    *aStream << '"' << aCase.ID << '"';
}

class IDReadUtilityTest : public testing::TestWithParam<TIDCase> {};

TEST_P(IDReadUtilityTest, TakesTheStringApart)
{
    const TIDCase& c = GetParam();
    EXPECT_EQ(StripIDTags(c.ID), c.Name);
    EXPECT_EQ(ExtractTechNumber(c.ID), c.TechNumber);
    EXPECT_EQ(ExtractVersion(c.ID), c.Version);
    EXPECT_EQ(ExtractMajorVersion(c.ID), c.MajorVersion);
    EXPECT_EQ(ExtractPID(c.ID), c.PID);
    EXPECT_EQ(FormatDeviceName(c.ID), c.DisplayName);
}

const std::string CTagsOnly = "r1.004 12345678 PID=1015 VID=3412 EAL=00ff";

INSTANTIATE_TEST_SUITE_P(
    Cases, IDReadUtilityTest,
    testing::Values(
        TIDCase{"РД-6 r1.004 12345678 PID=1015", "РД-6", "12345678", "r1.004", 1, 4117, "РД-6 (r1.004)"},
        TIDCase{"Конвертер РД-6", "Конвертер РД-6", "", "", -1, -1, "Конвертер РД-6"},
        TIDCase{"РД-6 PID=00ab", "РД-6", "", "", -1, 171, "РД-6"},
        TIDCase{"РД-6 pid=00AB", "РД-6", "", "", -1, 171, "РД-6"},
        TIDCase{"РД-6 PID=00g1", "РД-6 PID=00g1", "", "", -1, -1, "РД-6 PID=00g1"},
        // An upper-case R is a tag to remove but not a version to report.
        TIDCase{"РД-6 R1.004", "РД-6", "", "", -1, -1, "РД-6"},
        // Only one major digit is a version; a longer minor part leaves its rest in the name.
        TIDCase{"РД-6 r10.2", "РД-6 r10.2", "", "", -1, -1, "РД-6 r10.2"},
        TIDCase{"РД-6 r1.2345", "РД-6 5", "", "r1.234", 1, -1, "РД-6 5 (r1.234)"},
        TIDCase{"РД-6 r9.1", "РД-6", "", "r9.1", 9, -1, "РД-6 (r9.1)"},
        TIDCase{CTagsOnly, "", "12345678", "r1.004", 1, 4117, CTagsOnly},
        TIDCase{"", "", "", "", -1, -1, ""},
        // No blank between tech number and name: the name keeps every byte of "Р" (D0 A0).
        TIDCase{"12345678Р…", "\xD0\xA0\xE2\x80\xA6", "12345678", "", -1, -1, "\xD0\xA0\xE2\x80\xA6"},
        TIDCase{"\t\x01РД-6 r1.004\x1f\n", "РД-6", "", "r1.004", 1, -1, "РД-6 (r1.004)"},
        TIDCase{"РД-6 r1.004\t12345678\r", "РД-6", "12345678", "r1.004", 1, -1, "РД-6 (r1.004)"},
        // Any 8 digits are a tech number, a date included; the first run wins.
        TIDCase{"РД-6 20230115 12345678", "РД-6", "20230115", "", -1, -1, "РД-6"},
        TIDCase{"РД-6 123456789", "РД-6 9", "12345678", "", -1, -1, "РД-6 9"}));

} // namespace
