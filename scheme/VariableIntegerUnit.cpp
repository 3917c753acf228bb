/*
 * Implements the linear scaling shared by number variables, and the integer variable that keeps a
 * scaled whole number or bit field in device bytes. Values arrive from the scheme ini
 * (LoadScheme), the Config section of the value file, device bytes (Parse) or a descriptor's JSON,
 * and every one ends in FRawValue. AsInt64 and AsSingle scale that raw value back with K and B.
 * LoadScheme and ParseDescriptorJSONMembers both end in CheckFields, so size, bit range and
 * coefficients are checked once all keys are in. Pack throws for a raw value that RawValueFits
 * rejects rather than cutting it.
 */
#include "VariableIntegerUnit.h"

#include "AnsiStringRecordHelperUnit.h"
#include "ArrayClassHelperUnit.h"
#include "BitOperationsUnit.h"
#include "BytesRecordHelperUnit.h"
#include "CMSchemeUnit.h"
#include "DescriptorMembersUnit.h"
#include "ExceptionUnit.h"
#include "IniFilesUnit.h"
#include "PlainMemIniFiles.h"
#include "QRCMConstantsUnit.h"
#include "SchemeNumbersUnit.h"
#include "SchemeTextUnit.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr const char* CConfigSection = "Config";
constexpr const char* CUpdateNetAddress = "updatersnetaddr";
constexpr const char* CUpdateSpeed = "updatersspeed";
constexpr uint16_t CAnyCOMAddress = 0xFFFF;
// The largest bit number an int8_t bit index can hold, 127.
constexpr int CMaxBitNumber = std::numeric_limits<int8_t>::max();

bool IsWholeNumberSize(uint16_t aSize)
{
    // An 8-byte size is not accepted.
    return aSize == 1 || aSize == 2 || aSize == 4;
}

} // namespace

// ---- TVariableNumber --------------------------------------------------------------------------

TVariableNumber::TVariableNumber(TCMScheme* aCMScheme) : TVariable(aCMScheme) {}

void TVariableNumber::Assign(const TVariable& aVariable)
{
    TVariable::Assign(aVariable);
    // The coefficients are copied only from another number variable.
    if (const auto* source = dynamic_cast<const TVariableNumber*>(&aVariable)) {
        FBCoefficient = source->FBCoefficient;
        FKCoefficient = source->FKCoefficient;
    }
}

void TVariableNumber::LoadCoefficients(const TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection)
{
    // B defaults to 0 and K to 1, so a section without them leaves the value unscaled; both are
    // narrowed to float.
    FBCoefficient = NarrowToSingle(aPlainMemIniFile.ReadFloat(aSection, "BCoefficient", 0));
    FKCoefficient = NarrowToSingle(aPlainMemIniFile.ReadFloat(aSection, "KCoefficient", 1));
}

void TVariableNumber::CheckCoefficients() const
{
    if (FKCoefficient == 0 || !std::isfinite(FKCoefficient) || !std::isfinite(FBCoefficient))
        RaiseIncorrectFields();
}

void TVariableNumber::ParseDescriptorCoefficients(const nlohmann::ordered_json& aFormat)
{
    const std::string error = IncorrectFieldsText();
    // value_or keeps the current coefficient when no value comes back for the member.
    FKCoefficient = DescriptorSingle(aFormat, "kCoeff", error).value_or(FKCoefficient);
    FBCoefficient = DescriptorSingle(aFormat, "bCoeff", error).value_or(FBCoefficient);
}

void TVariableNumber::PackDescriptorCoefficients(nlohmann::ordered_json& aFormat) const
{
    // K 1 and B 0 are left out, so an unscaled field writes no coefficient members.
    if (FKCoefficient != 1)
        aFormat["kCoeff"] = SingleJSON(FKCoefficient);
    if (FBCoefficient != 0)
        aFormat["bCoeff"] = SingleJSON(FBCoefficient);
}

nlohmann::ordered_json TVariableNumber::SingleJSON(float aValue)
{
    // Whole numbers go out without ".0"; below 2^53 they convert to a 64-bit integer exactly.
    constexpr float CExactWholeLimit = 0x1p53f;
    // For example 2.0f goes out as the integer 2, while 0.5f takes the shortest-decimal path.
    if (std::isfinite(aValue) && aValue == std::trunc(aValue) && std::fabs(aValue) < CExactWholeLimit)
        return static_cast<int64_t>(aValue);
    return SingleAsShortestDouble(aValue);
}

// ---- TVariableInteger ---------------------------------------------------------------------------

TVariableInteger::TVariableInteger(TCMScheme* aCMScheme) : TVariableNumber(aCMScheme) {}

bool TVariableInteger::ReadBeforeWriteRequired() const
{
    // Either bit key counts, so "FirstBit" alone, which makes no bit field, still makes the write
    // read the device first.
    return FFirstBit != -1 || FLastBit != -1;
}

int64_t TVariableInteger::AsInt64() const
{
    // With K 0.1 and B 5, raw 120 scales to about 17.0 and rounds to 17.
    return RoundToInt64(ScaleRawValue(FRawValue, FKCoefficient, FBCoefficient));
}

float TVariableInteger::AsSingle() const
{
    return NarrowToSingle(ScaleRawValue(FRawValue, FKCoefficient, FBCoefficient));
}

void TVariableInteger::ConvertToRawValue(int64_t aValue)
{
    // This is the reverse of AsInt64: 17 with K 0.1 and B 5 unscales to 120.
    FRawValue = RoundToInt64(UnscaleValue(aValue, FKCoefficient, FBCoefficient));
}

std::string TVariableInteger::GetForList(int64_t aValue) const
{
    if (FHexadecimal) {
        // The low 32 bits, at least FSize × 2 digits: a negative number shows 8.
        char digits[16];
        // A 16-byte buffer is enough for at most 8 hex digits. FSize 2 and value 255 give "FF",
        // padded to "0x00FF". A value of -1 gives "FFFFFFFF", which is already wider than 4
        // digits, so it is not padded.
        std::snprintf(digits, sizeof digits, "%X", static_cast<uint32_t>(aValue));
        const size_t width = size_t(FSize) * 2;
        const size_t length = std::strlen(digits);
        return "0x" + std::string(width > length ? width - length : 0, '0') + digits;
    }
    if (FBinary) {
        uint8_t bytes[sizeof(int64_t)];
        // The bytes are capped at 8 and taken lowest first. Hexadecimal wins when both flags are
        // set.
        const size_t count = std::min<size_t>(FSize, sizeof bytes);
        for (size_t i = 0; i < count; ++i)
            bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(aValue) >> (8 * i));
        return TBytesRecordHelper::ToBinString(std::span<const uint8_t>(bytes, count), "", " ");
    }
    return std::to_string(aValue);
}

std::string TVariableInteger::AsString() const
{
    return GetForList(AsInt64());
}

std::string TVariableInteger::GetValueForList() const
{
    return GetForList(AsInt64());
}

std::string TVariableInteger::GetDefaultForList() const
{
    // FDefault is already an engineering value, so it is shown unscaled.
    return GetForList(FDefault);
}

int64_t TVariableInteger::GetMaxValue() const
{
    int64_t result = std::numeric_limits<int64_t>::max();
    // Both bit keys are needed here. For example bits 4..7 have width 4, which caps the value at
    // 15. Widths of 63 or more leave the int64 maximum.
    if (FFirstBit != -1 && FLastBit != -1) {
        const int width = FLastBit - FFirstBit + 1;
        if (width >= 1 && width < 63)
            result = (int64_t(1) << width) - 1;
    }
    // A MaxValue of 0 means no limit, so it can only lower the cap.
    if (FMaxValue != 0)
        result = std::min(result, FMaxValue);
    return result;
}

bool TVariableInteger::RawValueFits() const
{
    if (IsBitField()) {
        const int width = FLastBit - FFirstBit + 1;
        // The raw value must be non-negative and the width at most 32: a width of 3 admits 0..7.
        return width >= 1 && width <= 32 && FRawValue >= 0 && FRawValue <= (int64_t(1) << width) - 1;
    }
    if (!IsWholeNumberSize(FSize))
        return false;
    const int bits = FSize * 8;
    // Either reading of the bytes: a signed byte takes -128..255.
    return FRawValue >= -(int64_t(1) << (bits - 1)) && FRawValue <= (int64_t(1) << bits) - 1;
}

bool TVariableInteger::IsCorrect() const
{
    const int64_t value = AsInt64();
    // The engineering value, not the raw one, is checked against the allowed list and the limits.
    // A limit of exactly 0 cannot be expressed, because 0 means no limit.
    if (!FAllowedValues.empty() && TArrayClassHelper::IndexOf(value, FAllowedValues) < 0)
        return false;
    if (FMinValue != 0 && value < FMinValue)
        return false;
    if (FMaxValue != 0 && value > FMaxValue)
        return false;
    // An informational value is never written, so it skips the fit check.
    return FInformational || RawValueFits();
}

void TVariableInteger::Default()
{
    TVariable::Default();
    if (!FRandomDefault) {
        ConvertToRawValue(FDefault);
        return;
    }
    // The random range takes the limits truncated to 32 bits.
    const auto low = static_cast<int32_t>(FMinValue);
    const auto high = static_cast<int32_t>(FMaxValue);
    // A variable without a scheme, such as a fresh Clone, takes the low limit instead of a random
    // value.
    ConvertToRawValue(FCMScheme != nullptr ? RandomBetween(FCMScheme->FRandom, low, high) : low);
}

bool TVariableInteger::AfterWrite(TExchangeInterface& aExchangeInterface, TLogStrings*)
{
    // Only a COM link is updated. The keyword match ignores case.
    if (aExchangeInterface.FInterface != CExchangeInterfaceCOM)
        return true;
    const std::string keyword = TAnsiStringRecordHelper::LowerCaseASCII(FAfterWrite);
    // A link address of 0xFFFF is left as it is.
    if (keyword == CUpdateNetAddress && aExchangeInterface.FCOMAddress != CAnyCOMAddress)
        aExchangeInterface.FCOMAddress = static_cast<uint16_t>(AsInt64());
    if (keyword == CUpdateSpeed)
        aExchangeInterface.FCOMSpeed = static_cast<decltype(aExchangeInterface.FCOMSpeed)>(AsInt64());
    return true;
}

void TVariableInteger::LoadScheme(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection)
{
    TVariableNumber::LoadScheme(aPlainMemIniFile, aSection);
    auto& ini = aPlainMemIniFile;
    FMinValue = ini.ReadInt64(aSection, "MinValue", 0);
    FMaxValue = ini.ReadInt64(aSection, "MaxValue", 0);
    FDefault = ini.ReadInt64(aSection, "Default", FMinValue);
    // A "random" Default sets FRandomDefault, and Default then ignores the number read alongside
    // it.
    FRandomDefault = TAnsiStringRecordHelper::LowerCaseASCII(ini.ReadString(aSection, "Default", "")) == "random";
    FHexadecimal = ini.ReadBool(aSection, "Hexadecimal", false);
    FBinary = ini.ReadBool(aSection, "Binary", false);
    // Unlike the field's own initializer, a scheme without the key is signed.
    FSigned = ini.ReadBool(aSection, "Signed", true);
    const int32_t firstBit = ini.ReadInteger(aSection, "FirstBit", -1);
    const int32_t lastBit = ini.ReadInteger(aSection, "LastBit", -1);
    LoadCoefficients(ini, aSection);
    FAllowedValues.clear();
    for (const auto& text : ini.ConsumeValues(aSection, "AllowedValue")) {
        int64_t value = 0;
        TCustomIniFile::TryStrToInt64(text, value);
        FAllowedValues.push_back(value);
    }
    // A field is checked before its bits are narrowed; "FirstBit" alone only makes the write
    // read first.
    if (lastBit != -1)
        CheckBitFieldKeys(firstBit, lastBit);
    // Both keys are narrowed to int8_t only after CheckBitFieldKeys has checked them, when
    // "LastBit" is given.
    FFirstBit = static_cast<int8_t>(firstBit);
    FLastBit = static_cast<int8_t>(lastBit);
    CheckFields();
}

void TVariableInteger::CheckFields() const
{
    // An informational variable may have any size, since it is never packed as bytes.
    if (!FInformational && !IsWholeNumberSize(FSize))
        RaiseIncorrectFields();
    if (IsBitField())
        CheckBitFieldKeys(FFirstBit, FLastBit);
    CheckCoefficients();
}

void TVariableInteger::RaiseIncorrectSize() const
{
    throw Exception(SchemeFormat(C_INCORRECT_SIZE_PARAMETER, {FName}));
}

void TVariableInteger::SaveValue(TMemIniFile& aMemIniFile) const
{
    // The engineering value is stored. LoadValue unscales it back, and a missing key gives
    // FDefault.
    aMemIniFile.WriteInt64(CConfigSection, FName, AsInt64());
}

void TVariableInteger::LoadValue(const TMemIniFile& aMemIniFile)
{
    ConvertToRawValue(aMemIniFile.ReadInt64(CConfigSection, FName, FDefault));
}

void TVariableInteger::Parse(std::span<const uint8_t> aData)
{
    if (IsBitField()) {
        // A bit field ignores FSize and FSigned.
        FRawValue = GetBitField(aData, static_cast<uint16_t>(FFirstBit), static_cast<uint16_t>(FLastBit));
        return;
    }
    if (!IsWholeNumberSize(FSize) || aData.size() < FSize)
        RaiseIncorrectSize();
    uint64_t bits = 0;
    for (size_t i = 0; i < FSize; ++i)
        bits |= uint64_t(aData[i]) << (8 * i);
    const int width = FSize * 8;
    // Sign extension: with one byte of 0xFF, signed gives -1 and unsigned gives 255.
    if (FSigned && width < 64 && (bits >> (width - 1)) != 0)
        bits |= ~uint64_t(0) << width;
    FRawValue = static_cast<int64_t>(bits);
}

void TVariableInteger::Pack(std::span<uint8_t> aData)
{
    TVariable::Pack(aData);
    if (!IsBitField() && (!IsWholeNumberSize(FSize) || aData.size() < FSize))
        RaiseIncorrectSize();
    // The size is checked before the fit, so a bad size reports C_INCORRECT_SIZE_PARAMETER first.
    if (!RawValueFits())
        throw Exception(SchemeFormat(C_VARIABLE_VALUE_NOT_WRITABLE, {FName}));
    if (IsBitField()) {
        // RawValueFits has guaranteed a non-negative value of at most 32 bits, so the cast loses
        // nothing.
        SetBitField(aData, static_cast<uint16_t>(FFirstBit), static_cast<uint16_t>(FLastBit),
                    static_cast<uint32_t>(FRawValue));
        return;
    }
    for (size_t i = 0; i < FSize; ++i)
        aData[i] = static_cast<uint8_t>(static_cast<uint64_t>(FRawValue) >> (8 * i));
}

// ---- Descriptor ---------------------------------------------------------------------------------

void TVariableInteger::PackDescriptorJSON_Default(nlohmann::ordered_json& aJSONObject) const
{
    // The current value, not FDefault, is written, and only for an informational variable.
    if (FInformational)
        aJSONObject["value"] = AsInt64();
}

void TVariableInteger::ParseDescriptorJSON_Default(const nlohmann::ordered_json& aJSONObject)
{
    const auto value = DescriptorInteger(aJSONObject, "value", IncorrectFieldsText());
    if (!value)
        return;
    // A present "value" makes the variable informational, with that value as its default.
    FDefault = *value;
    FInformational = true;
}

void TVariableInteger::PackDescriptorJSON_Format(nlohmann::ordered_json& aJSONObject) const
{
    if (!IsWholeNumberSize(FSize))
        RaiseIncorrectSize();
    nlohmann::ordered_json format = nlohmann::ordered_json::object();
    // For example signed 2 bytes give "S16".
    format["type"] = std::string(FSigned ? "S" : "U") + std::to_string(FSize * 8);
    PackDescriptorCoefficients(format);
    if (FFirstBit != -1) {
        format["bit"] = FFirstBit;
        // "size" is written only for fields wider than one bit.
        if (FLastBit > FFirstBit)
            format["size"] = FLastBit - FFirstBit + 1;
    }
    if (!FAllowedValues.empty())
        format["values"] = FAllowedValues;
    aJSONObject["format"] = std::move(format);
}

void TVariableInteger::ParseDescriptorJSON_Format(const nlohmann::ordered_json& aJSONObject)
{
    const std::string error = IncorrectFieldsText();
    const auto typeMember = DescriptorString(aJSONObject, "type", error);
    if (!typeMember)
        return;
    const std::string& type = *typeMember;
    // Only "S" sets FSigned: any other first letter leaves it as it was, and a bit count other
    // than 8, 16 or 32 leaves FSize unchanged.
    if (!type.empty() && type[0] == 'S')
        FSigned = true;
    const std::string bits = type.empty() ? std::string() : type.substr(1);
    if (bits == "8" || bits == "16" || bits == "32")
        FSize = static_cast<uint16_t>(std::stoi(bits) / 8);
    if (const auto firstBit = DescriptorInteger(aJSONObject, "bit", error, 0, CMaxBitNumber)) {
        FFirstBit = static_cast<int8_t>(*firstBit);
        // Without "size", only FFirstBit changes, so FLastBit keeps its earlier value.
        if (const auto size = DescriptorInteger(aJSONObject, "size", error, 1, 32)) {
            // The check is done before the narrowing, so bit 120 with size 10 (last bit 129) is
            // rejected.
            if (FFirstBit + *size - 1 > CMaxBitNumber)
                RaiseIncorrectFields();
            FLastBit = static_cast<int8_t>(FFirstBit + *size - 1);
        }
    }
    ParseDescriptorCoefficients(aJSONObject);
    // A present "values" array replaces the whole list.
    if (const auto* members = DescriptorArray(aJSONObject, "values", error)) {
        std::vector<int64_t> values;
        for (const auto& element : *members)
            values.push_back(DescriptorIntegerValue(element, error));
        FAllowedValues = std::move(values);
    }
}

void TVariableInteger::PackDescriptorJSON(nlohmann::ordered_json& aJSONObject) const
{
    TVariable::PackDescriptorJSON(aJSONObject);
    // Limits go out only when both are set, since 0 means no limit.
    if (FMinValue != 0 && FMaxValue != 0) {
        aJSONObject["min"] = FMinValue;
        aJSONObject["max"] = FMaxValue;
    }
}

void TVariableInteger::ParseDescriptorJSONMembers(const nlohmann::ordered_json& aJSONObject)
{
    TVariableNumber::ParseDescriptorJSONMembers(aJSONObject);
    const std::string error = IncorrectFieldsText();
    FMinValue = DescriptorInteger(aJSONObject, "min", error).value_or(FMinValue);
    FMaxValue = DescriptorInteger(aJSONObject, "max", error).value_or(FMaxValue);
    // The members are checked only after the format and the limits have been read.
    CheckFields();
}

void TVariableInteger::Assign(const TVariable& aVariable)
{
    TVariableNumber::Assign(aVariable);
    const auto* source = dynamic_cast<const TVariableInteger*>(&aVariable);
    // The base fields are copied first, and the guard skips self-assignment and sources of other
    // types.
    if (source == nullptr || source == this)
        return;
    FRawValue = source->FRawValue;
    FDefault = source->FDefault;
    FRandomDefault = source->FRandomDefault;
    FMinValue = source->FMinValue;
    FMaxValue = source->FMaxValue;
    FHexadecimal = source->FHexadecimal;
    FBinary = source->FBinary;
    FSigned = source->FSigned;
    FFirstBit = source->FFirstBit;
    FLastBit = source->FLastBit;
    FAllowedValues = source->FAllowedValues;
}

std::unique_ptr<TVariable> TVariableInteger::Clone() const
{
    // The copy has no scheme, so its random default falls back to the low limit.
    auto copy = std::make_unique<TVariableInteger>(nullptr);
    copy->Assign(*this);
    return copy;
}
