#include "FaultPlan.h"

#include <gtest/gtest.h>

namespace rd6emu {
namespace {

std::vector<std::string> Take(FaultPlan& plan, int answers)
{
    std::vector<std::string> taken;
    for (int i = 0; i < answers; ++i)
        taken.push_back(FaultText(plan.TakeForAnswer()));
    return taken;
}

TEST(FaultPlanTest, ScriptBeforeStandingFaultThenGood)
{
    FaultPlan plan;
    plan.SetStanding(Fault{FaultMode::Slow, 20}, 2);
    plan.AppendScript({ParseFault("badsum"), ParseFault("refuse:3")});
    plan.AppendScript({ParseFault("good")});
    EXPECT_EQ(Take(plan, 6), (std::vector<std::string>{"badsum", "refuse:3", "good", "slow:20", "slow:20", "good"}));
}

TEST(FaultPlanTest, StandingFaultReplacesTheEarlierOneAndZeroClearsIt)
{
    FaultPlan plan;
    plan.SetStanding(Fault{FaultMode::Busy}, std::nullopt);
    plan.SetStanding(Fault{FaultMode::Silent}, 1);
    EXPECT_EQ(Take(plan, 2), (std::vector<std::string>{"silent", "good"}));
    plan.SetStanding(Fault{FaultMode::Busy}, 0);
    EXPECT_EQ(Take(plan, 1), (std::vector<std::string>{"good"}));
}

TEST(FaultPlanTest, ClearDropsEverything)
{
    FaultPlan plan;
    plan.SetStanding(Fault{FaultMode::Busy}, std::nullopt);
    plan.AppendScript({Fault{FaultMode::Garbage}});
    plan.RefuseClaims(std::nullopt);
    plan.Clear();
    EXPECT_EQ(Take(plan, 1), (std::vector<std::string>{"good"}));
    EXPECT_FALSE(plan.TakeClaimRefusal());
}

TEST(FaultPlanTest, ClaimRefusalsUntilClearedOrCounted)
{
    FaultPlan plan;
    plan.RefuseClaims(std::nullopt);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(plan.TakeClaimRefusal());
    plan.RefuseClaims(1);
    EXPECT_TRUE(plan.TakeClaimRefusal());
    EXPECT_FALSE(plan.TakeClaimRefusal());
}

TEST(FaultPlanTest, FaultTextRoundTripAndErrors)
{
    for (const char* text : {"good", "silent", "garbage", "short:3", "length:200", "busy", "refuse:2", "badsum",
                             "slow:1500", "unplug"})
        EXPECT_EQ(FaultText(ParseFault(text)), text);
    for (const char* bad : {"", "loud", "busy:", "refuse:x", "short:-1", "Busy"})
        EXPECT_THROW(ParseFault(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace rd6emu
