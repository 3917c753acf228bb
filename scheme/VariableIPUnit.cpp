/*
 * Converts an IPv4 address between its 32-bit number, its dotted text, the Config section of the
 * value file and four little-endian device bytes. Parse builds the number from the last byte down,
 * so the first device byte becomes the lowest. Pack writes the number back lowest byte first,
 * after the base Pack has run. LoadScheme rejects any size but 4.
 */
#include "VariableIPUnit.h"

#include "IniFilesUnit.h"
#include "PlainMemIniFiles.h"

#include <algorithm>

namespace {

constexpr const char* CConfigSection = "Config";
constexpr uint16_t CAddressSize = 4;

} // namespace

std::string TVariableIP::GetForList(uint32_t aValue)
{
    return std::to_string(aValue >> 24) + "." + std::to_string((aValue >> 16) & 0xFF) + "." +
           std::to_string((aValue >> 8) & 0xFF) + "." + std::to_string(aValue & 0xFF);
}

void TVariableIP::Default()
{
    TVariable::Default();
    FValue = FDefault;
}

std::string TVariableIP::AsString() const
{
    return GetForList(static_cast<uint32_t>(AsInt64()));
}

float TVariableIP::AsSingle() const
{
    return static_cast<float>(FValue);
}

int64_t TVariableIP::AsInt64() const
{
    return FValue;
}

std::string TVariableIP::GetValueForList() const
{
    return GetForList(FValue);
}

std::string TVariableIP::GetDefaultForList() const
{
    return GetForList(FDefault);
}

void TVariableIP::LoadScheme(TPlainMemIniFile& aIni, const std::string& aSection)
{
    TVariable::LoadScheme(aIni, aSection);
    // The cast keeps the low 32 bits, so a Default of -1 becomes 255.255.255.255.
    FDefault = static_cast<uint32_t>(aIni.ReadInt64(aSection, "Default", 0));
    // The size is checked only after the base class has loaded FSize.
    if (FSize != CAddressSize)
        RaiseIncorrectFields();
}

void TVariableIP::SaveValue(TMemIniFile& aIni) const
{
    aIni.WriteInteger(CConfigSection, FName, static_cast<int32_t>(FValue));
}

void TVariableIP::LoadValue(const TMemIniFile& aIni)
{
    FValue = static_cast<uint32_t>(aIni.ReadInt64(CConfigSection, FName, FDefault));
}

void TVariableIP::Parse(std::span<const uint8_t> aData)
{
    FValue = 0;
    // The index runs from min(size, 4) − 1 down to 0, so F0 01 A8 C0 gives 0xC0A801F0. With fewer
    // than 4 bytes the missing high bytes stay 0, and an empty span gives 0.
    for (size_t i = std::min<size_t>(aData.size(), CAddressSize); i-- > 0;)
        FValue = (FValue << 8) | aData[i];
}

void TVariableIP::Pack(std::span<uint8_t> aData)
{
    TVariable::Pack(aData);
    // At most 4 bytes are written, so a shorter span gets only the low bytes.
    for (size_t i = 0; i < std::min<size_t>(aData.size(), CAddressSize); ++i)
        aData[i] = static_cast<uint8_t>(FValue >> (8 * i));
}

void TVariableIP::Assign(const TVariable& aVariable)
{
    TVariable::Assign(aVariable);
    // The value fields are copied only from another TVariableIP, while the base fields are always
    // copied.
    if (const auto* other = dynamic_cast<const TVariableIP*>(&aVariable)) {
        FValue = other->FValue;
        FDefault = other->FDefault;
    }
}

std::unique_ptr<TVariable> TVariableIP::Clone() const
{
    auto copy = std::make_unique<TVariableIP>(nullptr);
    copy->Assign(*this);
    return copy;
}
