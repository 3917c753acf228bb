/*
 * Drives FaultPlan directly and turns each answer's fault into FaultText, so sequences compare as
 * strings. Each TakeForAnswer hands out one fault: from the script queue first, in append order,
 * then the standing fault while its count lasts, then good. A standing fault may wait on a trigger
 * that fires on the first matching memory access. Claim refusals run on a counter of their own,
 * and Clear empties everything.
 */
#include "FaultPlan.h"

#include <gtest/gtest.h>

namespace rd6emu {
namespace {

// Collects the fault text for a run of answers, in order.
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
    // A later AppendScript queues behind the earlier one, and the standing count only starts once
    // the script is empty.
    EXPECT_EQ(Take(plan, 6), (std::vector<std::string>{"badsum", "refuse:3", "good", "slow:20", "slow:20", "good"}));
}

TEST(FaultPlanTest, StandingFaultReplacesTheEarlierOneAndZeroClearsIt)
{
    FaultPlan plan;
    plan.SetStanding(Fault{FaultMode::Busy}, std::nullopt);
    // The second SetStanding replaces the unlimited Busy, so after its one answer the plan gives
    // good.
    plan.SetStanding(Fault{FaultMode::Silent}, 1);
    EXPECT_EQ(Take(plan, 2), (std::vector<std::string>{"silent", "good"}));
    // A count of 0 clears the standing fault at once.
    plan.SetStanding(Fault{FaultMode::Busy}, 0);
    EXPECT_EQ(Take(plan, 1), (std::vector<std::string>{"good"}));
}

std::string TakeFor(FaultPlan& plan, std::optional<MemoryAccess> access)
{
    return FaultText(plan.TakeForAnswer(access));
}

TEST(FaultPlanTest, TriggeredFaultStartsAtTheFirstRequestOfItsKindCoveringTheAddress)
{
    constexpr AreaCode I = 2;
    constexpr AreaCode R = 0;
    FaultPlan plan;
    plan.SetStanding(Fault{FaultMode::Silent}, std::nullopt, FaultTrigger{RequestKind::Read, I, 0x50});
    struct Step {
        const char* what;
        std::optional<MemoryAccess> access;
        const char* expected;
    };
    // A read fires only if its kind and area match and [address, address + count) holds 0x50: 0x40
    // + 0x10 ends at 0x4F, 0x51 starts past it, a zero-length read covers nothing, and 0x4C + 8
    // covers 0x4C..0x53.
    const Step steps[] = {
        {"a command", std::nullopt, "good"},
        {"read ending just below", MemoryAccess{RequestKind::Read, I, 0x40, 0x10}, "good"},
        {"read starting just above", MemoryAccess{RequestKind::Read, I, 0x51, 4}, "good"},
        {"write covering it", MemoryAccess{RequestKind::Write, I, 0x50, 1}, "good"},
        {"read of another area", MemoryAccess{RequestKind::Read, R, 0x50, 1}, "good"},
        {"read of no bytes", MemoryAccess{RequestKind::Read, I, 0x50, 0}, "good"},
        {"read covering it", MemoryAccess{RequestKind::Read, I, 0x4C, 8}, "silent"},
        {"then every answer", MemoryAccess{RequestKind::Write, R, 0, 1}, "silent"},
        {"commands too", std::nullopt, "silent"},
    };
    for (const Step& step : steps)
        EXPECT_EQ(TakeFor(plan, step.access), step.expected) << step.what;
}

TEST(FaultPlanTest, TriggerCountsScriptsAndReplacement)
{
    constexpr AreaCode F = 1;
    // 0xFFFFFFF0 + 0x10 covers up to 0xFFFFFFFF, the trigger address.
    const MemoryAccess firing{RequestKind::Write, F, 0xFFFFFFF0u, 0x10};
    const MemoryAccess other{RequestKind::Read, F, 0, 1};
    FaultPlan plan;
    // At the top of the address space the covered range does not wrap to 0.
    plan.SetStanding(Fault{FaultMode::Refuse, 3}, 2, FaultTrigger{RequestKind::Write, F, 0xFFFFFFFFu});
    plan.AppendScript({Fault{FaultMode::Busy}});
    EXPECT_EQ(TakeFor(plan, firing), "busy") << "the script goes first and does not fire the trigger";
    // A write of 0x10 bytes at 0 covers 0..0xF; it would cover the top byte only if the range
    // wrapped.
    EXPECT_EQ(TakeFor(plan, MemoryAccess{RequestKind::Write, F, 0, 0x10}), "good");
    EXPECT_EQ(TakeFor(plan, firing), "refuse:3");
    EXPECT_EQ(TakeFor(plan, other), "refuse:3");
    // After its two counted answers the plan is good again even for a firing access; the trigger
    // does not arm again.
    EXPECT_EQ(TakeFor(plan, firing), "good") << "the count runs from the trigger";

    plan.SetStanding(Fault{FaultMode::Garbage}, std::nullopt, FaultTrigger{RequestKind::Read, F, 0});
    plan.SetStanding(Fault{FaultMode::Busy}, std::nullopt);
    EXPECT_EQ(TakeFor(plan, std::nullopt), "busy") << "a new standing fault drops the trigger";
    plan.SetStanding(Fault{FaultMode::Garbage}, std::nullopt, FaultTrigger{RequestKind::Read, F, 0});
    plan.Clear();
    plan.SetStanding(Fault{FaultMode::Busy}, std::nullopt);
    EXPECT_EQ(TakeFor(plan, std::nullopt), "busy") << "clear drops the trigger";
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
    // nullopt refuses claims without limit; RefuseClaims(1) then replaces that with a single
    // refusal.
    plan.RefuseClaims(std::nullopt);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(plan.TakeClaimRefusal());
    plan.RefuseClaims(1);
    EXPECT_TRUE(plan.TakeClaimRefusal());
    EXPECT_FALSE(plan.TakeClaimRefusal());
}

TEST(FaultPlanTest, FaultTextRoundTripAndErrors)
{
    // Modes without a value print bare and those with a value print as mode:value, so parsing then
    // printing returns the text.
    for (const char* text : {"good", "silent", "garbage", "short:3", "length:200", "busy", "refuse:2", "badsum",
                             "slow:1500", "unplug"})
        EXPECT_EQ(FaultText(ParseFault(text)), text);
    // Rejected: empty text, an unknown mode, an empty, non-numeric or negative value, and the
    // wrong case.
    for (const char* bad : {"", "loud", "busy:", "refuse:x", "short:-1", "Busy"})
        EXPECT_THROW(ParseFault(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace rd6emu
