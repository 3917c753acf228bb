#pragma once
// TSeparator: a named, collapsible group of a scheme's variables. Each [Separator] section
// opens one; it collects the variables that follow it up to the next separator. The scheme
// owns separators and variables; a separator only lists its variables.
#include <cstdint>
#include <string>
#include <vector>

class TCMScheme;
class TVariable;

inline constexpr const char* CSeparatorDefaultText = "Область конфигурации";
constexpr uint32_t CSeparatorGreyColor = 0xFF969696;
constexpr uint32_t CSeparatorColor = 0xFF000000;

class TSeparator {
public:
    std::string FText = CSeparatorDefaultText;
    bool FExpanded = true;
    bool FFactoryOnly = false;
    std::vector<TVariable*> FVariables;  // not owned, in scheme order
    TCMScheme* FCMScheme = nullptr;      // not owned

    const std::vector<TVariable*>& GetVariables() const { return FVariables; }
    bool ContainsVariable(const TVariable* aVariable) const;
    // Variables of the group whose conditions hold.
    int ContainedVariablesPassedConditionCount() const;
    // Of those, the visible ones: the grid may hide a group for which it is 0.
    int ContainedVisibleVariablesPassedConditionCount() const;
    // Variables whose conditions hold, that are required and left at their default or not
    // correct: the grid refuses to write the group while any exist.
    std::vector<TVariable*> GetOverlookedRequiredVariables() const;
    bool IsReadable() const;
    bool IsWritable() const;
    // Not visible when empty, when none of its variables is, or when it is factory-only in a
    // protected scheme that does not ignore that.
    bool IsVisible() const;
    // Grey when no variable of the group passes its conditions, else black.
    uint32_t GetNameColorForList() const;
};
