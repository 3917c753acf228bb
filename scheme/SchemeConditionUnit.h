#pragma once
// Condition texts of variables: "[Name]Operator(Value)". Name must be a variable of the same
// scheme, Operator exactly "=" or "<>", Value compared with the text the grid shows for that
// variable (letter case and blanks count). The scheme resolves names; this unit splits and
// combines.
#include <functional>
#include <string>
#include <vector>

enum class TConditionOperator { Equal, NotEqual };

struct TConditionTest {
    TConditionOperator Operator = TConditionOperator::Equal;
    std::string Value;
};

// The text between the first "[" and the first "]" (empty when "]" comes first).
// C_CONDITION_INCORRECT with aOwner when either bracket is missing.
std::string ConditionVariableName(const std::string& aCondition, const std::string& aOwner);

// What remains once the name part is gone: the value between the first "(" and the first ")"
// and the operator, all that is left around them. C_CONDITION_INCORRECT with aOwner when a
// parenthesis is missing, C_CONDITION_OPERATOR_UNKNOWN with aOwner and the operator text when
// it is neither "=" nor "<>".
TConditionTest ParseConditionTest(const std::string& aCondition, const std::string& aOwner);

bool ConditionHolds(const TConditionTest& aTest, const std::string& aShownValue);

// Not strict: True at the first condition that holds (OR); strict: False at the first that
// fails (AND). Conditions after the stopping point are not evaluated. No conditions: True.
bool CombineConditions(const std::vector<std::string>& aConditions, bool aStrict,
                       const std::function<bool(const std::string&)>& aCheckOne);
