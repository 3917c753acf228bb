/*
 * Answers a separator's questions about its group by scanning the listed variables on every call;
 * nothing is cached, so results follow the variables' current conditions, visibility and access.
 * The scheme pointer is consulted only for the factory-only rule.
 */
#include "SeparatorUnit.h"

#include "CMSchemeUnit.h"
#include "VariableUnit.h"

#include <algorithm>

bool TSeparator::ContainsVariable(const TVariable* aVariable) const
{
    return std::find(FVariables.begin(), FVariables.end(), aVariable) != FVariables.end();
}

int TSeparator::ContainedVariablesPassedConditionCount() const
{
    return static_cast<int>(
        std::count_if(FVariables.begin(), FVariables.end(), [](const TVariable* v) { return v->CheckCondition(); }));
}

int TSeparator::ContainedVisibleVariablesPassedConditionCount() const
{
    return static_cast<int>(std::count_if(FVariables.begin(), FVariables.end(), [](const TVariable* v) {
        return v->IsVisible() && v->CheckCondition();
    }));
}

std::vector<TVariable*> TSeparator::GetOverlookedRequiredVariables() const
{
    std::vector<TVariable*> result;
    for (TVariable* variable : FVariables) {
        if (variable->CheckCondition() && variable->IsOverlooked())
            result.push_back(variable);
    }
    return result;
}

// Needs at least one variable passing its condition and at least one readable variable; these need
// not be the same variable.
bool TSeparator::IsReadable() const
{
    return ContainedVariablesPassedConditionCount() > 0 &&
           std::any_of(FVariables.begin(), FVariables.end(), [](const TVariable* v) { return v->IsReadable(); });
}

bool TSeparator::IsWritable() const
{
    return std::any_of(FVariables.begin(), FVariables.end(), [](const TVariable* v) { return v->IsWritable(); });
}

bool TSeparator::IsVisible() const
{
    // A null scheme skips the factory-only check; on an empty list any_of gives false, so an empty
    // group is never visible.
    if (FCMScheme != nullptr && FCMScheme->FactoryOnlyRuleInForce() && FFactoryOnly)
        return false;
    return std::any_of(FVariables.begin(), FVariables.end(), [](const TVariable* v) { return v->IsVisible(); });
}

uint32_t TSeparator::GetNameColorForList() const
{
    return ContainedVariablesPassedConditionCount() == 0 ? CSeparatorGreyColor : CSeparatorColor;
}
