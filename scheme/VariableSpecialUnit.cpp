/*
 * Gives the data-less "special" variable its float value, its scheme loading with the
 * procedure-key check, and its copying.
 */
#include "VariableSpecialUnit.h"

#include "PlainMemIniFiles.h"

#include <limits>

// A special row holds no number, so its float is always NaN.
float TVariableSpecial::AsSingle() const
{
    return std::numeric_limits<float>::quiet_NaN();
}

void TVariableSpecial::LoadScheme(TPlainMemIniFile& aIni, const std::string& aSection)
{
    TVariable::LoadScheme(aIni, aSection);
    FCommandByte = static_cast<uint8_t>(aIni.ReadInteger(aSection, "CommandByte", 0));
    // Neither procedure key means the scheme fails to load; the base load has already skipped the
    // layout checks for special types.
    if (FOnClick.empty() && FOnWrite.empty())
        RaiseIncorrectFields();
}

void TVariableSpecial::Assign(const TVariable& aVariable)
{
    TVariable::Assign(aVariable);
    if (const auto* other = dynamic_cast<const TVariableSpecial*>(&aVariable))
        FCommandByte = other->FCommandByte;
}

std::unique_ptr<TVariable> TVariableSpecial::Clone() const
{
    auto copy = std::make_unique<TVariableSpecial>(nullptr);
    copy->Assign(*this);
    return copy;
}
