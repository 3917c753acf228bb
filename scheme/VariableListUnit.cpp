/*
 * Keeps a device value as a raw int32 with a map from each allowed number to its caption, read
 * from the scheme's "Value<n>" keys or from a descriptor and then checked by CheckFields. Parse
 * decodes little-endian bytes or a bit field into FValue, and Pack checks Fits before encoding the
 * value back the same way. The text and number accessors all go through GetForList, so they see
 * the caption rather than the raw number. In a descriptor the numbers sit in "format" and the
 * captions in a separate array paired by ascending key order, so a caption only lands on a number
 * the format step already added.
 */
#include "VariableListUnit.h"

#include "AnsiStringRecordHelperUnit.h"
#include "BitOperationsUnit.h"
#include "DescriptorMembersUnit.h"
#include "ExceptionUnit.h"
#include "IniFilesUnit.h"
#include "PlainMemIniFiles.h"
#include "QRCMConstantsUnit.h"
#include "SchemeNumbersUnit.h"
#include "SchemeTextUnit.h"

#include <limits>
#include <vector>

namespace {

// The section where SaveValue and LoadValue keep the raw number under the variable's name.
constexpr const char* CConfigSection = "Config";
// A scheme key such as Value3=Odd maps the number 3 to the caption "Odd".
constexpr const char* CCaptionKeyPrefix = "Value";
// Compared with the lower-cased AfterWrite text, so the letter case used in the scheme does not
// matter.
constexpr const char* CUpdateSpeedHook = "updatersspeed";

} // namespace

TVariableList::TVariableList(TCMScheme* aCMScheme) : TVariable(aCMScheme) {}

std::string TVariableList::GetForList(int32_t aValue) const
{
    // A value with no caption, such as 7, comes back as the text "7".
    const auto found = FValues.find(aValue);
    return found != FValues.end() ? found->second : std::to_string(aValue);
}

bool TVariableList::Fits(int64_t aValue) const
{
    if (IsBitField()) {
        // Bits 4 to 7 give a width of 4, which accepts 0 through 15.
        const int width = FLastBit - FFirstBit + 1;
        if (width < 1 || width > 32)
            return false;  // bits no check let through: nothing fits
        return aValue >= 0 && aValue < (int64_t(1) << width);
    }
    // One byte accepts 0 to 255 and two bytes accept 0 to 65535, with negatives rejected.
    if (FSize == 1 || FSize == 2)
        return aValue >= 0 && aValue < (int64_t(1) << (8 * FSize));
    // Four bytes, and any other size an informational list may have, accept the whole int32 range.
    return aValue >= std::numeric_limits<int32_t>::min() && aValue <= std::numeric_limits<int32_t>::max();
}

bool TVariableList::IsCorrect() const
{
    // A value needs both a caption and room in the field's memory.
    return FValues.contains(FValue) && Fits(FValue);
}

bool TVariableList::AfterWrite(TExchangeInterface& aExchangeInterface, TLogStrings*)
{
    // Any other hook needs no action and counts as success.
    if (TAnsiStringRecordHelper::LowerCaseASCII(FAfterWrite) != CUpdateSpeedHook)
        return true;
    const auto found = FValues.find(FValue);
    int32_t speed = 0;
    // A caption such as "9600" becomes the port speed, while a caption that is not an integer
    // leaves the speed unchanged and still reports success.
    if (found != FValues.end() && TCustomIniFile::TryStrToInt(found->second, speed))
        aExchangeInterface.FCOMSpeed = static_cast<uint32_t>(speed);
    return true;
}

bool TVariableList::ReadBeforeWriteRequired() const
{
    // True when either bit is given, so a first bit alone still makes writes read the bytes first.
    return FFirstBit != -1 || FLastBit != -1;
}

void TVariableList::Default()
{
    TVariable::Default();
    // The default is not checked against the captions, so it can leave the value incorrect.
    FValue = FDefault;
}

std::string TVariableList::AsString() const
{
    return GetForList(FValue);
}

float TVariableList::AsSingle() const
{
    // Parses the caption text, so a list whose captions are speeds gives those speeds as numbers.
    return TextToSingle(AsString());
}

int64_t TVariableList::AsInt64() const
{
    return RoundToInt64(AsSingle());
}

std::string TVariableList::GetValueForList() const
{
    return GetForList(FValue);
}

std::string TVariableList::GetDefaultForList() const
{
    return GetForList(FDefault);
}

void TVariableList::LoadScheme(TPlainMemIniFile& aIni, const std::string& aSection)
{
    TVariable::LoadScheme(aIni, aSection);
    // Defaults to 0 when the key is missing. -1 marks an absent bit key, which matches "not a bit
    // field".
    FDefault = aIni.ReadInteger(aSection, "Default", 0);
    const int32_t firstBit = aIni.ReadInteger(aSection, "FirstBit", -1);
    const int32_t lastBit = aIni.ReadInteger(aSection, "LastBit", -1);
    // A bit field's bits must lie within the size; a first bit alone is kept in 8 bits as
    // it always was, since it only makes writes read first.
    if (lastBit != -1)
        CheckBitFieldKeys(firstBit, lastBit);
    FFirstBit = static_cast<int8_t>(firstBit);
    FLastBit = static_cast<int8_t>(lastBit);

    // Cleared so that a reload does not mix old captions with new ones.
    FValues.clear();
    std::vector<std::string> keys;
    // Other keys in the section, such as Default or FirstBit, fail the prefix test or the number
    // test below and are skipped.
    aIni.ReadSection(aSection, keys);
    const std::string_view prefix = CCaptionKeyPrefix;
    for (const auto& key : keys) {
        if (!key.starts_with(prefix))
            continue;
        int32_t number = 0;
        if (!TCustomIniFile::TryStrToInt(std::string_view(key).substr(prefix.size()), number))
            continue;
        if (!FValues.emplace(number, aIni.ReadString(aSection, key, "")).second)
            throw Exception(CListDuplicatesNotAllowed);
    }
    // Validation runs only once the whole caption table is built.
    CheckFields();
}

void TVariableList::CheckFields() const
{
    // A list with no captions could never be correct.
    if (FValues.empty())
        RaiseIncorrectFields();
    if (!FInformational && FSize != 1 && FSize != 2 && FSize != 4)
        RaiseIncorrectFields();
    if (IsBitField())
        CheckBitFieldKeys(FFirstBit, FLastBit);
    // A caption of a number the field cannot hold could never be chosen and written.
    if (!FInformational || FSize == 1 || FSize == 2 || FSize == 4) {
        for (const auto& entry : FValues) {
            // For example, a one-byte list with a Value256 key fails here.
            if (!Fits(entry.first))
                RaiseIncorrectFields();
        }
    }
}

void TVariableList::CheckSize(size_t aBytes) const
{
    // A buffer larger than the size passes, and Parse and Pack only touch the first FSize bytes.
    if ((FSize != 1 && FSize != 2 && FSize != 4) || aBytes < FSize)
        throw Exception(SchemeFormat(C_INCORRECT_SIZE_PARAMETER, {FName}));
}

void TVariableList::SaveValue(TMemIniFile& aIni) const
{
    // The raw number is stored, not its caption, so a saved value does not depend on caption text.
    aIni.WriteInteger(CConfigSection, FName, FValue);
}

void TVariableList::LoadValue(const TMemIniFile& aIni)
{
    // A missing key yields the default.
    FValue = aIni.ReadInteger(CConfigSection, FName, FDefault);
}

void TVariableList::Parse(std::span<const uint8_t> aData)
{
    CheckSize(aData.size());
    if (IsBitField()) {
        FValue = static_cast<int32_t>(
            GetBitField(aData, static_cast<uint16_t>(FFirstBit), static_cast<uint16_t>(FLastBit)));
        return;
    }
    uint32_t value = 0;
    // The least significant byte comes first: two bytes {0x80, 0x25} give 0x2580, which is 9600.
    for (size_t i = FSize; i-- > 0;)
        value = (value << 8) | aData[i];
    // In four bytes, values of 2^31 and above come out negative.
    FValue = static_cast<int32_t>(value);
}

void TVariableList::Pack(std::span<uint8_t> aData)
{
    TVariable::Pack(aData);
    CheckSize(aData.size());
    // The check comes before any write, so an out-of-range value leaves aData untouched.
    if (!Fits(FValue))
        throw Exception(SchemeFormat(C_VARIABLE_VALUE_NOT_WRITABLE, {FName}));
    if (IsBitField()) {
        SetBitField(aData, static_cast<uint16_t>(FFirstBit), static_cast<uint16_t>(FLastBit),
                    static_cast<uint32_t>(FValue));
        return;
    }
    const auto value = static_cast<uint32_t>(FValue);
    // Writes the low byte first, mirroring Parse, so 9600 in two bytes becomes 0x80, 0x25.
    for (size_t i = 0; i < FSize; ++i)
        aData[i] = static_cast<uint8_t>(value >> (8 * i));
}

// ---- Device descriptor ----------------------------------------------------------------------

void TVariableList::PackDescriptorJSON_Format(nlohmann::ordered_json& aJSONObject) const
{
    nlohmann::ordered_json format = nlohmann::ordered_json::object();
    // Raises for a size other than 1, 2 or 4, even for an informational list.
    CheckSize(FSize);
    // Gives "U8", "U16" or "U32".
    format["type"] = "U" + std::to_string(8 * FSize);
    if (FFirstBit != -1) {
        // Bits 4 to 7 are written as bit 4, size 4.
        format["bit"] = FFirstBit;
        format["size"] = FLastBit - FFirstBit + 1;
    }
    if (!FValues.empty()) {
        nlohmann::ordered_json values = nlohmann::ordered_json::array();
        // Only the numbers go here, in ascending order. Their captions go in the same order into
        // "captions".
        for (const auto& entry : FValues)
            values.push_back(entry.first);
        format["values"] = std::move(values);
    }
    aJSONObject["format"] = std::move(format);
}

void TVariableList::PackDescriptorJSON(nlohmann::ordered_json& aJSONObject) const
{
    TVariable::PackDescriptorJSON(aJSONObject);
    if (FValues.empty())
        return;
    nlohmann::ordered_json captions = nlohmann::ordered_json::array();
    for (const auto& entry : FValues)
        captions.push_back(entry.second);
    aJSONObject["captions"] = std::move(captions);
}

void TVariableList::ParseDescriptorJSON_Format(const nlohmann::ordered_json& aJSONObject)
{
    const std::string error = IncorrectFieldsText();
    const auto type = DescriptorString(aJSONObject, "type", error);
    // Without a type, the bits and values are not read either.
    if (!type)
        return;
    // Drops the first letter, so "U16" gives size 2. Any other width leaves FSize as it was.
    const std::string bits = type->empty() ? std::string() : type->substr(1);
    if (bits == "8")
        FSize = 1;
    else if (bits == "16")
        FSize = 2;
    else if (bits == "32")
        FSize = 4;
    if (const auto firstBit = DescriptorInteger(aJSONObject, "bit", error, -1, std::numeric_limits<int8_t>::max())) {
        FFirstBit = static_cast<int8_t>(*firstBit);
        if (const auto size = DescriptorInteger(aJSONObject, "size", error, 1, 32)) {
            // Bit 4 with size 4 gives last bit 7. Anything past 127 cannot be stored in an int8_t.
            const int64_t lastBit = *firstBit + *size - 1;
            if (lastBit > std::numeric_limits<int8_t>::max())
                throw Exception(error);
            FLastBit = static_cast<int8_t>(lastBit);
        }
    }
    if (const auto* values = DescriptorArray(aJSONObject, "values", error)) {
        for (const auto& item : *values) {
            const auto number = DescriptorIntegerValue(item, error, std::numeric_limits<int32_t>::min(),
                                                       std::numeric_limits<int32_t>::max());
            // Numbers start with empty captions. A repeated number keeps its first entry.
            FValues.emplace(static_cast<int32_t>(number), std::string());
        }
    }
}

void TVariableList::ParseDescriptorJSONMembers(const nlohmann::ordered_json& aJSONObject)
{
    TVariable::ParseDescriptorJSONMembers(aJSONObject);
    const std::string error = IncorrectFieldsText();
    if (const auto* captions = DescriptorArray(aJSONObject, "captions", error)) {
        // The i-th caption goes to the i-th smallest number.
        auto entry = FValues.begin();
        for (const auto& caption : *captions) {
            // A caption that is not a string raises even when it falls past the last number.
            if (!caption.is_string())
                throw Exception(error);
            if (entry == FValues.end())
                continue;  // more captions than numbers: the rest mean nothing
            (entry++)->second = caption.get<std::string>();
        }
    }
    CheckFields();
}

// ---- Copies ---------------------------------------------------------------------------------

void TVariableList::Assign(const TVariable& aVariable)
{
    TVariable::Assign(aVariable);
    // From another kind of variable, only the base part is copied.
    if (const auto* list = dynamic_cast<const TVariableList*>(&aVariable)) {
        FValue = list->FValue;
        FDefault = list->FDefault;
        FFirstBit = list->FFirstBit;
        FLastBit = list->FLastBit;
        FValues = list->FValues;
    }
}

std::unique_ptr<TVariable> TVariableList::Clone() const
{
    // The copy belongs to no scheme.
    auto copy = std::make_unique<TVariableList>(nullptr);
    copy->Assign(*this);
    return copy;
}
