/*
 * Holds the behaviour every scheme variable shares: loading and checking its keys from a scheme
 * INI section, copying, the predicates and colours of the grid, device reads and writes, and the
 * device descriptor JSON. A read runs ReadFrom, then ResolveReadableAddr, then ReadBytes, and
 * hands the bytes to the subclass's Parse. A write runs WriteToDevice: the optional OnWrite hook,
 * an optional read first, then Pack, WriteAt for each address set, and the AfterWrite hook.
 * FWasRead and FWasWritten are the state these share: a read sets the first and clears the second,
 * a successful write sets the second, and Default clears both. Descriptor parsing fills a Clone
 * and copies it back with Assign, so each subclass's Clone and Assign must carry all of its
 * fields.
 */
#include "VariableUnit.h"

#include "BytesRecordHelperUnit.h"
#include "CMSchemeUnit.h"
#include "ExceptionUnit.h"
#include "KTLParameterClassesUnit.h"
#include "PlainMemIniFiles.h"
#include "QRCMConstantsUnit.h"
#include "SchemeNumbersUnit.h"
#include "SchemeTextUnit.h"
#include "SeparatorUnit.h"

#include <algorithm>
#include <cstdio>

namespace {

// The pointer behind DynamicAddr is two bytes, low byte first.
constexpr uint16_t CPointerSize = 2;
constexpr uint16_t CPointerBlockSize = 64;  // the pointer is read in one block whatever COMChunk says
// 2^32: a variable's bytes must end within a 32-bit address space.
constexpr int64_t CAddressSpace = int64_t(1) << 32;
// The largest Size that fits the 16-bit FSize.
constexpr int32_t CMaxSize = 65535;
// The largest COMChunk that fits the 8-bit FCOMChunk.
constexpr int32_t CMaxCOMChunk = 255;
// A bit field spans at most 32 bits.
constexpr int32_t CMaxBitFieldBits = 32;

bool IsSet(int32_t aAddress)
{
    return aAddress != CNoAddress;
}

// Upper-case hex of the address's 32 bits, without leading zeros; for example 255 gives "FF".
std::string HexAddress(int32_t aAddress)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<uint32_t>(aAddress));
    return text;
}

// A member of a descriptor object of the wanted JSON type, or Exception naming it.
const nlohmann::ordered_json& Member(const nlohmann::ordered_json& aObject, const char* aName,
                                     nlohmann::ordered_json::value_t aType)
{
    // at() throws the library's exception for a missing member, which ParseDescriptorJSON turns
    // into C_DESCRIPTOR_MEMBER_INCORRECT. An integer is tested with is_number_integer, because the
    // library keeps unsigned numbers as a type of their own.
    const auto& member = aObject.at(aName);
    const bool numberWanted = aType == nlohmann::ordered_json::value_t::number_integer;
    if (numberWanted ? !member.is_number_integer() : member.type() != aType)
        throw Exception(SchemeFormat(C_DESCRIPTOR_MEMBER_INCORRECT, {aName}));
    return member;
}

int32_t AddressMember(const nlohmann::ordered_json& aObject, const char* aName)
{
    const auto& member = Member(aObject, aName, nlohmann::ordered_json::value_t::number_integer);
    const auto value = member.get<int64_t>();
    // The limit keeps the narrowing exact: 2147483647 passes, while 2147483648 raises the error.
    if (value < CNoAddress || value >= CAddressSpace / 2)
        throw Exception(SchemeFormat(C_DESCRIPTOR_MEMBER_INCORRECT, {aName}));
    return static_cast<int32_t>(value);
}

bool HasMember(const nlohmann::ordered_json& aObject, const char* aName)
{
    // Gives false for a value that is not an object, rather than throwing.
    return aObject.is_object() && aObject.contains(aName);
}

} // namespace

// The scheme may be null: Clone builds with nullptr and Assign then copies the source's scheme.
// Without a scheme, the read, write and visibility predicates let everything through.
TVariable::TVariable(TCMScheme* aCMScheme) : FCMScheme(aCMScheme) {}

TVariable::~TVariable() = default;

// The base type offers no elements for the device procedures to set, so SetSingleElement refuses
// each index.
size_t TVariable::SingleElementCount() const
{
    return 0;
}

bool TVariable::SetSingleElement(size_t, float)
{
    return false;
}

uint8_t TVariable::GetCommandByte() const
{
    return 0;
}

std::string TVariable::GetValueForList() const
{
    return {};
}

std::string TVariable::GetDefaultForList() const
{
    return {};
}

// Subclasses call this first and then restore their value from the default.
void TVariable::Default()
{
    FWasRead = false;
    FWasWritten = false;
}

// ---- Loading ------------------------------------------------------------------------------

void TVariable::LoadScheme(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection)
{
    // A key left out takes the default given here: the addresses take CNoAddress, Memory takes "E"
    // and COMChunk takes 64.
    auto& ini = aPlainMemIniFile;
    FName = ini.ReadString(aSection, "Name", "");
    FDescription = ini.ReadString(aSection, "Description", "");
    FHidden = ini.ReadBool(aSection, "Hidden", false);
    FStrictCondition = ini.ReadBool(aSection, "StrictCondition", false);
    FAddr = ini.ReadInteger(aSection, "Addr", CNoAddress);
    FProtectedAddr = ini.ReadInteger(aSection, "ProtectedAddr", CNoAddress);
    FDynamicAddr = ini.ReadInteger(aSection, "DynamicAddr", CNoAddress);
    FInvertedWriteAddr = ini.ReadInteger(aSection, "InvertedWriteAddr", CNoAddress);
    FInformational = ini.ReadBool(aSection, "Informational", false);
    FMemory = ini.ReadString(aSection, "Memory", "E");
    // Size and COMChunk of an exchanged variable are checked before they are narrowed, so
    // nothing is cut silently.
    const int32_t size = ini.ReadInteger(aSection, "Size", 0);
    const int32_t comChunk = ini.ReadInteger(aSection, "COMChunk", 64);
    FDoNotCache = ini.ReadBool(aSection, "DoNotCache", false);
    FReadOnly = ini.ReadBool(aSection, "ReadOnly", false);
    FFixed = ini.ReadBool(aSection, "Fixed", false);
    FPerserved = ini.ReadBool(aSection, "Perserved", false);
    FFactoryOnly = ini.ReadBool(aSection, "FactoryOnly", false);
    FRequired = ini.ReadBool(aSection, "Required", false);
    FOnClick = ini.ReadString(aSection, "OnClick", "");
    FOnWrite = ini.ReadString(aSection, "OnWrite", "");
    FAfterWrite = ini.ReadString(aSection, "AfterWrite", "");
    FOnCorrectnessCheck = ini.ReadString(aSection, "OnCorrectnessCheck", "");
    FAfterUserInput = ini.ReadString(aSection, "AfterUserInput", "");

    FCondition = ini.ConsumeValues(aSection, "Condition");
    // Cleared first, so that loading the same object again does not append to the old arguments.
    // The parse result is ignored, so every text adds one element, in order.
    FOnClickIntegerArguments.clear();
    for (const auto& text : ini.ConsumeValues(aSection, "OnClickIntegerArgument")) {
        int32_t value = 0;
        TCustomIniFile::TryStrToInt(text, value);
        FOnClickIntegerArguments.push_back(value);
    }
    FOnClickFloatArguments.clear();
    for (const auto& text : ini.ConsumeValues(aSection, "OnClickFloatArgument")) {
        double value = 0;
        TryTextToDouble(text, value);
        // A number beyond the float's range becomes ±inf rather than an undefined conversion.
        FOnClickFloatArguments.push_back(NarrowToSingle(value));
    }
    FOnClickStringArguments = ini.ConsumeValues(aSection, "OnClickStringArgument");
    FAfterWriteStringArguments = ini.ConsumeValues(aSection, "AfterWriteStringArgument");
    FAfterUserInputStringArguments = ini.ConsumeValues(aSection, "AfterUserInputStringArgument");

    // Checked while still 32-bit: Size 65536 would otherwise narrow to 0 without a sound.
    ValidateCommonKeys(ini, aSection, size, comChunk);
    FSize = static_cast<uint16_t>(size);
    FCOMChunk = static_cast<uint8_t>(comChunk);
}

// Everything a device exchange relies on is checked here, so a loaded variable never sends a
// cut size, a zero block size, a range past the address space or an area letter that is not
// one: such a scheme fails to load instead. Informational and special variables are never
// exchanged, so their layout keys are kept as given (narrowed to the fields) and not checked.
void TVariable::ValidateCommonKeys(const TPlainMemIniFile& aIni, const std::string& aSection, int32_t aSize,
                                   int32_t aCOMChunk) const
{
    // IsSpecial goes by TypeName, a virtual call, which is why this runs from LoadScheme and not
    // from a constructor.
    if (FInformational || IsSpecial())
        return;
    // Size must be 1 to 65535, and COMChunk 1 to 255.
    if (aSize < 1 || aSize > CMaxSize)
        RaiseIncorrectFields();
    if (aCOMChunk < 1 || aCOMChunk > CMaxCOMChunk)
        RaiseIncorrectFields();
    // Every address must be CNoAddress or higher, and a set one must leave all Size bytes inside
    // the 32-bit space.
    for (const int32_t address : {FAddr, FProtectedAddr, FDynamicAddr, FInvertedWriteAddr}) {
        if (address < CNoAddress || (IsSet(address) && int64_t(address) + aSize > CAddressSpace))
            RaiseIncorrectFields();
    }
    // InvertedWriteAddr alone gives no place to read from. Memory must be present as a key, since
    // the "E" default does not satisfy it, and its first character must be printable ASCII above
    // the space.
    const bool hasAddress = FAddr >= 0 || FProtectedAddr >= 0 || FDynamicAddr >= 0;
    const bool memoryUsable = !FMemory.empty() && FMemory[0] > ' ' && FMemory[0] < 0x7F;
    if (!aIni.ValueExists(aSection, "Name") || !hasAddress || !aIni.ValueExists(aSection, "Memory") || !memoryUsable)
        RaiseIncorrectFields();
}

std::string TVariable::IncorrectFieldsText() const
{
    return SchemeFormat(C_INCORRECT_VARIABLE_FIELDS, {FName});
}

// Subclasses use this for their own key checks too, as TVariableSpecial does; the error message
// names FName.
void TVariable::RaiseIncorrectFields() const
{
    throw Exception(IncorrectFieldsText());
}

// Both keys absent means no bit field, and the first alone means one bit. With FSize 2 the bits
// run 0 to 15: first 3 with last 15 passes (13 bits), while last 16 or last 2 fails.
void TVariable::CheckBitFieldKeys(int32_t aFirstBit, int32_t aLastBit) const
{
    const int32_t bits = int32_t(FSize) * 8;
    const auto within = [bits](int32_t aBit) { return aBit >= 0 && aBit < bits; };
    if (aFirstBit == CNoAddress && aLastBit == CNoAddress)
        return;
    if (!within(aFirstBit))
        RaiseIncorrectFields();
    if (aLastBit == CNoAddress)
        return;
    if (!within(aLastBit) || aLastBit < aFirstBit || aLastBit - aFirstBit + 1 > CMaxBitFieldBits)
        RaiseIncorrectFields();
}

// ---- Type-dependent defaults ----------------------------------------------------------------

void TVariable::Parse(std::span<const uint8_t>) {}

// A fixed variable is reset before any subclass packs it, so it always sends its default.
// Subclasses therefore call this first.
void TVariable::Pack(std::span<uint8_t>)
{
    if (FFixed)
        Default();
}

// Returning true makes WriteToDevice load the device's current bytes into the buffer before Pack,
// so Pack can keep the bits it does not own.
bool TVariable::ReadBeforeWriteRequired() const
{
    return false;
}

// Runs only when OnWrite is not empty; false stops the write before anything is sent.
bool TVariable::OnWrite(TExchangeInterface&, TLogStrings*)
{
    return true;
}

bool TVariable::AfterWrite(TExchangeInterface&, TLogStrings*)
{
    return true;
}

// Subclasses add their own limits after this.
void TVariable::ForceTechNumberRules()
{
    FFactoryOnly = true;
}

// Copies every base field, including the scheme and the read/written flags. Subclasses call this
// and then copy their own fields when the source is of their type.
void TVariable::Assign(const TVariable& aVariable)
{
    if (&aVariable == this)
        return;
    FName = aVariable.FName;
    FDescription = aVariable.FDescription;
    FHidden = aVariable.FHidden;
    FCondition = aVariable.FCondition;
    FStrictCondition = aVariable.FStrictCondition;
    FAddr = aVariable.FAddr;
    FProtectedAddr = aVariable.FProtectedAddr;
    FDynamicAddr = aVariable.FDynamicAddr;
    FInvertedWriteAddr = aVariable.FInvertedWriteAddr;
    FInformational = aVariable.FInformational;
    FMemory = aVariable.FMemory;
    FSize = aVariable.FSize;
    FCOMChunk = aVariable.FCOMChunk;
    FDoNotCache = aVariable.FDoNotCache;
    FReadOnly = aVariable.FReadOnly;
    FFixed = aVariable.FFixed;
    FPerserved = aVariable.FPerserved;
    FFactoryOnly = aVariable.FFactoryOnly;
    FRequired = aVariable.FRequired;
    FOnClick = aVariable.FOnClick;
    FOnWrite = aVariable.FOnWrite;
    FAfterWrite = aVariable.FAfterWrite;
    FOnCorrectnessCheck = aVariable.FOnCorrectnessCheck;
    FAfterUserInput = aVariable.FAfterUserInput;
    FOnClickIntegerArguments = aVariable.FOnClickIntegerArguments;
    FOnClickFloatArguments = aVariable.FOnClickFloatArguments;
    FOnClickStringArguments = aVariable.FOnClickStringArguments;
    FAfterWriteStringArguments = aVariable.FAfterWriteStringArguments;
    FAfterUserInputStringArguments = aVariable.FAfterUserInputStringArguments;
    FWasRead = aVariable.FWasRead;
    FWasWritten = aVariable.FWasWritten;
    FCMScheme = aVariable.FCMScheme;
    FDisplayColor = aVariable.FDisplayColor;
}

// ---- Predicates -----------------------------------------------------------------------------

bool TVariable::FactoryOnlyRuleInForce() const
{
    // Without a scheme the rule is never in force.
    return FCMScheme != nullptr && FCMScheme->FactoryOnlyRuleInForce();
}

bool TVariable::IsSpecial() const
{
    return TypeName() == "special";
}

bool TVariable::CheckCondition() const
{
    // The scheme evaluates the conditions; an empty list or no scheme always passes.
    if (FCMScheme == nullptr || FCondition.empty())
        return true;
    return FCMScheme->CheckCondition(*this);
}

bool TVariable::IsClickable() const
{
    return !FReadOnly && !FFixed && !FPerserved && !FInformational && CheckCondition();
}

bool TVariable::IsReadable() const
{
    // Without a scheme even special and informational variables count as readable.
    if (FCMScheme == nullptr)
        return true;
    return !IsSpecial() && !FInformational;
}

bool TVariable::IsWritable() const
{
    if (FCMScheme == nullptr)
        return true;
    // A Perserved variable is writable only after a read (FWasRead, which Default clears). A
    // factory-only variable is not writable while the scheme enforces the rule.
    bool result = !FReadOnly && !IsSpecial() && !FInformational;
    if (FPerserved)
        result = result && FWasRead;
    if (FactoryOnlyRuleInForce())
        result = result && !FFactoryOnly;
    return result && CheckCondition();
}

bool TVariable::IsVisible() const
{
    if (FCMScheme == nullptr)
        return true;
    return !FHidden && !(FactoryOnlyRuleInForce() && FFactoryOnly);
}

bool TVariable::IsOverlooked() const
{
    // Compares the list texts, so a value that only prints the same as the default counts as
    // unchanged. The base texts are both empty, so a required variable whose type does not
    // override them is always flagged.
    return FRequired && (GetValueForList() == GetDefaultForList() || !IsCorrect());
}

uint32_t TVariable::GetNameColorForList() const
{
    // A failed condition takes the colour first, before the overlooked check.
    if (!CheckCondition())
        return CConditionFailedColor;
    return IsOverlooked() ? COverlookedNameColor : CNameColor;
}

uint32_t TVariable::GetValueColorForList() const
{
    if (!CheckCondition())
        return CConditionFailedColor;
    return FDisplayColor.GetColor();
}

TNameStyle TVariable::GetNameStyleForList() const
{
    return IsOverlooked() ? TNameStyle::Bold : TNameStyle::Regular;
}

std::string TVariable::GetHint() const
{
    // The last case that applies wins.
    std::string hint;
    // Priority from highest: Informational, Perserved, Fixed, ReadOnly; for example ReadOnly
    // together with Informational shows the informational text.
    if (FReadOnly)
        hint = CVariableReadOnly;
    if (FFixed)
        hint = SchemeFormat(CVariableFixed, {GetDefaultForList()});
    if (FPerserved)
        hint = CVariablePerserved;
    if (FInformational)
        hint = CVariableInformational;
    return hint;
}

TSeparator* TVariable::GetParentSeparator() const
{
    if (FCMScheme == nullptr)
        return nullptr;
    // The first separator in list order that holds this variable; null without a scheme or when
    // none holds it.
    for (const auto& element : FCMScheme->FListElements) {
        if (element.Separator != nullptr && element.Separator->ContainsVariable(this))
            return element.Separator;
    }
    return nullptr;
}

// ---- Device exchange ------------------------------------------------------------------------

bool TVariable::ReadBytes(const TExchangeInterface& aExchangeInterface, int32_t aAddr, std::span<uint8_t> aData,
                          TUlvasMemoryCaches* aUlvasMemoryCaches) const
{
    // Transfers in FCOMChunk-byte blocks, through the caches when they are given.
    const uint16_t blockSize = FCOMChunk;
    const auto size = static_cast<int32_t>(aData.size());
    if (aUlvasMemoryCaches != nullptr)
        return ReadDeviceMemoryCached(&aExchangeInterface, AreaLetter(), static_cast<uint32_t>(aAddr), aData.data(),
                                      size, *aUlvasMemoryCaches, blockSize);
    return ReadDeviceMemory(&aExchangeInterface, AreaLetter(), static_cast<uint32_t>(aAddr), aData.data(), size,
                            blockSize);
}

int32_t TVariable::ResolveReadableAddr(const TExchangeInterface& aExchangeInterface,
                                       TUlvasMemoryCaches* aUlvasMemoryCaches) const
{
    if (AreaLetter() == '\0')
        return CNoAddress;  // a variable built by hand without an area has nothing to read
    int32_t result = CNoAddress;
    // Priority from lowest: the dynamic pointer, then ProtectedAddr, then Addr. A failed pointer
    // read returns CNoAddress even when Addr is set, because it returns before those overrides.
    if (IsSet(FDynamicAddr)) {
        uint8_t pointer[CPointerSize] = {};
        const auto address = static_cast<uint32_t>(FDynamicAddr);
        const bool read =
            aUlvasMemoryCaches != nullptr
                ? ReadDeviceMemoryCached(&aExchangeInterface, AreaLetter(), address, pointer, CPointerSize,
                                         *aUlvasMemoryCaches, CPointerBlockSize)
                : ReadDeviceMemory(&aExchangeInterface, AreaLetter(), address, pointer, CPointerSize,
                                   CPointerBlockSize);
        if (!read)
            return CNoAddress;
        // Little-endian: bytes 0x34 then 0x12 give 0x1234.
        result = pointer[0] | (pointer[1] << 8);
    }
    if (IsSet(FProtectedAddr))
        result = FProtectedAddr;
    if (IsSet(FAddr))
        result = FAddr;
    return result;
}

int32_t TVariable::GetReadableAddr(const TExchangeInterface& aExchangeInterface) const
{
    return ResolveReadableAddr(aExchangeInterface, nullptr);
}

int32_t TVariable::CachedGetReadableAddr(const TExchangeInterface& aExchangeInterface,
                                         TUlvasMemoryCaches& aUlvasMemoryCaches) const
{
    return ResolveReadableAddr(aExchangeInterface, &aUlvasMemoryCaches);
}

bool TVariable::ReadFrom(const TExchangeInterface& aExchangeInterface, int32_t& aAddr, std::span<uint8_t> aData,
                         TUlvasMemoryCaches* aUlvasMemoryCaches)
{
    // An empty buffer means parse into the variable; any other buffer must hold exactly FSize
    // bytes.
    if (!aData.empty() && aData.size() != FSize)
        throw Exception("TVariable.ReadFromDevice: the buffer does not hold Size bytes");
    aAddr = ResolveReadableAddr(aExchangeInterface, aUlvasMemoryCaches);
    if (aAddr < 0)
        return false;
    std::vector<uint8_t> buffer(FSize, 0);
    if (!ReadBytes(aExchangeInterface, aAddr, buffer, aUlvasMemoryCaches))
        return false;
    // With a caller's buffer the bytes only go there and the variable's value stays as it was, yet
    // the variable still counts as read.
    if (aData.empty())
        Parse(buffer);
    else
        std::copy(buffer.begin(), buffer.end(), aData.begin());
    FWasRead = true;
    FWasWritten = false;
    return true;
}

bool TVariable::ReadFromDevice(const TExchangeInterface& aExchangeInterface)
{
    int32_t address = CNoAddress;
    return ReadFrom(aExchangeInterface, address, {}, nullptr);
}

bool TVariable::ReadFromDevice(const TExchangeInterface& aExchangeInterface, int32_t& aAddr, std::span<uint8_t> aData)
{
    return ReadFrom(aExchangeInterface, aAddr, aData, nullptr);
}

bool TVariable::CachedReadFromDevice(const TExchangeInterface& aExchangeInterface,
                                     TUlvasMemoryCaches& aUlvasMemoryCaches)
{
    int32_t address = CNoAddress;
    return ReadFrom(aExchangeInterface, address, {}, &aUlvasMemoryCaches);
}

bool TVariable::CachedReadFromDevice(const TExchangeInterface& aExchangeInterface, int32_t& aAddr,
                                     std::span<uint8_t> aData, TUlvasMemoryCaches& aUlvasMemoryCaches)
{
    return ReadFrom(aExchangeInterface, aAddr, aData, &aUlvasMemoryCaches);
}

void TVariable::LogFailedRead(int32_t aAddr, TLogStrings* aLogStrings) const
{
    if (aLogStrings == nullptr)
        return;
    // One line naming the variable, its area, address and size, with the failed result.
    aLogStrings->push_back(FName + " @ " + FMemory + ":0x" + HexAddress(aAddr) + " (" + std::to_string(FSize) +
                           ") -> " + C_EXCHANGE_RESULTS[false]);
}

bool TVariable::WriteAt(TExchangeInterface& aExchangeInterface, int32_t aAddr, std::span<const uint8_t> aData,
                        bool aInverted, TLogStrings* aLogStrings) const
{
    const bool result = WriteDeviceMemory(&aExchangeInterface, AreaLetter(), static_cast<uint32_t>(aAddr),
                                          aData.data(), static_cast<int32_t>(aData.size()), FCOMChunk);
    if (aLogStrings != nullptr) {
        // An inverted write logs a marker rather than the value, since its bytes are complemented.
        const std::string value = aInverted ? std::string("<inverted>") : GetValueForList();
        aLogStrings->push_back(FName + " @ " + FMemory + ":0x" + HexAddress(aAddr) + " (" + std::to_string(FSize) +
                               ") = " + value + " {" + TBytesRecordHelper::ToHexString(aData, " ") + "} -> " +
                               C_EXCHANGE_RESULTS[result]);
    }
    return result;
}

bool TVariable::WriteToDevice(TExchangeInterface& aExchangeInterface, TLogStrings* aLogStrings)
{
    // Stays false unless some step runs, so a write where nothing runs reports failure and does
    // not mark the variable written.
    bool result = false;
    if (!FOnWrite.empty()) {
        result = OnWrite(aExchangeInterface, aLogStrings);
        if (!result)
            return false;
    }
    // FSize zero bytes; Pack fills them, or overlays the bytes read just below.
    std::vector<uint8_t> buffer(FSize, 0);
    int32_t readAddress = CNoAddress;
    // A bit field's bytes are read and written in two exchanges, each under the device lock,
    // not as one locked step: a write from elsewhere in between is overwritten.
    const bool readFirst = ReadBeforeWriteRequired();
    if (readFirst) {
        // Fills the buffer with the device's raw bytes and the resolved address, pointer included,
        // without parsing them.
        result = ReadFromDevice(aExchangeInterface, readAddress, buffer);
        if (!result) {
            LogFailedRead(readAddress, aLogStrings);
            return false;
        }
    }
    // Without that read, the pointer is resolved here so the dynamic write has an address.
    if (IsSet(FDynamicAddr) && !readFirst) {
        readAddress = GetReadableAddr(aExchangeInterface);
        if (readAddress == CNoAddress) {
            LogFailedRead(readAddress, aLogStrings);
            return false;
        }
    }
    if (FFixed)
        Default();
    Pack(buffer);
    if (AreaLetter() == '\0' && (IsSet(FAddr) || IsSet(FProtectedAddr) || IsSet(FDynamicAddr)))
        return false;  // only a variable built by hand can lack an area; nothing to address
    // Addr, ProtectedAddr, the dynamic address and then the inverted copy, in that order; the
    // first failure stops the rest, so earlier areas may already hold the new value.
    if (IsSet(FAddr)) {
        result = WriteAt(aExchangeInterface, FAddr, buffer, false, aLogStrings);
        if (!result)
            return false;
    }
    if (IsSet(FProtectedAddr)) {
        SendDWCommand(&aExchangeInterface);  // a refused "DW" shows as the failed write below
        result = WriteAt(aExchangeInterface, FProtectedAddr, buffer, false, aLogStrings);
        if (!result)
            return false;
    }
    if (IsSet(FDynamicAddr)) {
        result = WriteAt(aExchangeInterface, readAddress, buffer, false, aLogStrings);
        if (!result)
            return false;
    }
    if (IsSet(FInvertedWriteAddr)) {
        // Complemented in place after the plain writes, for example 0x0F becomes 0xF0.
        for (auto& byte : buffer)
            byte = static_cast<uint8_t>(~byte);
        result = WriteAt(aExchangeInterface, FInvertedWriteAddr, buffer, true, aLogStrings);
        if (!result)
            return false;
    }
    if (!FAfterWrite.empty()) {
        result = AfterWrite(aExchangeInterface, aLogStrings);
        if (!result)
            return false;
    }
    // Only a write that did something successfully counts as written.
    if (result)
        FWasWritten = true;
    return result;
}

// ---- Device descriptor ----------------------------------------------------------------------

void TVariable::PackDescriptorJSON_Default(nlohmann::ordered_json&) const {}

void TVariable::ParseDescriptorJSON_Default(const nlohmann::ordered_json&) {}

// Members appear in this order (name, default, format, address), since ordered_json keeps
// insertion order.
void TVariable::PackDescriptorJSON(nlohmann::ordered_json& aJSONObject) const
{
    aJSONObject["name"] = FName;
    PackDescriptorJSON_Default(aJSONObject);
    PackDescriptorJSON_Format(aJSONObject);
    PackDescriptorJSON_Address(aJSONObject);
}

void TVariable::PackDescriptorJSON_Address(nlohmann::ordered_json& aJSONObject) const
{
    nlohmann::ordered_json address = nlohmann::ordered_json::object();
    // Addr wins over ProtectedAddr, and "protected" is written only when Addr is absent. A dynamic
    // address is used only when neither is set, and with no address at all the member is left out.
    // For example Addr 16 in "E" gives {"memory":"E","offset":16}.
    if (IsSet(FAddr) || IsSet(FProtectedAddr)) {
        address["memory"] = FMemory;
        address["offset"] = IsSet(FAddr) ? FAddr : FProtectedAddr;
        if (!IsSet(FAddr))
            address["protected"] = true;
        if (IsSet(FInvertedWriteAddr))
            address["inverted"] = FInvertedWriteAddr;
    } else if (IsSet(FDynamicAddr)) {
        address["type"] = "indirect";
        address["reference"] = {{"format", {{"type", "U16"}}},
                                {"address", {{"memory", FMemory}, {"offset", FDynamicAddr}}},
                                {"memory", FMemory}};
    } else {
        return;
    }
    aJSONObject["address"] = std::move(address);
}

void TVariable::ParseDescriptorJSON_Address(const nlohmann::ordered_json& aJSONObject)
{
    using value_t = nlohmann::ordered_json::value_t;
    if (!aJSONObject.is_object())
        throw Exception(SchemeFormat(C_DESCRIPTOR_MEMBER_INCORRECT, {"address"}));
    // A missing "type" means direct; any other type leaves every field as it was.
    std::string type = "direct";
    if (HasMember(aJSONObject, "type"))
        type = Member(aJSONObject, "type", value_t::string).get<std::string>();
    if (type == "direct") {
        // A direct address without "memory" is ignored entirely, its offset included.
        if (!HasMember(aJSONObject, "memory"))
            return;
        FMemory = Member(aJSONObject, "memory", value_t::string).get<std::string>();
        if (HasMember(aJSONObject, "offset")) {
            // "protected": true puts the offset into ProtectedAddr instead of Addr.
            const bool isProtected =
                HasMember(aJSONObject, "protected") && Member(aJSONObject, "protected", value_t::boolean).get<bool>();
            (isProtected ? FProtectedAddr : FAddr) = AddressMember(aJSONObject, "offset");
        }
        if (HasMember(aJSONObject, "inverted"))
            FInvertedWriteAddr = AddressMember(aJSONObject, "inverted");
    } else if (type == "indirect") {
        if (HasMember(aJSONObject, "memory"))
            FMemory = Member(aJSONObject, "memory", value_t::string).get<std::string>();
        if (!HasMember(aJSONObject, "reference"))
            return;
        const auto& reference = Member(aJSONObject, "reference", value_t::object);
        // Both layouts: the pointer's place nested as reference -> address -> offset (as
        // written here), or its offset directly in the reference.
        if (HasMember(reference, "address")) {
            const auto& place = Member(reference, "address", value_t::object);
            if (!HasMember(aJSONObject, "memory") && HasMember(place, "memory"))
                FMemory = Member(place, "memory", value_t::string).get<std::string>();
            if (HasMember(place, "offset"))
                FDynamicAddr = AddressMember(place, "offset");
        } else if (HasMember(reference, "offset")) {
            FDynamicAddr = AddressMember(reference, "offset");
        }
        // The memory comes from the top-level "memory" first, then from the reference's, then from
        // the nested place's, because this line runs after the place's.
        if (!HasMember(aJSONObject, "memory") && HasMember(reference, "memory"))
            FMemory = Member(reference, "memory", value_t::string).get<std::string>();
    }
}

void TVariable::ParseDescriptorJSONMembers(const nlohmann::ordered_json& aJSONObject)
{
    using value_t = nlohmann::ordered_json::value_t;
    if (HasMember(aJSONObject, "name"))
        FName = Member(aJSONObject, "name", value_t::string).get<std::string>();
    ParseDescriptorJSON_Default(aJSONObject);
    if (HasMember(aJSONObject, "format"))
        ParseDescriptorJSON_Format(Member(aJSONObject, "format", value_t::object));
    if (HasMember(aJSONObject, "address"))
        ParseDescriptorJSON_Address(Member(aJSONObject, "address", value_t::object));
    // The parsed variable starts from its default, with the read and written flags cleared.
    Default();
}

void TVariable::ParseDescriptorJSON(const nlohmann::ordered_json& aJSONObject)
{
    if (!aJSONObject.is_object())
        throw Exception(SchemeFormat(C_DESCRIPTOR_MEMBER_INCORRECT, {FName}));
    // Read into a copy, so a member of the wrong type leaves this variable as it was.
    auto copy = Clone();
    // Only the library's exceptions are reworded here; an Exception from Member passes through
    // unchanged. Either way Assign is never reached.
    try {
        copy->ParseDescriptorJSONMembers(aJSONObject);
    } catch (const nlohmann::ordered_json::exception& error) {
        throw Exception(SchemeFormat(C_DESCRIPTOR_MEMBER_INCORRECT, {error.what()}));
    }
    Assign(*copy);
}

std::string TVariable::BuildDescriptorCompactJSON() const
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    PackDescriptorJSON(object);
    // Compact, with non-ASCII kept as UTF-8; invalid UTF-8 is replaced instead of throwing.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool TVariable::IsNameKTLParameterCompatible() const
{
    const size_t comma = FName.find(',');
    // Exactly one comma is needed: "A,B" checks "A" as the parameter name and "B" as the unit,
    // while "A,B,C" or a name without a comma gives false.
    if (comma == std::string::npos || FName.find(',', comma + 1) != std::string::npos)
        return false;
    return IsKTLParameterName(std::string_view(FName).substr(0, comma)) &&
           IsKTLUnit(std::string_view(FName).substr(comma + 1));
}
