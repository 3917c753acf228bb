/*
 * Builds new variables from a scheme's Type word through a map of lower-cased words to factories,
 * which StandardVariableRegistry fills once on first call and then shares. A separate constant
 * table gives each known word its class name and, for the numeric kinds, a base class name, so
 * messages and kind checks can run without creating a variable. Every lookup lower-cases the word
 * first, so "List" and "list" are the same entry.
 */
#include "VariableRegistryUnit.h"

#include "AnsiStringRecordHelperUnit.h"
#include "VariableBlobUnit.h"
#include "VariableDateTimeUnit.h"
#include "VariableIPUnit.h"
#include "VariableIntegerUnit.h"
#include "VariableListUnit.h"
#include "VariableSingleUnit.h"
#include "VariableSpecialUnit.h"
#include "VariableStringUnit.h"
#include "VariableUnit.h"

void TVariableRegistry::Register(std::string_view aTypeWord, TVariableFactory aFactory)
{
    // A later registration of the same word replaces the earlier one.
    FFactories[TAnsiStringRecordHelper::LowerCaseASCII(aTypeWord)] = std::move(aFactory);
}

bool TVariableRegistry::Contains(std::string_view aTypeWord) const
{
    return FFactories.find(TAnsiStringRecordHelper::LowerCaseASCII(aTypeWord)) != FFactories.end();
}

std::unique_ptr<TVariable> TVariableRegistry::Create(std::string_view aTypeWord, TCMScheme* aCMScheme) const
{
    const auto found = FFactories.find(TAnsiStringRecordHelper::LowerCaseASCII(aTypeWord));
    // An unknown word gives null rather than an exception.
    if (found == FFactories.end())
        return nullptr;
    return found->second(aCMScheme);
}

const TVariableRegistry& StandardVariableRegistry()
{
    // The variable types register here as they are added.
    static const TVariableRegistry registry = [] {
        TVariableRegistry types;
        types.Register("string", [](TCMScheme* aCMScheme) { return std::make_unique<TVariableString>(aCMScheme); });
        types.Register("integer", [](TCMScheme* aCMScheme) { return std::make_unique<TVariableInteger>(aCMScheme); });
        types.Register("float", [](TCMScheme* aCMScheme) { return std::make_unique<TVariableSingle>(aCMScheme); });
        types.Register("floatarray",
                       [](TCMScheme* aCMScheme) { return std::make_unique<TVariableSingleArray>(aCMScheme); });
        types.Register("list", [](TCMScheme* aCMScheme) { return std::make_unique<TVariableList>(aCMScheme); });
        types.Register("datetime",
                       [](TCMScheme* aCMScheme) { return std::make_unique<TVariableDateTime>(aCMScheme); });
        types.Register("blob", [](TCMScheme* aCMScheme) { return std::make_unique<TVariableBlob>(aCMScheme); });
        types.Register("ip", [](TCMScheme* aCMScheme) { return std::make_unique<TVariableIP>(aCMScheme); });
        types.Register("special", [](TCMScheme* aCMScheme) { return std::make_unique<TVariableSpecial>(aCMScheme); });
        return types;
    }();
    return registry;
}

namespace {

struct TVariableClass {
    std::string_view TypeWord;
    std::string_view ClassName;
    std::string_view BaseName;  // empty: TVariable itself
};

// Only "integer" and "float" name a base, TVariableNumber. The others derive from TVariable
// directly.
constexpr TVariableClass CVariableClasses[] = {
    {"string", "TVariableString", ""},
    {"integer", CVariableIntegerClassName, CVariableNumberClassName},
    {"float", "TVariableSingle", CVariableNumberClassName},
    {"floatarray", "TVariableSingleArray", ""},
    {"list", CVariableListClassName, ""},
    {"datetime", CVariableDateTimeClassName, ""},
    {"blob", "TVariableBlob", ""},
    {"ip", "TVariableIP", ""},
    {"special", "TVariableSpecial", ""},
};

const TVariableClass* FindVariableClass(std::string_view aTypeWord)
{
    const std::string word = TAnsiStringRecordHelper::LowerCaseASCII(aTypeWord);
    for (const auto& variableClass : CVariableClasses) {
        // A linear scan over a short table, comparing against the lower-cased word.
        if (variableClass.TypeWord == word)
            return &variableClass;
    }
    return nullptr;
}

} // namespace

std::string VariableClassName(std::string_view aTypeWord)
{
    const TVariableClass* variableClass = FindVariableClass(aTypeWord);
    // An unknown word comes back with its letter case as given.
    return std::string(variableClass ? variableClass->ClassName : aTypeWord);
}

bool IsVariableClassOf(std::string_view aTypeWord, std::string_view aClassName)
{
    // Every word, known or not, counts as a TVariable.
    if (aClassName == CVariableClassName)
        return true;
    const TVariableClass* variableClass = FindVariableClass(aTypeWord);
    if (variableClass == nullptr)
        return false;
    // Checks one level only: the word's own class or its listed base.
    return variableClass->ClassName == aClassName || variableClass->BaseName == aClassName;
}
