#include "VariableStringUnit.h"

#include "AnsiStringRecordHelperUnit.h"
#include "BytesRecordHelperUnit.h"
#include "CodePage1251Unit.h"
#include "ExceptionUnit.h"
#include "IniFilesUnit.h"
#include "PlainMemIniFiles.h"
#include "QRCMConstantsUnit.h"
#include "SchemeNumbersUnit.h"
#include "SchemeTextUnit.h"
#include "UnicodeTextUnit.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <sys/stat.h>

namespace {

constexpr const char* CConfigSection = "Config";
// Texts holding NUL, CR or LF before their trailing zeros, which an INI line cannot carry, go
// here instead, escaped.
constexpr const char* CEscapedConfigSection = "ConfigEscaped";
constexpr char CEscape = '%';
constexpr const char* CCheckCalibrationExists = "checkafterwritecalibexist";
constexpr int CTechNumberLength = 8;

// UTF-16 code units of a text; a malformed UTF-8 byte counts as one.
size_t Utf16Length(const std::string& aText)
{
    std::vector<char32_t> codePoints;
    if (!DecodeUtf8(aText, codePoints))
        return aText.size();
    size_t length = 0;
    for (const char32_t codePoint : codePoints)
        length += codePoint >= 0x10000 ? 2 : 1;
    return length;
}

bool NeedsEscape(char aChar)
{
    return aChar == '\0' || aChar == '\r' || aChar == '\n';
}

// A device text is padded with zero bytes to its field; what comes before them is the text.
std::string WithoutTrailingZeros(const std::string& aText)
{
    const size_t end = aText.find_last_not_of('\0');
    return end == std::string::npos ? std::string() : aText.substr(0, end + 1);
}

// "%" and the bytes an INI line cannot carry as "%" and two upper-case hexadecimal digits;
// every other byte as it is.
std::string EscapeConfigText(const std::string& aText)
{
    std::string escaped;
    for (const char c : aText) {
        if (c == CEscape || NeedsEscape(c)) {
            const uint8_t byte = static_cast<uint8_t>(c);
            escaped += CEscape + TBytesRecordHelper::ToHexString(std::span(&byte, 1), "");
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// The text EscapeConfigText made; nothing when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> UnescapeConfigText(const std::string& aEscaped)
{
    std::string text;
    for (size_t i = 0; i < aEscaped.size(); ++i) {
        if (aEscaped[i] != CEscape) {
            text += aEscaped[i];
            continue;
        }
        if (i + 2 >= aEscaped.size())
            return std::nullopt;
        try {
            text += static_cast<char>(TAnsiStringRecordHelper::ToBinary(aEscaped.substr(i + 1, 2)).front());
        } catch (const Exception&) {
            return std::nullopt;
        }
        i += 2;
    }
    return text;
}

bool IsRegularFile(const std::string& aPath)
{
    struct stat status {};
    return ::stat(aPath.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

} // namespace

TVariableString::TVariableString(TCMScheme* aCMScheme) : TVariable(aCMScheme) {}

int TVariableString::GetMaxLength() const
{
    if (FMaxLength != 0)
        return FMaxLength;
    if (FBytesPerChar == 0)
        return FSize;
    return (FSize + FBytesPerChar - 1) / FBytesPerChar;
}

std::string TVariableString::GetForList(const std::string& aValue) const
{
    return aValue;
}

std::string TVariableString::AsString() const
{
    return GetForList(FValue);
}

std::string TVariableString::GetValueForList() const
{
    return GetForList(FValue);
}

std::string TVariableString::GetDefaultForList() const
{
    return GetForList(FDefault);
}

float TVariableString::AsSingle() const
{
    return TextToSingle(FValue);
}

int64_t TVariableString::AsInt64() const
{
    return RoundToInt64(AsSingle());
}

void TVariableString::Default()
{
    TVariable::Default();
    FValue = FDefault;
}

std::optional<std::vector<uint8_t>> TVariableString::Encode(const std::string& aValue) const
{
    std::vector<char32_t> codePoints;
    if (!DecodeUtf8(aValue, codePoints))
        return std::nullopt;
    if (FBytesPerChar == 1) {
        const std::string bytes = Utf8ToCp1251(aValue);
        // Characters without a cp1251 byte come back as '?': the text no longer says the same.
        if (Cp1251ToUtf8(bytes) != aValue)
            return std::nullopt;
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    std::vector<uint16_t> units;
    for (const char32_t codePoint : codePoints)
        AppendUtf16(units, codePoint);
    std::vector<uint8_t> bytes;
    for (const uint16_t unit : units) {
        bytes.push_back(static_cast<uint8_t>(unit));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

bool TVariableString::FitsDevice() const
{
    if (FBytesPerChar != 1 && FBytesPerChar != 2)
        return true;  // informational: no device form to fit
    const auto bytes = Encode(FValue);
    return bytes.has_value() && bytes->size() <= FSize;
}

bool TVariableString::IsCorrect() const
{
    const auto length = static_cast<int>(Utf16Length(FValue));
    bool result = length >= FMinLength && length <= GetMaxLength() && FitsDevice();
    if (FNumbersOnly)
        result = result && std::all_of(FValue.begin(), FValue.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (result && TAnsiStringRecordHelper::LowerCaseASCII(FOnCorrectnessCheck) == CCheckCalibrationExists) {
        const auto& arguments = FAfterWriteStringArguments;
        if (arguments.size() < 4)
            return false;
        std::string folder = arguments[1];
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        result = IsRegularFile(arguments[0]) && IsRegularFile(folder + FValue + "." + arguments[2]);
    }
    return result;
}

void TVariableString::LoadScheme(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection)
{
    TVariable::LoadScheme(aPlainMemIniFile, aSection);
    auto& ini = aPlainMemIniFile;
    FDefault = ini.ReadString(aSection, "Default", "");
    const int32_t bytesPerChar = ini.ReadInteger(aSection, "BytesPerChar", 0);
    FBytesPerChar = static_cast<uint8_t>(bytesPerChar);
    FMinLength = static_cast<uint8_t>(ini.ReadInteger(aSection, "MinLength", 0));
    FMaxLength = static_cast<uint8_t>(ini.ReadInteger(aSection, "MaxLength", 0));
    FNumbersOnly = ini.ReadBool(aSection, "NumbersOnly", false);
    // The width is checked before it is narrowed: 257 is no 1.
    if (!FInformational && bytesPerChar != 1 && bytesPerChar != 2)
        RaiseIncorrectFields();
}

// The text without its trailing zeros goes to [Config], as it always did and where every copy
// of the program reads it; only a text with NUL, CR or LF before them goes escaped, whole, to
// [ConfigEscaped]. Each removes the other form of the name, so the file holds one value for
// it, the last one saved.
void TVariableString::SaveValue(TMemIniFile& aMemIniFile) const
{
    const std::string text = WithoutTrailingZeros(FValue);
    if (std::any_of(text.begin(), text.end(), NeedsEscape)) {
        aMemIniFile.WriteString(CEscapedConfigSection, FName, EscapeConfigText(FValue));
        aMemIniFile.DeleteKey(CConfigSection, FName);
    } else {
        aMemIniFile.WriteString(CConfigSection, FName, text);
        aMemIniFile.DeleteKey(CEscapedConfigSection, FName);
    }
}

// [Config] first: a copy of the program that knows no escaped form may have saved the name
// there since; its text comes without the zeros that padded it, and packing puts them back. An
// escaped text that does not decode is unreadable: the default.
void TVariableString::LoadValue(const TMemIniFile& aMemIniFile)
{
    if (aMemIniFile.ValueExists(CConfigSection, FName) || !aMemIniFile.ValueExists(CEscapedConfigSection, FName)) {
        FValue = aMemIniFile.ReadString(CConfigSection, FName, FDefault);
        return;
    }
    FValue = UnescapeConfigText(aMemIniFile.ReadString(CEscapedConfigSection, FName, "")).value_or(FDefault);
}

void TVariableString::Parse(std::span<const uint8_t> aData)
{
    if (FBytesPerChar == 1) {
        FValue = Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(aData.data()), aData.size()));
    } else if (FBytesPerChar == 2) {
        // Never past the bytes there are, whatever "MaxLength" says.
        const size_t count = std::min<size_t>(GetMaxLength(), aData.size() / 2);
        std::vector<uint16_t> units(count);
        for (size_t i = 0; i < count; ++i)
            units[i] = static_cast<uint16_t>(aData[2 * i] | (aData[2 * i + 1] << 8));
        bool wellFormed = true;
        FValue = Utf16ToUtf8(units, wellFormed);
    } else {
        return;
    }
    FParsedBytes.assign(aData.begin(), aData.end());
    FParsedValue = FValue;
    FHasParsed = true;
}

void TVariableString::Pack(std::span<uint8_t> aData)
{
    TVariable::Pack(aData);
    if (FHasParsed && FValue == FParsedValue && FParsedBytes.size() == aData.size()) {
        std::copy(FParsedBytes.begin(), FParsedBytes.end(), aData.begin());
        return;
    }
    std::fill(aData.begin(), aData.end(), 0);
    if (FBytesPerChar != 1 && FBytesPerChar != 2)
        return;
    const auto bytes = Encode(FValue);
    if (!bytes || bytes->size() > aData.size())
        throw Exception(SchemeFormat(C_VARIABLE_VALUE_NOT_WRITABLE, {FName}));
    std::copy(bytes->begin(), bytes->end(), aData.begin());
}

void TVariableString::ForceTechNumberRules()
{
    TVariable::ForceTechNumberRules();
    FMinLength = CTechNumberLength;
    FMaxLength = CTechNumberLength;
    FNumbersOnly = true;
}

void TVariableString::Assign(const TVariable& aVariable)
{
    TVariable::Assign(aVariable);
    const auto* source = dynamic_cast<const TVariableString*>(&aVariable);
    if (source == nullptr || source == this)
        return;
    FValue = source->FValue;
    FDefault = source->FDefault;
    FBytesPerChar = source->FBytesPerChar;
    FMinLength = source->FMinLength;
    FMaxLength = source->FMaxLength;
    FNumbersOnly = source->FNumbersOnly;
    FParsedBytes = source->FParsedBytes;
    FParsedValue = source->FParsedValue;
    FHasParsed = source->FHasParsed;
}

std::unique_ptr<TVariable> TVariableString::Clone() const
{
    auto copy = std::make_unique<TVariableString>(nullptr);
    copy->Assign(*this);
    return copy;
}
