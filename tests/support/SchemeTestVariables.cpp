#include "SchemeTestVariables.h"

#include "AnsiStringRecordHelperUnit.h"
#include "BitOperationsUnit.h"
#include "BytesRecordHelperUnit.h"
#include "ExceptionUnit.h"
#include "IniFilesUnit.h"
#include "PlainMemIniFiles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The section that the raw and text variables use for their stored values.
constexpr const char* CConfigSection = "Config";

// Pads with zeros or cuts to aSize. A Default of "0A" in a 4-byte variable gives 0A 00 00 00.
std::vector<uint8_t> HexBytes(const std::string& aText, size_t aSize)
{
    std::vector<uint8_t> bytes = TAnsiStringRecordHelper::ToBinary(aText);
    bytes.resize(aSize, 0);
    return bytes;
}

} // namespace

// ---- Raw bytes --------------------------------------------------------------------------------

TTestRawVariable::TTestRawVariable(TCMScheme* aCMScheme, std::string aTypeWord)
    : TVariable(aCMScheme), FTypeWord(std::move(aTypeWord))
{
}

// Raw bytes have no float reading, so the answer is NaN whatever the bytes hold.
float TTestRawVariable::AsSingle() const
{
    return std::numeric_limits<float>::quiet_NaN();
}

int64_t TTestRawVariable::AsInt64() const
{
    if (IsBitField())
        return FFieldValue;
    // Reads at most the first eight bytes, little endian: the bytes 34 12 give 0x1234 = 4660. A
    // bit field answers its extracted value instead.
    uint64_t value = 0;
    for (size_t i = std::min<size_t>(FValue.size(), 8); i-- > 0;)
        value = (value << 8) | FValue[i];
    return static_cast<int64_t>(value);
}

std::string TTestRawVariable::GetValueForList() const
{
    // A bit field shows as a decimal number, and other values as hex bytes separated by spaces.
    return IsBitField() ? std::to_string(FFieldValue) : TBytesRecordHelper::ToHexString(FValue, " ");
}

std::string TTestRawVariable::GetDefaultForList() const
{
    return IsBitField() ? std::to_string(FFieldDefault) : TBytesRecordHelper::ToHexString(FDefault, " ");
}

void TTestRawVariable::Default()
{
    // Both value kinds are reset, so whichever kind the variable is ends up at its default.
    TVariable::Default();
    FValue = FDefault;
    FFieldValue = FFieldDefault;
}

void TTestRawVariable::LoadScheme(TPlainMemIniFile& aIni, const std::string& aSection)
{
    TVariable::LoadScheme(aIni, aSection);
    // A missing key reads as -1. Both keys go to CheckBitFieldKeys before either is stored.
    const int32_t firstBit = aIni.ReadInteger(aSection, "FirstBit", -1);
    const int32_t lastBit = aIni.ReadInteger(aSection, "LastBit", -1);
    CheckBitFieldKeys(firstBit, lastBit);
    FFirstBit = firstBit;
    FLastBit = lastBit;
    const std::string text = aIni.ReadString(aSection, "Default", "");
    // IsBitField depends on FLastBit, so it is asked only after the bits are stored. A bit field's
    // Default is decimal and falls back to 0 when it does not parse, for example "x1".
    if (IsBitField()) {
        int32_t value = 0;
        FFieldDefault = TCustomIniFile::TryStrToInt(text, value) ? static_cast<uint32_t>(value) : 0;
    } else {
        FDefault = HexBytes(text, FSize);
    }
}

// Like the real special type, a special stand-in keeps nothing in configuration files.
void TTestRawVariable::SaveValue(TMemIniFile& aIni) const
{
    if (IsSpecial())
        return;
    // A bit field is saved as decimal and other values as hex with no separator, which is the form
    // HexBytes reads back in LoadValue.
    aIni.WriteString(CConfigSection, FName, IsBitField() ? std::to_string(FFieldValue) : TBytesRecordHelper::ToHexString(FValue, ""));
}

void TTestRawVariable::LoadValue(const TMemIniFile& aIni)
{
    if (IsSpecial())
        return;
    // Default runs first, so a missing or empty key leaves the default and not the previous value.
    Default();
    const std::string text = aIni.ReadString(CConfigSection, FName, "");
    if (text.empty())
        return;
    // The text was read only to test whether the key is present. A bit field reads it again
    // through ReadInteger.
    if (IsBitField())
        FFieldValue = static_cast<uint32_t>(aIni.ReadInteger(CConfigSection, FName, 0));
    else
        FValue = HexBytes(text, FSize);
}

void TTestRawVariable::Parse(std::span<const uint8_t> aData)
{
    // A bit field takes its bits from aData. Otherwise aData is copied whole, so FValue takes
    // aData's length.
    if (IsBitField())
        FFieldValue = GetBitField(aData, static_cast<uint16_t>(FFirstBit), static_cast<uint16_t>(FLastBit));
    else
        FValue.assign(aData.begin(), aData.end());
}

void TTestRawVariable::Pack(std::span<uint8_t> aData)
{
    TVariable::Pack(aData);
    // For a bit field aData is not cleared, so the bytes outside the field keep what they held;
    // this is why ReadBeforeWriteRequired answers true when bit keys are set.
    if (IsBitField()) {
        SetBitField(aData, static_cast<uint16_t>(FFirstBit), static_cast<uint16_t>(FLastBit), FFieldValue);
        return;
    }
    // Zero-filling first means a value shorter than aData leaves zeros behind it, and a longer one
    // is cut to aData's size.
    std::fill(aData.begin(), aData.end(), 0);
    std::copy_n(FValue.begin(), std::min(FValue.size(), aData.size()), aData.begin());
}

void TTestRawVariable::PackDescriptorJSON_Format(nlohmann::ordered_json& aJSONObject) const
{
    for (const char* word : {"integer", "float", "list", "datetime"}) {
        if (FTypeWord == word)
            aJSONObject["format"] = {{"type", FTypeWord}};
    }
}

bool TTestRawVariable::OnWrite(TExchangeInterface&, TLogStrings*)
{
    // Case is ignored, so "FAIL" also refuses the write. Any other text, empty included, lets it
    // go ahead.
    return TAnsiStringRecordHelper::LowerCaseASCII(FOnWrite) != "fail";
}

bool TTestRawVariable::AfterWrite(TExchangeInterface& aExchangeInterface, TLogStrings*)
{
    const std::string keyword = TAnsiStringRecordHelper::LowerCaseASCII(FAfterWrite);
    if (keyword == "fail")
        return false;
    // A value of 5 gives the link address 5 and speed 9605. For a bit field, AsInt64 is the
    // field's value.
    if (keyword == "setcomaddress") {
        aExchangeInterface.FCOMAddress = static_cast<uint16_t>(AsInt64());
        aExchangeInterface.FCOMSpeed = static_cast<uint32_t>(9600 + AsInt64());
    }
    return true;
}

void TTestRawVariable::Assign(const TVariable& aVariable)
{
    TVariable::Assign(aVariable);
    // The own fields are copied only from another raw variable, a command variable included. From
    // any other type only the base part is copied.
    if (const auto* raw = dynamic_cast<const TTestRawVariable*>(&aVariable)) {
        FValue = raw->FValue;
        FDefault = raw->FDefault;
        FFirstBit = raw->FFirstBit;
        FLastBit = raw->FLastBit;
        FFieldValue = raw->FFieldValue;
        FFieldDefault = raw->FFieldDefault;
        FCorrect = raw->FCorrect;
        FTypeWord = raw->FTypeWord;
    }
}

std::unique_ptr<TVariable> TTestRawVariable::Clone() const
{
    // The copy starts with no scheme and the same type word, and Assign then copies the remaining
    // fields.
    auto copy = std::make_unique<TTestRawVariable>(nullptr, FTypeWord);
    copy->Assign(*this);
    return copy;
}

// ---- Text -------------------------------------------------------------------------------------

bool TTestStringVariable::IsCorrect() const
{
    const auto length = static_cast<int32_t>(FValue.size());
    // A MaxLength of 0 means the variable's size: with FSize 8 and no limits set, lengths 0 to 8
    // pass. NumbersOnly also demands digits, and all_of lets an empty value pass that test.
    const int32_t maxLength = FMaxLength != 0 ? FMaxLength : FSize;
    if (length < FMinLength || length > maxLength)
        return false;
    return !FNumbersOnly || std::all_of(FValue.begin(), FValue.end(), [](char c) { return c >= '0' && c <= '9'; });
}

float TTestStringVariable::AsSingle() const
{
    return std::numeric_limits<float>::quiet_NaN();
}

int64_t TTestStringVariable::AsInt64() const
{
    // Text has no integer reading, so the answer is -1 whatever the text.
    return -1;
}

void TTestStringVariable::Default()
{
    TVariable::Default();
    FValue = FDefault;
}

void TTestStringVariable::LoadScheme(TPlainMemIniFile& aIni, const std::string& aSection)
{
    TVariable::LoadScheme(aIni, aSection);
    // Missing keys give an empty default, lengths of 0 and NumbersOnly off.
    FDefault = aIni.ReadString(aSection, "Default", "");
    FMinLength = aIni.ReadInteger(aSection, "MinLength", 0);
    FMaxLength = aIni.ReadInteger(aSection, "MaxLength", 0);
    FNumbersOnly = aIni.ReadBool(aSection, "NumbersOnly", false);
}

void TTestStringVariable::SaveValue(TMemIniFile& aIni) const
{
    aIni.WriteString(CConfigSection, FName, FValue);
}

void TTestStringVariable::LoadValue(const TMemIniFile& aIni)
{
    // A missing key yields FDefault, so, unlike the raw variable, Default need not run first.
    FValue = aIni.ReadString(CConfigSection, FName, FDefault);
}

void TTestStringVariable::Parse(std::span<const uint8_t> aData)
{
    // The text stops at the first zero byte, or at the end of aData when there is none.
    const auto end = std::find(aData.begin(), aData.end(), uint8_t(0));
    FValue.assign(aData.begin(), end);
}

void TTestStringVariable::Pack(std::span<uint8_t> aData)
{
    TVariable::Pack(aData);
    // Text that fills aData has no terminating zero; Parse still reads it back whole because it
    // also stops at the end.
    std::fill(aData.begin(), aData.end(), 0);
    std::copy_n(FValue.begin(), std::min(FValue.size(), aData.size()), aData.begin());
}

void TTestStringVariable::ForceTechNumberRules()
{
    TVariable::ForceTechNumberRules();
    // Exactly eight digits: "12345678" passes, while "1234567" and "1234567A" fail.
    FMinLength = 8;
    FMaxLength = 8;
    FNumbersOnly = true;
}

void TTestStringVariable::Assign(const TVariable& aVariable)
{
    TVariable::Assign(aVariable);
    if (const auto* text = dynamic_cast<const TTestStringVariable*>(&aVariable)) {
        FValue = text->FValue;
        FDefault = text->FDefault;
        FMinLength = text->FMinLength;
        FMaxLength = text->FMaxLength;
        FNumbersOnly = text->FNumbersOnly;
    }
}

std::unique_ptr<TVariable> TTestStringVariable::Clone() const
{
    auto copy = std::make_unique<TTestStringVariable>(nullptr);
    copy->Assign(*this);
    return copy;
}

const TVariableRegistry& TestVariableRegistry()
{
    // Built on the first call and shared by later calls.
    static const TVariableRegistry registry = [] {
        TVariableRegistry result;
        // Each factory captures its own word, which the variable then answers as TypeName. The
        // words are string literals, so the captured pointers stay valid.
        for (const char* word : {"raw", "integer", "float", "list", "datetime", "floatarray", "blob", "ip", "special"})
            result.Register(word, [word](TCMScheme* aScheme) { return std::make_unique<TTestRawVariable>(aScheme, word); });
        result.Register("string", [](TCMScheme* aScheme) { return std::make_unique<TTestStringVariable>(aScheme); });
        return result;
    }();
    return registry;
}

std::unique_ptr<TCMScheme> LoadTestScheme(const std::string& aText, bool aTreatAsDecrypted)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(aText.data());
    auto ini = std::make_unique<TPlainMemIniFile>(std::span<const uint8_t>(bytes, aText.size()));
    return TCMScheme::FromIni(std::move(ini), aTreatAsDecrypted, TestVariableRegistry());
}

std::string TestSchemeLoadError(const std::string& aText)
{
    // Only Exception is caught, so other exception types reach the caller. The scheme from a
    // successful load is discarded.
    try {
        LoadTestScheme(aText);
    } catch (const Exception& error) {
        return error.what();
    }
    return {};
}

// ---- Stand-ins for the device procedures ------------------------------------------------------

namespace {

std::string FixedText(float aValue, int32_t aDecimal)
{
    // NaN gets its own text. 3.14159 with Decimal 2 gives "3.14". to_chars ignores the locale, so
    // the text is the same under C and under a comma locale.
    if (std::isnan(aValue))
        return "NaN";
    char buffer[128];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, aValue, std::chars_format::fixed, aDecimal).ptr;
    return std::string(buffer, end);
}

float FloatKey(const TPlainMemIniFile& aIni, const std::string& aSection, const std::string& aIdent)
{
    // A missing key reads as 0.
    return static_cast<float>(aIni.ReadFloat(aSection, aIdent, 0));
}

} // namespace

bool TTestFloatVariable::IsCorrect() const
{
    // Only NaN counts as incorrect.
    return !std::isnan(FValue);
}

int64_t TTestFloatVariable::AsInt64() const
{
    // Uses the current rounding mode, to nearest even by default: 2.5 gives 2 and 3.7 gives 4. NaN
    // gives -1.
    return std::isnan(FValue) ? -1 : static_cast<int64_t>(std::nearbyint(FValue));
}

bool TTestFloatVariable::SetSingleElement(size_t aIndex, float aValue)
{
    // A single float has only element 0.
    if (aIndex != 0)
        return false;
    FValue = aValue;
    return true;
}

std::string TTestFloatVariable::GetValueForList() const
{
    return FixedText(FValue, FDecimal);
}

std::string TTestFloatVariable::GetDefaultForList() const
{
    return FixedText(FDefault, FDecimal);
}

void TTestFloatVariable::Default()
{
    TVariable::Default();
    FValue = FDefault;
}

void TTestFloatVariable::LoadScheme(TPlainMemIniFile& aIni, const std::string& aSection)
{
    TVariable::LoadScheme(aIni, aSection);
    FDefault = FloatKey(aIni, aSection, "Default");
    FDecimal = aIni.ReadInteger(aSection, "Decimal", 0);
}

void TTestFloatVariable::Parse(std::span<const uint8_t> aData)
{
    // Fewer than four bytes leave the value as it was. The bytes are copied in host order.
    if (aData.size() >= sizeof FValue)
        std::memcpy(&FValue, aData.data(), sizeof FValue);
}

void TTestFloatVariable::Pack(std::span<uint8_t> aData)
{
    TVariable::Pack(aData);
    // Bytes after the first four are left as they were.
    if (aData.size() >= sizeof FValue)
        std::memcpy(aData.data(), &FValue, sizeof FValue);
}

void TTestFloatVariable::Assign(const TVariable& aVariable)
{
    TVariable::Assign(aVariable);
    if (const auto* other = dynamic_cast<const TTestFloatVariable*>(&aVariable)) {
        FValue = other->FValue;
        FDefault = other->FDefault;
        FDecimal = other->FDecimal;
    }
}

std::unique_ptr<TVariable> TTestFloatVariable::Clone() const
{
    auto copy = std::make_unique<TTestFloatVariable>(nullptr);
    copy->Assign(*this);
    return copy;
}

float TTestFloatArrayVariable::AsSingle() const
{
    // Only an array with exactly one element has a single float reading.
    return FValues.size() == 1 ? FValues[0] : std::numeric_limits<float>::quiet_NaN();
}

bool TTestFloatArrayVariable::SetSingleElement(size_t aIndex, float aValue)
{
    if (aIndex >= FValues.size())
        return false;
    FValues[aIndex] = aValue;
    return true;
}

std::string TTestFloatArrayVariable::GetValueForList() const
{
    std::string text;
    for (size_t i = 0; i < FValues.size(); ++i)
        text += (i == 0 ? "" : " | ") + FixedText(FValues[i], FDecimal);
    return text;
}

void TTestFloatArrayVariable::Default()
{
    TVariable::Default();
    // FValues takes its length from FDefaults, so Parse and Pack have nothing to work on until
    // Default has run after LoadScheme.
    FValues = FDefaults;
}

void TTestFloatArrayVariable::LoadScheme(TPlainMemIniFile& aIni, const std::string& aSection)
{
    TVariable::LoadScheme(aIni, aSection);
    // FSize 10 gives two floats, and the two leftover bytes get none. Keys Default0, Default1 and
    // so on read as 0 when missing.
    FDefaults.assign(FSize / 4, 0);
    for (size_t i = 0; i < FDefaults.size(); ++i)
        FDefaults[i] = FloatKey(aIni, aSection, "Default" + std::to_string(i));
    FDecimal = aIni.ReadInteger(aSection, "Decimal", 0);
}

void TTestFloatArrayVariable::Parse(std::span<const uint8_t> aData)
{
    // Stops at whichever ends first, the array or the whole four-byte groups in aData. Ten bytes
    // fill at most two values.
    for (size_t i = 0; i < FValues.size() && 4 * i + 4 <= aData.size(); ++i)
        std::memcpy(&FValues[i], aData.data() + 4 * i, 4);
}

void TTestFloatArrayVariable::Pack(std::span<uint8_t> aData)
{
    TVariable::Pack(aData);
    // Bytes past the last whole float stay zero.
    std::fill(aData.begin(), aData.end(), 0);
    for (size_t i = 0; i < FValues.size() && 4 * i + 4 <= aData.size(); ++i)
        std::memcpy(aData.data() + 4 * i, &FValues[i], 4);
}

void TTestFloatArrayVariable::Assign(const TVariable& aVariable)
{
    TVariable::Assign(aVariable);
    if (const auto* other = dynamic_cast<const TTestFloatArrayVariable*>(&aVariable)) {
        FValues = other->FValues;
        FDefaults = other->FDefaults;
        FDecimal = other->FDecimal;
    }
}

std::unique_ptr<TVariable> TTestFloatArrayVariable::Clone() const
{
    auto copy = std::make_unique<TTestFloatArrayVariable>(nullptr);
    copy->Assign(*this);
    return copy;
}

void TTestCommandVariable::LoadScheme(TPlainMemIniFile& aIni, const std::string& aSection)
{
    TTestRawVariable::LoadScheme(aIni, aSection);
    // The raw keys are read first. CommandByte keeps only its low byte, so 300 gives 44.
    FCommandByte = static_cast<uint8_t>(aIni.ReadInteger(aSection, "CommandByte", 0));
}

void TTestCommandVariable::Assign(const TVariable& aVariable)
{
    TTestRawVariable::Assign(aVariable);
    if (const auto* other = dynamic_cast<const TTestCommandVariable*>(&aVariable))
        FCommandByte = other->FCommandByte;
}

std::unique_ptr<TVariable> TTestCommandVariable::Clone() const
{
    // Clones as the command type so that FCommandByte is kept, which the raw Clone would not do.
    auto copy = std::make_unique<TTestCommandVariable>(nullptr);
    copy->Assign(*this);
    return copy;
}

const TVariableRegistry& ProcedureTestVariableRegistry()
{
    static const TVariableRegistry registry = [] {
        TVariableRegistry result = TestVariableRegistry();
        result.Register("float", [](TCMScheme* aScheme) { return std::make_unique<TTestFloatVariable>(aScheme); });
        result.Register("floatarray",
                        [](TCMScheme* aScheme) { return std::make_unique<TTestFloatArrayVariable>(aScheme); });
        result.Register("special", [](TCMScheme* aScheme) { return std::make_unique<TTestCommandVariable>(aScheme); });
        return result;
    }();
    return registry;
}

std::unique_ptr<TCMScheme> LoadProcedureTestScheme(const std::string& aText)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(aText.data());
    auto ini = std::make_unique<TPlainMemIniFile>(std::span<const uint8_t>(bytes, aText.size()));
    // Always loads as not decrypted, while LoadTestScheme lets the caller choose.
    return TCMScheme::FromIni(std::move(ini), false, ProcedureTestVariableRegistry());
}
