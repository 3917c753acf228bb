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
    FFactories[TAnsiStringRecordHelper::LowerCaseASCII(aTypeWord)] = std::move(aFactory);
}

bool TVariableRegistry::Contains(std::string_view aTypeWord) const
{
    return FFactories.find(TAnsiStringRecordHelper::LowerCaseASCII(aTypeWord)) != FFactories.end();
}

std::unique_ptr<TVariable> TVariableRegistry::Create(std::string_view aTypeWord, TCMScheme* aCMScheme) const
{
    const auto found = FFactories.find(TAnsiStringRecordHelper::LowerCaseASCII(aTypeWord));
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
