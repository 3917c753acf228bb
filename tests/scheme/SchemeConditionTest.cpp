// Conditions evaluated against what the grid shows, combined loosely or strictly, and the
// groups (separators) the grid draws around variables.
#include "SchemeTestVariables.h"

#include "CMSchemeUnit.h"
#include "ExceptionUnit.h"
#include "SeparatorUnit.h"
#include "VariableUnit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every scheme here starts with this tech-number section. FVariables then holds only the
// [Variable] sections that follow it, so index 0 is the first variable built with Text.
const std::string CTechNumber = "[TechNumber]\nName=Технологический номер\nMemory=R\nAddr=$10\nSize=8\n";

// Builds a string-type [Variable] section whose shown value comes from Default. Every variable
// built here shares the same address and size. aExtra goes after Default, so a case can add
// Condition=, Hidden=, ReadOnly= or Required= lines to that variable.
std::string Text(const std::string& aName, const std::string& aDefault, const std::string& aExtra = "")
{
    return "[Variable]\nType=string\nName=" + aName + "\nMemory=R\nAddr=$20\nSize=4\nDefault=" + aDefault + "\n" +
           aExtra;
}

// Keeps the order of the list it is given, so comparing against an expected vector checks both
// which variables appear and in what order.
std::vector<std::string> Names(const std::vector<TVariable*>& aVariables)
{
    std::vector<std::string> names;
    for (const TVariable* variable : aVariables)
        names.push_back(variable->FName);
    return names;
}

// Turns the outcome into one string: the thrown Exception's text, or "no error" when
// CheckCondition returns normally. Each expected message therefore names the owner passed here.
std::string EvaluationError(const TCMScheme& aScheme, const std::string& aCondition)
{
    try {
        aScheme.CheckCondition(aCondition, "owner");
    } catch (const Exception& error) {
        return error.what();
    }
    return "no error";
}

TEST(SchemeConditionTest, OneConditionAgainstTheShownValue)
{
    // Da's default carries a trailing space. The comparison does no trimming, so "[Да]=(Да)" fails
    // and "(Да )" holds.
    auto scheme = LoadTestScheme(CTechNumber + Text("Mode", "On") + Text("Да", "Да "));
    struct TCase {
        const char* Condition;
        bool Holds;
    };
    // Values compare case- and space-exactly, so "(on)" and "( On)" fail against "On". The
    // operator may come before, between or after the bracketed name and the parenthesised value,
    // and all three placements hold.
    const TCase holding[] = {
        {"[Mode]=(On)", true},   {"[Mode]<>(On)", false}, {"[Mode]=(on)", false},
        {"[Mode]=( On)", false}, {"[Mode]<>(Off)", true}, {"[Да]=(Да)", false},
        {"[Да]=(Да )", true},    {"[Mode](On)=", true},   {"=[Mode](On)", true},
    };
    for (const TCase& c : holding) {
        SCOPED_TRACE(c.Condition);
        EXPECT_EQ(scheme->CheckCondition(c.Condition, "owner"), c.Holds);
    }
    struct TError {
        const char* Condition;
        std::string Message;
    };
    // Whatever is left outside the [..] and (..) parts is taken as the operator. Spaces, a stray
    // prefix or reversed parentheses are reported as an unknown operator with that leftover
    // quoted; for example, "x[Mode]=(On)" leaves "x=". A missing bracket or parenthesis gives only
    // the bare message. Names are matched exactly, so "mode" and " Mode" are not found, and
    // "][Mode]" yields an empty name.
    const TError errors[] = {
        {"[Mode] = (On)", "Некорректное условие для объекта \"owner\": неизвестный оператор \" = \""},
        {"x[Mode]=(On)", "Некорректное условие для объекта \"owner\": неизвестный оператор \"x=\""},
        {"[Mode]=On", "Некорректное условие для объекта \"owner\""},
        {"Mode=(On)", "Некорректное условие для объекта \"owner\""},
        {"[Mode=(On)", "Некорректное условие для объекта \"owner\""},
        {"[Mode]=(On", "Некорректное условие для объекта \"owner\""},
        {"[Mode]=)On(", "Некорректное условие для объекта \"owner\": неизвестный оператор \"=)On(\""},
        {"[mode]=(On)", "Некорректное условие для объекта \"owner\": переменная \"mode\" не найдена"},
        {"[ Mode]=(On)", "Некорректное условие для объекта \"owner\": переменная \" Mode\" не найдена"},
        {"][Mode]=(On)", "Некорректное условие для объекта \"owner\": переменная \"\" не найдена"},
    };
    for (const TError& c : errors) {
        SCOPED_TRACE(c.Condition);
        EXPECT_EQ(EvaluationError(*scheme, c.Condition), c.Message);
    }
}

TEST(SchemeConditionTest, ConditionsCombineLooselyOrStrictly)
{
    struct TCase {
        const char* Name;
        std::vector<std::string> Conditions;
        bool Strict;
        bool Holds;
    };
    // A is false, B is true; "bad" would raise if it were evaluated.
    const std::string a = "[Mode]=(Off)", b = "[Mode]=(On)", bad = "[Mode]=On";
    // A non-strict list holds if any condition holds, and a strict list only if all hold. An empty
    // list holds either way. The "bad" cases show that evaluation stops once the result is
    // decided: B settles a loose list and A settles a strict one, so bad is never parsed.
    const TCase cases[] = {
        {"none", {}, false, true},
        {"none, strict", {}, true, true},
        {"A or B", {a, b}, false, true},
        {"A and B", {a, b}, true, false},
        {"B or (not evaluated)", {b, bad}, false, true},
        {"A and (not evaluated)", {a, bad}, true, false},
        {"B and B", {b, b}, true, true},
        {"A or A", {a, a}, false, false},
    };
    auto scheme = LoadTestScheme(CTechNumber + Text("Mode", "On") + Text("v", "1"));
    // FVariables[1] is v, since Mode is index 0. Its condition list and strictness are overwritten
    // directly for each case instead of being loaded from scheme text.
    TVariable& v = *scheme->FVariables[1];
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        v.FCondition = c.Conditions;
        v.FStrictCondition = c.Strict;
        EXPECT_EQ(v.CheckCondition(), c.Holds);
    }
}

TEST(SchemeConditionTest, ConditionLookups)
{
    // b and c each carry two conditions. c's first condition names c itself, both b and c name a,
    // and a and d have none.
    auto scheme = LoadTestScheme(CTechNumber + Text("a", "1") + Text("b", "1", "Condition=[c]=(1)\nCondition=[a]=(1)\n") +
                                 Text("c", "1", "Condition=[c]<>(2)\nCondition=[a]=(2)\n") + Text("d", "1"));
    const TVariable& a = *scheme->FVariables[0];
    const TVariable& c = *scheme->FVariables[2];
    EXPECT_EQ(Names(scheme->GetVariablesWithCondition()), (std::vector<std::string> {"b", "c"}));
    EXPECT_EQ(scheme->GetVariablesWithConditionCount(), 2);
    // GetConditionalVariables gives the variables named in any condition: here c then a, each once
    // even though both b and c name them.
    EXPECT_EQ(Names(scheme->GetConditionalVariables()), (std::vector<std::string> {"c", "a"}));
    EXPECT_EQ(scheme->GetConditionalVariablesCount(), 2);
    // GetConditionVariables lists what c's own conditions name, which includes c itself.
    EXPECT_EQ(Names(scheme->GetConditionVariables(c)), (std::vector<std::string> {"c", "a"}));
    // GetVariablesWithConditionOf runs the other way: the variables whose conditions name a.
    EXPECT_EQ(Names(scheme->GetVariablesWithConditionOf(a)), (std::vector<std::string> {"b", "c"}));
    // A variable naming itself is not among those that depend on it.
    EXPECT_EQ(Names(scheme->GetVariablesWithConditionOf(c)), std::vector<std::string> {"b"});
    // d is named by no condition, so nothing depends on it.
    EXPECT_TRUE(scheme->GetVariablesWithConditionOf(*scheme->FVariables[3]).empty());
}

TEST(SchemeConditionTest, GroupsShowWhatTheirVariablesAllow)
{
    struct TCase {
        const char* Name;
        std::string Group;
        bool Protected;
        bool IgnoreFactoryOnly;
        bool Visible;
        bool Readable;
        bool Writable;
        uint32_t Color;
        int Passed;
        int VisiblePassed;
    };
    const std::string hold = "Condition=[Mode]=(On)\n", fail = "Condition=[Mode]=(Off)\n";
    // A group shows if any member shows. A group whose only member is hidden is invisible yet
    // still readable and writable, and still counts that member as passed. A read-only member
    // makes the group not writable, and an informational one makes it neither readable nor
    // writable. A failing condition keeps the group visible but unreadable and unwritable, with
    // zero passed and the same list colour as the empty group.
    const TCase cases[] = {
        {"empty", "", false, false, false, false, false, 0xFF969696, 0, 0},
        {"one plain", Text("v", "1"), false, false, true, true, true, 0xFF000000, 1, 1},
        {"hidden only", Text("v", "1", "Hidden=1\n"), false, false, false, true, true, 0xFF000000, 1, 0},
        {"hidden and plain", Text("v", "1", "Hidden=1\n") + Text("w", "1"), false, false, true, true, true, 0xFF000000, 2,
         1},
        {"read-only", Text("v", "1", "ReadOnly=1\n"), false, false, true, true, false, 0xFF000000, 1, 1},
        {"informational", Text("v", "1", "Informational=1\n"), false, false, true, false, false, 0xFF000000, 1, 1},
        {"condition fails", Text("v", "1", fail), false, false, true, false, false, 0xFF969696, 0, 0},
        {"condition holds", Text("v", "1", hold), false, false, true, true, true, 0xFF000000, 1, 1},
        {"factory-only group, unprotected", Text("v", "1"), false, false, true, true, true, 0xFF000000, 1, 1},
        {"factory-only group, protected", Text("v", "1"), true, false, false, true, true, 0xFF000000, 1, 1},
        {"factory-only group, protected, ignored", Text("v", "1"), true, true, true, true, true, 0xFF000000, 1, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Derived from the case name: any case whose name contains "factory-only" adds
        // FactoryOnly=1 to the group's separator.
        const bool factoryOnly = std::string(c.Name).find("factory-only") != std::string::npos;
        // The second [Separator] closes the group. Nothing follows it, so it must stay invisible,
        // as checked further down.
        auto scheme = LoadTestScheme(CTechNumber + Text("Mode", "On") + "[Separator]\nText=g\n" +
                                         (factoryOnly ? "FactoryOnly=1\n" : "") + c.Group + "[Separator]\n",
                                     c.Protected);
        // FIgnoreFactoryOnly is set after loading. Only a protected scheme hides the factory-only
        // group, and setting this flag shows it again.
        scheme->FIgnoreFactoryOnly = c.IgnoreFactoryOnly;
        const TSeparator& group = *scheme->FSeparators[0];
        EXPECT_EQ(group.IsVisible(), c.Visible);
        EXPECT_EQ(group.IsReadable(), c.Readable);
        EXPECT_EQ(group.IsWritable(), c.Writable);
        EXPECT_EQ(group.GetNameColorForList(), c.Color);
        EXPECT_EQ(group.ContainedVariablesPassedConditionCount(), c.Passed);
        EXPECT_EQ(group.ContainedVisibleVariablesPassedConditionCount(), c.VisiblePassed);
        EXPECT_FALSE(scheme->FSeparators[1]->IsVisible());
        for (const TVariable* member : group.GetVariables())
            EXPECT_TRUE(group.ContainsVariable(member));
        // FVariables[0] is Mode, which sits before the first separator and so belongs to no group.
        EXPECT_FALSE(group.ContainsVariable(scheme->FVariables[0].get()));
    }
}

TEST(SchemeConditionTest, AGroupListsItsOverlookedRequiredVariables)
{
    // The separator here has no Text line. The group holds left, changed, greyed and free: three
    // required variables, one of which (greyed) fails its condition.
    auto scheme = LoadTestScheme(CTechNumber + Text("Mode", "On") + "[Separator]\n" +
                                 Text("left", "1", "Required=1\n") + Text("changed", "1", "Required=1\n") +
                                 Text("greyed", "1", "Required=1\nCondition=[Mode]=(Off)\n") + Text("free", "1"));
    // FVariables[2] is changed (Mode 0, left 1, changed 2). Giving it a value other than its
    // Default "1" is what separates it from left. greyed is excluded by its failing condition, and
    // free is not required.
    dynamic_cast<TTestStringVariable&>(*scheme->FVariables[2]).FValue = "2";
    EXPECT_EQ(Names(scheme->FSeparators[0]->GetOverlookedRequiredVariables()), std::vector<std::string> {"left"});
    // The scheme-wide list gives the same result as the only group's list.
    EXPECT_EQ(Names(scheme->GetOverlookedRequiredVariables()), std::vector<std::string> {"left"});
}

} // namespace
