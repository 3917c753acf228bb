#include "RD6ClassesUnit.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(RD6ClassesTest, LineLookUpsAnswerForAnyLine)
{
    struct TCase {
        int Line;
        const char* Name;
        std::optional<uint16_t> Port;
    };
    const TCase cases[] = {
        {0, "RS-232", 1338}, {1, "RS-485", 1339}, {2, "---", std::nullopt},
        {-1, "---", std::nullopt}, {INT_MIN, "---", std::nullopt}, {INT_MAX, "---", std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        EXPECT_EQ(RemoteInterfaceName(c.Line), c.Name);
        EXPECT_EQ(RemoteInterfacePort(c.Line), c.Port);
    }
}

TEST(RD6ClassesTest, CodeNamesShowCodesPastTheirTableAsQuestionMarkAndNumber)
{
    struct TCase {
        // Each case carries its lookup, so one loop checks all three tables.
        std::string (*LookUp)(unsigned);
        unsigned Code;
        const char* Name;
    };
    const TCase cases[] = {
        {ParityName, 0, "none"},     {ParityName, 4, "space"},      {ParityName, 5, "?5"},
        {ParityName, 7, "?7"},       {StopBitsName, 0, "1"},        {StopBitsName, 1, "2"},
        {StopBitsName, 2, "?2"},     {FlowControlName, 0, "off"},   {FlowControlName, 1, "rts/cts"},
        {FlowControlName, 2, "xon/xoff"}, {FlowControlName, 3, "?3"}, {ParityName, 255, "?255"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.LookUp(c.Code), c.Name);
    }
}

} // namespace
