/*
 * Splits condition texts into the variable name, the operator and the value, and folds many
 * condition results into one. Both parsers use SplitEnclosed, first on the square brackets and
 * then on what is left, so the operator is whatever text surrounds the parentheses. Name lookup
 * and reading the shown value belong to the caller, which passes a per-condition check to
 * CombineConditions.
 */
#include "SchemeConditionUnit.h"

#include "ExceptionUnit.h"
#include "QRCMConstantsUnit.h"
#include "SchemeTextUnit.h"

namespace {

// Inside is the bracketed text; Outside is the original text with the brackets and everything
// between them removed.
struct TEnclosed {
    std::string Inside;
    std::string Outside;
};

// The text strictly between the first aOpen and the first aClose, and the text with both and
// all between them removed; a close before the open encloses nothing and removes nothing.
bool SplitEnclosed(const std::string& aText, char aOpen, char aClose, TEnclosed& aResult)
{
    const auto open = aText.find(aOpen);
    const auto close = aText.find(aClose);
    if (open == std::string::npos || close == std::string::npos)
        return false;
    if (close < open) {
        aResult = {std::string(), aText};
        return true;
    }
    // For "[Mode]=(On)" with '[' and ']': Inside "Mode", Outside "=(On)"; splitting that again
    // with '(' and ')' gives Inside "On", Outside "=".
    aResult = {aText.substr(open + 1, close - open - 1), aText.substr(0, open) + aText.substr(close + 1)};
    return true;
}

} // namespace

std::string ConditionVariableName(const std::string& aCondition, const std::string& aOwner)
{
    TEnclosed name;
    if (!SplitEnclosed(aCondition, '[', ']', name))
        throw Exception(SchemeFormat(C_CONDITION_INCORRECT, {aOwner}));
    return name.Inside;
}

TConditionTest ParseConditionTest(const std::string& aCondition, const std::string& aOwner)
{
    TEnclosed name;
    TEnclosed value;
    // The parentheses are looked for only in the text left after the name is removed, so a
    // parenthesis inside the name does not count.
    if (!SplitEnclosed(aCondition, '[', ']', name) || !SplitEnclosed(name.Outside, '(', ')', value))
        throw Exception(SchemeFormat(C_CONDITION_INCORRECT, {aOwner}));
    TConditionTest test;
    test.Value = value.Inside;
    // The match is exact, so " = " with blanks around it is reported as an unknown operator.
    if (value.Outside == "=")
        test.Operator = TConditionOperator::Equal;
    else if (value.Outside == "<>")
        test.Operator = TConditionOperator::NotEqual;
    else
        throw Exception(SchemeFormat(C_CONDITION_OPERATOR_UNKNOWN, {aOwner, value.Outside}));
    return test;
}

bool ConditionHolds(const TConditionTest& aTest, const std::string& aShownValue)
{
    const bool equal = aShownValue == aTest.Value;
    return aTest.Operator == TConditionOperator::Equal ? equal : !equal;
}

bool CombineConditions(const std::vector<std::string>& aConditions, bool aStrict,
                       const std::function<bool(const std::string&)>& aCheckOne)
{
    bool result = true;
    for (const auto& condition : aConditions) {
        // The result is overwritten by each condition, so the last one evaluated decides: strict
        // with true, false, true stops at the second and returns false.
        result = aCheckOne(condition);
        if (result != aStrict)
            return result;
    }
    return result;
}
