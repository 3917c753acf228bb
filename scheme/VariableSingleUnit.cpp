/*
 * Handles floating-point device values of two kinds. TVariableSingle holds one 4-byte float scaled
 * by K and B coefficients, and TVariableSingleArray holds a fixed count of unscaled floats.
 * Single's Parse keeps the exact bytes it read and the value they gave, so Pack can write those
 * bytes back when the value is bitwise unchanged instead of unscaling it again. Values persist in
 * the Config section as shortest text, with NaN and infinities as words that ReadSingle
 * recognises. Range checks compare values scaled by 10^Decimal and rounded, so they work at the
 * displayed precision.
 */
#include "VariableSingleUnit.h"

#include "AnsiStringRecordHelperUnit.h"
#include "ArrayClassHelperUnit.h"
#include "CMSchemeUnit.h"
#include "DescriptorMembersUnit.h"
#include "ExceptionUnit.h"
#include "IniFilesUnit.h"
#include "PlainMemIniFiles.h"
#include "QRCMConstantsUnit.h"
#include "SchemeNumbersUnit.h"
#include "SchemeTextUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr const char* CConfigSection = "Config";
constexpr size_t CSingleSize = sizeof(float);
constexpr const char* CNaNText = "NaN";
constexpr const char* CElementSeparator = " | ";

bool SameBits(float aLeft, float aRight)
{
    // Compares bits rather than using ==, so a NaN matches itself and 0.0 differs from -0.0.
    return std::memcmp(&aLeft, &aRight, sizeof aLeft) == 0;
}

float ReadSingle(const TCustomIniFile& aIni, const std::string& aSection, const std::string& aIdent, float aDefault)
{
    const std::string text = aIni.ReadString(aSection, aIdent, "");
    // The words SaveValue writes for the values without digits.
    if (text == CNaNText)
        return std::numeric_limits<float>::quiet_NaN();
    if (text == ShortestSingleText(std::numeric_limits<float>::infinity()))
        return std::numeric_limits<float>::infinity();
    if (text == ShortestSingleText(-std::numeric_limits<float>::infinity()))
        return -std::numeric_limits<float>::infinity();
    double value = 0;
    // Missing or unreadable text gives the default.
    if (!TryTextToDouble(text, value))
        return aDefault;
    return NarrowToSingle(value);
}

float SchemeSingle(const TPlainMemIniFile& aIni, const std::string& aSection, const std::string& aIdent,
                   float aDefault)
{
    // Scheme keys are read through ReadFloat and then narrowed to a single.
    return NarrowToSingle(aIni.ReadFloat(aSection, aIdent, aDefault));
}

} // namespace

// ---- TVariableSingle ----------------------------------------------------------------------------

TVariableSingle::TVariableSingle(TCMScheme* aCMScheme) : TVariableNumber(aCMScheme) {}

float TVariableSingle::AsSingle() const
{
    return FValue;
}

int64_t TVariableSingle::AsInt64() const
{
    return RoundToInt64(FValue);
}

std::string TVariableSingle::GetForList(float aValue) const
{
    return FixedNumberText(aValue, FDecimal);
}

std::string TVariableSingle::AsString() const
{
    return GetForList(FValue);
}

std::string TVariableSingle::GetValueForList() const
{
    return GetForList(FValue);
}

std::string TVariableSingle::GetDefaultForList() const
{
    return GetForList(FDefault);
}

int64_t TVariableSingle::Scaled(float aValue) const
{
    // Decimal 2 gives a scale of 100, so 12.34 compares as 1234.
    const float scale = std::pow(10.0f, static_cast<float>(FDecimal));
    return RoundToInt64(static_cast<long double>(aValue) * scale);
}

bool TVariableSingle::IsCorrect() const
{
    // NaN is never correct.
    if (std::isnan(FValue))
        return false;
    // Allowed values must match exactly, not after scaling.
    if (!FAllowedValues.empty() && TArrayClassHelper::IndexOf(FValue, FAllowedValues) < 0)
        return false;
    // A MinValue of 0 means no lower bound, and likewise a MaxValue of 0 means no upper bound.
    if (FMinValue != 0 && Scaled(FValue) < Scaled(FMinValue))
        return false;
    if (FMaxValue != 0 && Scaled(FValue) > Scaled(FMaxValue))
        return false;
    return true;
}

void TVariableSingle::Default()
{
    TVariable::Default();
    if (!FRandomDefault) {
        FValue = FDefault;
        return;
    }
    // Min 1.5 and max 2.5 with Decimal 1 draw from 15 to 25, and a draw of 20 gives 2.0. Without a
    // scheme there is no generator, so the value is the minimum.
    const float scale = std::pow(10.0f, static_cast<float>(FDecimal));
    const int32_t low = RoundToInt32(static_cast<long double>(FMinValue) * scale);
    const int32_t high = RoundToInt32(static_cast<long double>(FMaxValue) * scale);
    const int32_t drawn = FCMScheme != nullptr ? RandomBetween(FCMScheme->FRandom, low, high) : low;
    FValue = NarrowToSingle(static_cast<long double>(drawn) / scale);
}

void TVariableSingle::LoadScheme(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection)
{
    TVariableNumber::LoadScheme(aPlainMemIniFile, aSection);
    auto& ini = aPlainMemIniFile;
    FMinValue = SchemeSingle(ini, aSection, "MinValue", 0);
    FMaxValue = SchemeSingle(ini, aSection, "MaxValue", 0);
    // Falls back to MinValue when Default is missing.
    FDefault = SchemeSingle(ini, aSection, "Default", FMinValue);
    FRandomDefault = TAnsiStringRecordHelper::LowerCaseASCII(ini.ReadString(aSection, "Default", "")) == "random";
    FDecimal = static_cast<uint8_t>(ini.ReadInteger(aSection, "Decimal", 0));
    LoadCoefficients(ini, aSection);
    FAllowedValues.clear();
    for (const auto& text : ini.ConsumeValues(aSection, "AllowedValue")) {
        double value = 0;
        TryTextToDouble(text, value);
        FAllowedValues.push_back(NarrowToSingle(value));
    }
    CheckFields();
}

void TVariableSingle::CheckFields() const
{
    // Only an informational variable may have a size other than 4 bytes.
    if (!FInformational && FSize != CSingleSize)
        RaiseIncorrectFields();
    CheckCoefficients();
}

void TVariableSingle::CheckSize(std::span<const uint8_t> aData) const
{
    // Unlike the list type, the buffer must be exactly 4 bytes.
    if (FSize != CSingleSize || aData.size() != CSingleSize)
        throw Exception(SchemeFormat(C_INCORRECT_SIZE_PARAMETER, {FName}));
}

void TVariableSingle::SaveValue(TMemIniFile& aMemIniFile) const
{
    aMemIniFile.WriteString(CConfigSection, FName, ShortestSingleText(FValue));
}

void TVariableSingle::LoadValue(const TMemIniFile& aMemIniFile)
{
    FValue = ReadSingle(aMemIniFile, CConfigSection, FName, FDefault);
}

void TVariableSingle::Parse(std::span<const uint8_t> aData)
{
    CheckSize(aData);
    float raw = 0;
    // memcpy reads the float in native byte order without pointer casts.
    std::memcpy(&raw, aData.data(), CSingleSize);
    FValue = NarrowToSingle(ScaleRawValue(raw, FKCoefficient, FBCoefficient));
    std::copy(aData.begin(), aData.end(), FParsedBytes.begin());
    FParsedValue = FValue;
    FHasParsed = true;
}

void TVariableSingle::Pack(std::span<uint8_t> aData)
{
    TVariable::Pack(aData);
    CheckSize(aData);
    // When the value is unchanged, the read bytes go back as they were, since unscaling the scaled
    // value may not give the same bits.
    if (FHasParsed && SameBits(FValue, FParsedValue)) {
        std::copy(FParsedBytes.begin(), FParsedBytes.end(), aData.begin());
        return;
    }
    // NaN is written as it is and does not go through the coefficients.
    const float raw = std::isnan(FValue) ? FValue : NarrowToSingle(UnscaleValue(FValue, FKCoefficient, FBCoefficient));
    std::memcpy(aData.data(), &raw, CSingleSize);
}

// ---- Descriptor ---------------------------------------------------------------------------------

void TVariableSingle::PackDescriptorJSON_Default(nlohmann::ordered_json& aJSONObject) const
{
    // Only an informational variable publishes its current value.
    if (FInformational)
        aJSONObject["value"] = SingleJSON(AsSingle());
}

void TVariableSingle::ParseDescriptorJSON_Default(const nlohmann::ordered_json& aJSONObject)
{
    // A missing "value" keeps the current default.
    FDefault = DescriptorSingle(aJSONObject, "value", IncorrectFieldsText()).value_or(FDefault);
}

void TVariableSingle::PackDescriptorJSON_Format(nlohmann::ordered_json& aJSONObject) const
{
    nlohmann::ordered_json format = nlohmann::ordered_json::object();
    format["type"] = "F32";
    PackDescriptorCoefficients(format);
    if (!FAllowedValues.empty()) {
        nlohmann::ordered_json values = nlohmann::ordered_json::array();
        for (const float value : FAllowedValues)
            values.push_back(SingleJSON(value));
        format["values"] = std::move(values);
    }
    aJSONObject["format"] = std::move(format);
}

void TVariableSingle::ParseDescriptorJSON_Format(const nlohmann::ordered_json& aJSONObject)
{
    const std::string error = IncorrectFieldsText();
    // Any other type leaves the size, coefficients and allowed values as they were.
    if (DescriptorString(aJSONObject, "type", error) != "F32")
        return;
    FSize = CSingleSize;
    ParseDescriptorCoefficients(aJSONObject);
    // The allowed values are replaced only when the array is present.
    if (const auto* members = DescriptorArray(aJSONObject, "values", error)) {
        std::vector<float> values;
        for (const auto& element : *members)
            values.push_back(DescriptorSingleValue(element, error));
        FAllowedValues = std::move(values);
    }
}

void TVariableSingle::PackDescriptorJSON(nlohmann::ordered_json& aJSONObject) const
{
    TVariable::PackDescriptorJSON(aJSONObject);
    if (FDecimal != 0)
        aJSONObject["decimal"] = FDecimal;
    // Both bounds must be nonzero for either one to be written.
    if (FMinValue != 0 && FMaxValue != 0) {
        aJSONObject["min"] = SingleJSON(FMinValue);
        aJSONObject["max"] = SingleJSON(FMaxValue);
    }
}

void TVariableSingle::ParseDescriptorJSONMembers(const nlohmann::ordered_json& aJSONObject)
{
    TVariableNumber::ParseDescriptorJSONMembers(aJSONObject);
    const std::string error = IncorrectFieldsText();
    // Decimal is limited to 0 through 255, to fit the uint8_t.
    FDecimal = static_cast<uint8_t>(DescriptorInteger(aJSONObject, "decimal", error, 0, 255).value_or(FDecimal));
    FMinValue = DescriptorSingle(aJSONObject, "min", error).value_or(FMinValue);
    FMaxValue = DescriptorSingle(aJSONObject, "max", error).value_or(FMaxValue);
    CheckFields();
}

void TVariableSingle::Assign(const TVariable& aVariable)
{
    TVariableNumber::Assign(aVariable);
    const auto* source = dynamic_cast<const TVariableSingle*>(&aVariable);
    // Nothing is copied from another kind of variable or onto itself.
    if (source == nullptr || source == this)
        return;
    FValue = source->FValue;
    FDefault = source->FDefault;
    FRandomDefault = source->FRandomDefault;
    FMinValue = source->FMinValue;
    FMaxValue = source->FMaxValue;
    FDecimal = source->FDecimal;
    FAllowedValues = source->FAllowedValues;
    FParsedBytes = source->FParsedBytes;
    FParsedValue = source->FParsedValue;
    FHasParsed = source->FHasParsed;
}

std::unique_ptr<TVariable> TVariableSingle::Clone() const
{
    auto copy = std::make_unique<TVariableSingle>(nullptr);
    copy->Assign(*this);
    return copy;
}

// ---- TVariableSingleArray -----------------------------------------------------------------------

TVariableSingleArray::TVariableSingleArray(TCMScheme* aCMScheme) : TVariable(aCMScheme) {}

bool TVariableSingleArray::IsCorrect() const
{
    return std::none_of(FValues.begin(), FValues.end(), [](float aValue) { return std::isnan(aValue); });
}

void TVariableSingleArray::Default()
{
    TVariable::Default();
    FValues = FDefaults;
}

float TVariableSingleArray::AsSingle() const
{
    // A single number exists only for a one-element array. Any other count gives NaN.
    return FValues.size() == 1 ? FValues[0] : std::numeric_limits<float>::quiet_NaN();
}

int64_t TVariableSingleArray::AsInt64() const
{
    return RoundToInt64(AsSingle());
}

std::string TVariableSingleArray::GetForList(const std::vector<float>& aValues) const
{
    std::string text;
    for (size_t i = 0; i < aValues.size(); ++i) {
        // Elements are joined with " | ", each formatted to Decimal places.
        if (i != 0)
            text += CElementSeparator;
        text += FixedNumberText(aValues[i], FDecimal);
    }
    return text;
}

std::string TVariableSingleArray::AsString() const
{
    return GetForList(FValues);
}

std::string TVariableSingleArray::GetValueForList() const
{
    return GetForList(FValues);
}

std::string TVariableSingleArray::GetDefaultForList() const
{
    return GetForList(FDefaults);
}

void TVariableSingleArray::LoadScheme(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection)
{
    TVariable::LoadScheme(aPlainMemIniFile, aSection);
    auto& ini = aPlainMemIniFile;
    // The size must be a positive multiple of 4: 12 bytes hold 3 elements.
    if (FSize == 0 || FSize % CSingleSize != 0)
        RaiseIncorrectFields();
    const size_t count = FSize / CSingleSize;
    FValues.assign(count, 0);
    FDefaults.assign(count, 0);
    size_t index = 0;
    // Reads Default0, Default1 and so on until the first missing key. A key past the element count
    // raises here.
    for (; ini.ValueExists(aSection, "Default" + std::to_string(index)); ++index) {
        if (index >= count)
            RaiseIncorrectFields();
        FDefaults[index] = SchemeSingle(ini, aSection, "Default" + std::to_string(index), 0);
    }
    FDecimal = static_cast<uint8_t>(ini.ReadInteger(aSection, "Decimal", 0));
    // Too few defaults also raise, so every element needs its own default.
    if (index != count)
        RaiseIncorrectFields();
}

void TVariableSingleArray::SaveValue(TMemIniFile& aMemIniFile) const
{
    for (size_t i = 0; i < FValues.size(); ++i)
        aMemIniFile.WriteString(CConfigSection, FName + std::to_string(i), ShortestSingleText(FValues[i]));
}

void TVariableSingleArray::LoadValue(const TMemIniFile& aMemIniFile)
{
    for (size_t i = 0; i < FValues.size(); ++i) {
        const float fallback = i < FDefaults.size() ? FDefaults[i] : 0.0f;
        FValues[i] = ReadSingle(aMemIniFile, CConfigSection, FName + std::to_string(i), fallback);
    }
}

void TVariableSingleArray::Parse(std::span<const uint8_t> aData)
{
    // Copies whole floats only, in native order and without coefficients. Elements beyond the data
    // keep their old values.
    const size_t count = std::min(FValues.size(), aData.size() / CSingleSize);
    if (count != 0)
        std::memcpy(FValues.data(), aData.data(), count * CSingleSize);
}

void TVariableSingleArray::Pack(std::span<uint8_t> aData)
{
    TVariable::Pack(aData);
    // Zero-filled first, so bytes past the last whole element come out as 0.
    std::fill(aData.begin(), aData.end(), 0);
    const size_t count = std::min(FValues.size(), aData.size() / CSingleSize);
    if (count != 0)
        std::memcpy(aData.data(), FValues.data(), count * CSingleSize);
}

void TVariableSingleArray::Assign(const TVariable& aVariable)
{
    TVariable::Assign(aVariable);
    const auto* source = dynamic_cast<const TVariableSingleArray*>(&aVariable);
    if (source == nullptr || source == this)
        return;
    FValues = source->FValues;
    FDefaults = source->FDefaults;
    FDecimal = source->FDecimal;
}

std::unique_ptr<TVariable> TVariableSingleArray::Clone() const
{
    auto copy = std::make_unique<TVariableSingleArray>(nullptr);
    copy->Assign(*this);
    return copy;
}

bool TVariableSingle::SetSingleElement(size_t aIndex, float aValue)
{
    // A single value has only element 0.
    if (aIndex != 0)
        return false;
    FValue = aValue;
    return true;
}

bool TVariableSingleArray::SetSingleElement(size_t aIndex, float aValue)
{
    // An index past the end is refused, and the array does not grow.
    if (aIndex >= FValues.size())
        return false;
    FValues[aIndex] = aValue;
    return true;
}
