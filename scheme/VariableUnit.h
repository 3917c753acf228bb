#pragma once
// TVariable: what every scheme variable shares. One value living in device memory at a place
// a [Variable] (or [TechNumber]) section describes: its common keys and their checks, the
// memory area, size and the four kinds of address, the behaviour flags, the hooks' keywords
// and arguments, the read/written marks, the predicates, colours, style and hint the grid
// shows, the address to read, the variable's part of the device descriptor, copying, and the
// reads and writes against the device with their log lines. The value itself belongs to the
// types derived from it; they are created by name through TVariableRegistry.
#include "DisplayColorUnit.h"
#include "ExchangeCacheUnit.h"
#include "ExchangeInterfaceLinuxUnit.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class TCMScheme;
class TSeparator;
class TPlainMemIniFile;
class TMemIniFile;

// A write's log lines, owned by the caller.
using TLogStrings = std::vector<std::string>;

enum class TNameStyle { Regular, Bold };

// Hints of the grid.
inline constexpr const char* CVariableReadOnly = "Только для чтения";
inline constexpr const char* CVariableFixed = "Принудительная запись: %s";
inline constexpr const char* CVariablePerserved = "Редактирование недоступно";
inline constexpr const char* CVariableInformational =
    "Приведено для информации; не может быть прочитано или записано в прибор";

// Colours of the grid's name and value cells (ARGB).
constexpr uint32_t CConditionFailedColor = 0xFF969696;
constexpr uint32_t COverlookedNameColor = 0xFFFF8C00;
constexpr uint32_t CNameColor = 0xFF000000;

// An address that is not given.
constexpr int32_t CNoAddress = -1;

class TVariable {
public:
    explicit TVariable(TCMScheme* aCMScheme);
    virtual ~TVariable();
    TVariable(const TVariable&) = delete;
    TVariable& operator=(const TVariable&) = delete;

    // ---- Fields ---------------------------------------------------------------------------
    std::string FName;
    std::string FDescription;
    bool FHidden = false;
    std::vector<std::string> FCondition;
    bool FStrictCondition = false;
    int32_t FAddr = CNoAddress;
    int32_t FProtectedAddr = CNoAddress;      // written after the "DW" step
    int32_t FDynamicAddr = CNoAddress;        // place of a 16-bit little-endian pointer to the value
    int32_t FInvertedWriteAddr = CNoAddress;  // a second copy, every byte inverted
    bool FInformational = false;
    std::string FMemory = "E";  // its first character is the area letter
    uint16_t FSize = 0;
    uint8_t FCOMChunk = 64;
    bool FDoNotCache = false;
    bool FReadOnly = false;
    bool FFixed = false;
    bool FPerserved = false;
    bool FFactoryOnly = false;
    bool FRequired = false;
    std::string FOnClick;
    std::string FOnWrite;
    std::string FAfterWrite;
    std::string FOnCorrectnessCheck;
    std::string FAfterUserInput;
    std::vector<int32_t> FOnClickIntegerArguments;
    std::vector<float> FOnClickFloatArguments;
    std::vector<std::string> FOnClickStringArguments;
    std::vector<std::string> FAfterWriteStringArguments;
    std::vector<std::string> FAfterUserInputStringArguments;
    bool FWasRead = false;
    bool FWasWritten = false;
    TCMScheme* FCMScheme = nullptr;  // not owned; may be null
    TDisplayColor FDisplayColor {};

    // ---- What the types give --------------------------------------------------------------

    // The scheme's Type word of the class, lower case ("integer", "special", ...). Where the
    // engine asks what a variable is, it asks this.
    virtual std::string TypeName() const = 0;
    // The value lies within the type's limits.
    virtual bool IsCorrect() const = 0;
    virtual std::string AsString() const = 0;
    virtual float AsSingle() const = 0;  // NaN when the value has none
    virtual int64_t AsInt64() const = 0;
    // The 32-bit float values the device procedures compute: a float has one, a float array
    // one per element, other types none (0 here). SetSingleElement stores the engineering
    // value of element aIndex; False, and nothing changed, past the count (always here).
    virtual size_t SingleElementCount() const;
    virtual bool SetSingleElement(size_t aIndex, float aValue);
    // The command byte a special variable sends to the device; 0 here.
    virtual uint8_t GetCommandByte() const;
    // The value and the default as the grid shows them; empty here.
    virtual std::string GetValueForList() const;
    virtual std::string GetDefaultForList() const;
    // Clears the read and written marks; the types then set the default value.
    virtual void Default();
    // The common keys, read and checked (see the .cpp); the types call it first, then read
    // their own keys.
    virtual void LoadScheme(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection);
    // The value in a configuration file, section "Config", key FName.
    virtual void SaveValue(TMemIniFile& aMemIniFile) const = 0;
    virtual void LoadValue(const TMemIniFile& aMemIniFile) = 0;
    // The value out of / into exactly FSize device bytes. Parse does nothing here; Pack makes a
    // fixed variable take its default.
    virtual void Parse(std::span<const uint8_t> aData);
    virtual void Pack(std::span<uint8_t> aData);
    // A bit field must read the bytes around it before it is written.
    virtual bool ReadBeforeWriteRequired() const;
    // Write hooks, run by WriteToDevice when their keyword is set; True here. They get the
    // caller's link record and may change it.
    virtual bool OnWrite(TExchangeInterface& aExchangeInterface, TLogStrings* aLogStrings);
    virtual bool AfterWrite(TExchangeInterface& aExchangeInterface, TLogStrings* aLogStrings);
    // What the loader imposes on the [TechNumber] variable: factory-only here; the text type
    // adds exactly 8 characters, digits only.
    virtual void ForceTechNumberRules();
    // Copies every base field (texts and arrays by value, the scheme by reference); the types
    // copy their own fields when aVariable is of their class.
    virtual void Assign(const TVariable& aVariable);
    // A variable of the same class, with no scheme, then Assign(*this).
    virtual std::unique_ptr<TVariable> Clone() const = 0;

    // ---- Predicates, colours, hint ----------------------------------------------------------
    bool CheckCondition() const;
    virtual bool IsClickable() const;
    virtual bool IsReadable() const;
    virtual bool IsWritable() const;
    virtual bool IsVisible() const;
    bool IsSpecial() const;
    // Required, and left at its default or not correct.
    bool IsOverlooked() const;
    uint32_t GetNameColorForList() const;
    uint32_t GetValueColorForList() const;
    TNameStyle GetNameStyleForList() const;
    std::string GetHint() const;
    TSeparator* GetParentSeparator() const;

    // ---- Device exchange ------------------------------------------------------------------

    // The address to read from: FAddr, else FProtectedAddr, else the pointer at FDynamicAddr;
    // -1 when there is none, when the area is not given, or when the pointer read fails (the
    // pointer is read whenever FDynamicAddr is set).
    int32_t GetReadableAddr(const TExchangeInterface& aExchangeInterface) const;
    int32_t CachedGetReadableAddr(const TExchangeInterface& aExchangeInterface,
                                  TUlvasMemoryCaches& aUlvasMemoryCaches) const;

    // Reads FSize bytes at the readable address and parses them into the value. True on
    // success, which sets FWasRead and clears FWasWritten; a failure changes nothing. Errors
    // the front end raises (link kind 0) and errors of Parse pass through.
    bool ReadFromDevice(const TExchangeInterface& aExchangeInterface);
    // The same; aAddr gets the address read (or -1). A non-empty aData (exactly FSize bytes)
    // receives the bytes instead, and the value stays as it is.
    bool ReadFromDevice(const TExchangeInterface& aExchangeInterface, int32_t& aAddr, std::span<uint8_t> aData);
    // The same through the caller's read cache: only bytes it does not hold are read.
    bool CachedReadFromDevice(const TExchangeInterface& aExchangeInterface, TUlvasMemoryCaches& aUlvasMemoryCaches);
    bool CachedReadFromDevice(const TExchangeInterface& aExchangeInterface, int32_t& aAddr, std::span<uint8_t> aData,
                              TUlvasMemoryCaches& aUlvasMemoryCaches);
    // Writes the value at every address it has, runs the hooks and adds one line per step to
    // aLogStrings (when given). Stops at the first failure. True sets FWasWritten.
    bool WriteToDevice(TExchangeInterface& aExchangeInterface, TLogStrings* aLogStrings);

    // ---- Device descriptor ----------------------------------------------------------------
    // "name", the type's default and format members, then "address".
    virtual void PackDescriptorJSON(nlohmann::ordered_json& aJSONObject) const;
    // Reads such an object back, then takes the default just read. A member of the wrong type
    // raises Exception and leaves the variable as it was.
    void ParseDescriptorJSON(const nlohmann::ordered_json& aJSONObject);
    void PackDescriptorJSON_Address(nlohmann::ordered_json& aJSONObject) const;
    void ParseDescriptorJSON_Address(const nlohmann::ordered_json& aJSONObject);
    // The descriptor object as compact JSON text.
    std::string BuildDescriptorCompactJSON() const;
    // FName is "<parameter>, <unit>" from the laboratory software's tables: exactly one ",",
    // each part found there once trimmed, letter case ignored.
    bool IsNameKTLParameterCompatible() const;

protected:
    virtual void PackDescriptorJSON_Default(nlohmann::ordered_json& aJSONObject) const;
    virtual void ParseDescriptorJSON_Default(const nlohmann::ordered_json& aJSONObject);
    virtual void PackDescriptorJSON_Format(nlohmann::ordered_json& aJSONObject) const = 0;
    virtual void ParseDescriptorJSON_Format(const nlohmann::ordered_json& aJSONObject) = 0;
    // The members of a descriptor object, read into this variable in place; the types add
    // their own after calling this one. ParseDescriptorJSON runs it on a copy.
    virtual void ParseDescriptorJSONMembers(const nlohmann::ordered_json& aJSONObject);

    // The load error of this variable: C_INCORRECT_VARIABLE_FIELDS with FName.
    std::string IncorrectFieldsText() const;
    [[noreturn]] void RaiseIncorrectFields() const;
    // For the types' FirstBit/LastBit keys (-1: absent): each given bit lies within FSize
    // bytes, a last bit needs a first bit at or before it, and a field spans at most 32 bits.
    // Otherwise the load error above.
    void CheckBitFieldKeys(int32_t aFirstBit, int32_t aLastBit) const;

private:
    char AreaLetter() const { return FMemory.empty() ? '\0' : FMemory[0]; }
    int32_t ResolveReadableAddr(const TExchangeInterface& aExchangeInterface,
                                TUlvasMemoryCaches* aUlvasMemoryCaches) const;
    bool ReadBytes(const TExchangeInterface& aExchangeInterface, int32_t aAddr, std::span<uint8_t> aData,
                   TUlvasMemoryCaches* aUlvasMemoryCaches) const;
    bool ReadFrom(const TExchangeInterface& aExchangeInterface, int32_t& aAddr, std::span<uint8_t> aData,
                  TUlvasMemoryCaches* aUlvasMemoryCaches);
    // One write at aAddr with its log line; the result of the exchange.
    bool WriteAt(TExchangeInterface& aExchangeInterface, int32_t aAddr, std::span<const uint8_t> aData,
                 bool aInverted, TLogStrings* aLogStrings) const;
    void LogFailedRead(int32_t aAddr, TLogStrings* aLogStrings) const;
    bool FactoryOnlyRuleInForce() const;
    void ValidateCommonKeys(const TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection,
                            int32_t aSize, int32_t aCOMChunk) const;
};
