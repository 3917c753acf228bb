#include "VariableRegistryUnit.h"

#include "AnsiStringRecordHelperUnit.h"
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
    static const TVariableRegistry registry;
    return registry;
}
