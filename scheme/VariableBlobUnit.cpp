/*
 * Implements the blob variable, a run of FSize raw bytes held in FValues, with the scheme's
 * defaults kept in FDefaults. Device data arrives through Parse as given and leaves through Pack,
 * zero-padded or cut to the span. Configuration files keep the bytes as hexadecimal pairs and fall
 * back to the defaults when the text is not such pairs. OnWrite runs the base write first; the
 * generatemac hook then sets the bytes from the scheme's tech number.
 */
#include "VariableBlobUnit.h"

#include "AnsiStringRecordHelperUnit.h"
#include "BytesRecordHelperUnit.h"
#include "CMSchemeUnit.h"
#include "ExceptionUnit.h"
#include "IniFilesUnit.h"
#include "PlainMemIniFiles.h"
#include "SpecialFunctionsLinuxUnit.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace {

constexpr const char* CConfigSection = "Config";
constexpr const char* CGenerateMACHook = "generatemac";

// One byte of the scheme's "Default": a digit pair, or at the end of an odd text one digit.
uint8_t DefaultByte(const std::string& aDigits)
{
    // A pair goes to ToBinary as it stands; a lone digit gets a leading zero, so "A" becomes 0x0A.
    if (aDigits.size() == 2)
        return TAnsiStringRecordHelper::ToBinary(aDigits).front();
    try {
        return TAnsiStringRecordHelper::ToBinary("0" + aDigits).front();
    } catch (const EConvertError&) {
        throw EConvertError("'" + aDigits + "' is not a valid hexadecimal byte");  // name the digit given
    }
}

} // namespace

std::string TVariableBlob::GetForList(std::span<const uint8_t> aValues)
{
    // No bytes give the empty text rather than a lone blank.
    return aValues.empty() ? std::string() : TBytesRecordHelper::ToHexString(aValues, " ") + " ";
}

bool TVariableBlob::OnWrite(TExchangeInterface& aExchangeInterface, TLogStrings* aLogStrings)
{
    bool result = TVariable::OnWrite(aExchangeInterface, aLogStrings);
    // The hook name is compared lower-cased, so GenerateMAC matches as well. Without a scheme no
    // hook runs. Without a tech number variable the text is empty. GenerateMAC's result replaces
    // the base write's result.
    if (FCMScheme != nullptr && TAnsiStringRecordHelper::LowerCaseASCII(FOnWrite) == CGenerateMACHook) {
        const std::string techNumber = FCMScheme->FTechNumber ? FCMScheme->FTechNumber->GetValueForList() : "";
        result = GenerateMAC(*this, techNumber);
    }
    return result;
}

std::vector<uint8_t> TVariableBlob::DefaultBytes() const
{
    std::vector<uint8_t> bytes(FSize, 0);
    // Defaults longer than FSize are cut, shorter ones padded with zeros.
    std::copy_n(FDefaults.begin(), std::min(FDefaults.size(), bytes.size()), bytes.begin());
    return bytes;
}

void TVariableBlob::Default()
{
    TVariable::Default();
    FValues = DefaultBytes();
}

std::string TVariableBlob::AsString() const
{
    return GetForList(FValues);
}

std::string TVariableBlob::GetValueForList() const
{
    return GetForList(FValues);
}

std::string TVariableBlob::GetDefaultForList() const
{
    return GetForList(FDefaults);
}

float TVariableBlob::AsSingle() const
{
    // Both FSize and the held byte count must be 4; bytes 00 00 80 3F give 1.0f.
    if (FSize != 4 || FValues.size() != 4)
        return std::numeric_limits<float>::quiet_NaN();
    uint32_t bits = 0;
    for (size_t i = 4; i-- > 0;)
        bits = (bits << 8) | FValues[i];
    return std::bit_cast<float>(bits);
}

int64_t TVariableBlob::AsInt64() const
{
    if (FSize > 8)
        return -1;
    // Read from the highest index down, so bytes 34 12 give 0x1234; eight bytes with the top bit
    // set come out negative.
    uint64_t value = 0;
    for (size_t i = std::min<size_t>(FValues.size(), 8); i-- > 0;)
        value = (value << 8) | FValues[i];
    return static_cast<int64_t>(value);
}

void TVariableBlob::LoadScheme(TPlainMemIniFile& aIni, const std::string& aSection)
{
    TVariable::LoadScheme(aIni, aSection);
    const std::string text = aIni.ReadString(aSection, "Default", "");
    FDefaults.clear();
    if (text.empty())
        return;
    // Half the digits, halves to the even count: 3 digits are 2 bytes, 5 digits 2 as well.
    const size_t half = text.size() / 2;
    // For 7 digits half is 3, which is odd, so count is 4 and the last byte comes from the single
    // seventh digit.
    const size_t count = text.size() % 2 == 1 && half % 2 == 1 ? half + 1 : half;
    // A count other than the declared size is reported before any digit is converted.
    if (count != FSize)
        RaiseIncorrectFields();
    // Built aside and assigned only when every pair converts, so a bad pair leaves FDefaults empty
    // as cleared above.
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i)
        bytes.push_back(DefaultByte(text.substr(2 * i, 2)));
    FDefaults = std::move(bytes);
}

void TVariableBlob::SaveValue(TMemIniFile& aIni) const
{
    aIni.WriteString(CConfigSection, FName, TBytesRecordHelper::ToHexString(FValues, ""));
}

void TVariableBlob::LoadValue(const TMemIniFile& aIni)
{
    const std::string text = aIni.ReadString(CConfigSection, FName, "");
    // Always FSize bytes: a shorter text is zero-padded, a longer one cut.
    std::vector<uint8_t> bytes(FSize, 0);
    try {
        const auto pairs = TAnsiStringRecordHelper::ToBinary(text);
        std::copy_n(pairs.begin(), std::min(pairs.size(), bytes.size()), bytes.begin());
    } catch (const Exception&) {
        bytes = DefaultBytes();  // not digit pairs: unreadable, as a bad number is elsewhere
    }
    FValues = std::move(bytes);
}

void TVariableBlob::Parse(std::span<const uint8_t> aData)
{
    // Taken as given, with no check against FSize; Pack pads or cuts later.
    FValues.assign(aData.begin(), aData.end());
}

void TVariableBlob::Pack(std::span<uint8_t> aData)
{
    TVariable::Pack(aData);
    // Zeroed first so that the bytes past FValues go out as 0.
    std::fill(aData.begin(), aData.end(), 0);
    std::copy_n(FValues.begin(), std::min(FValues.size(), aData.size()), aData.begin());
}

void TVariableBlob::Assign(const TVariable& aVariable)
{
    TVariable::Assign(aVariable);
    // Blob fields come only from another blob; a variable of another type brings only the base
    // fields.
    if (const auto* other = dynamic_cast<const TVariableBlob*>(&aVariable)) {
        FValues = other->FValues;
        FDefaults = other->FDefaults;
    }
}

std::unique_ptr<TVariable> TVariableBlob::Clone() const
{
    auto copy = std::make_unique<TVariableBlob>(nullptr);
    copy->Assign(*this);
    return copy;
}
