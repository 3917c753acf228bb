#pragma once
// Stand-in variable types for the scheme engine's tests, until the real types exist: raw
// bytes (optionally a bit field, then shown as a decimal number) and a minimal text. The test
// registry names them "string" (text) and "raw" (raw bytes); raw bytes also stand in for every
// other Type word ("integer", "float", "list", "datetime", "floatarray", "blob", "ip",
// "special"), answering that word as their TypeName.
#include "CMSchemeUnit.h"
#include "VariableRegistryUnit.h"
#include "VariableUnit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Hook keywords: OnWrite "fail" returns False; AfterWrite "fail" returns False and
// "setcomaddress" puts the value's low 16 bits into the link's FCOMAddress and 9600 + the
// value into FCOMSpeed.
class TTestRawVariable : public TVariable {
public:
    explicit TTestRawVariable(TCMScheme* aCMScheme, std::string aTypeWord = "raw");

    std::vector<uint8_t> FValue;    // FSize bytes
    std::vector<uint8_t> FDefault;  // "Default": hexadecimal, two digits a byte
    int32_t FFirstBit = -1;
    int32_t FLastBit = -1;
    uint32_t FFieldValue = 0;    // a bit field's value
    uint32_t FFieldDefault = 0;  // "Default" of a bit field: decimal
    bool FCorrect = true;        // what IsCorrect answers

    bool IsBitField() const { return FLastBit != -1; }

    std::string TypeName() const override { return FTypeWord; }
    bool IsCorrect() const override { return FCorrect; }
    std::string AsString() const override { return GetValueForList(); }
    float AsSingle() const override;
    int64_t AsInt64() const override;
    std::string GetValueForList() const override;
    std::string GetDefaultForList() const override;
    void Default() override;
    void LoadScheme(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection) override;
    void SaveValue(TMemIniFile& aMemIniFile) const override;
    void LoadValue(const TMemIniFile& aMemIniFile) override;
    void Parse(std::span<const uint8_t> aData) override;
    void Pack(std::span<uint8_t> aData) override;
    bool ReadBeforeWriteRequired() const override { return FFirstBit != -1 || FLastBit != -1; }
    bool OnWrite(TExchangeInterface& aExchangeInterface, TLogStrings* aLogStrings) override;
    bool AfterWrite(TExchangeInterface& aExchangeInterface, TLogStrings* aLogStrings) override;
    void Assign(const TVariable& aVariable) override;
    std::unique_ptr<TVariable> Clone() const override;

protected:
    // The words whose real types have a descriptor form ("integer", "float", "list",
    // "datetime") pack "format": {"type": <word>}; the others nothing.
    void PackDescriptorJSON_Format(nlohmann::ordered_json& aJSONObject) const override;
    void ParseDescriptorJSON_Format(const nlohmann::ordered_json&) override {}

private:
    std::string FTypeWord;
};

// Text of one byte a character, zero-filled; keys "Default", "MinLength", "MaxLength",
// "NumbersOnly".
class TTestStringVariable : public TVariable {
public:
    explicit TTestStringVariable(TCMScheme* aCMScheme) : TVariable(aCMScheme) {}

    std::string FValue;
    std::string FDefault;
    int32_t FMinLength = 0;
    int32_t FMaxLength = 0;  // 0: FSize
    bool FNumbersOnly = false;

    std::string TypeName() const override { return "string"; }
    bool IsCorrect() const override;
    std::string AsString() const override { return FValue; }
    float AsSingle() const override;
    int64_t AsInt64() const override;
    std::string GetValueForList() const override { return FValue; }
    std::string GetDefaultForList() const override { return FDefault; }
    void Default() override;
    void LoadScheme(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection) override;
    void SaveValue(TMemIniFile& aMemIniFile) const override;
    void LoadValue(const TMemIniFile& aMemIniFile) override;
    void Parse(std::span<const uint8_t> aData) override;
    void Pack(std::span<uint8_t> aData) override;
    void ForceTechNumberRules() override;
    void Assign(const TVariable& aVariable) override;
    std::unique_ptr<TVariable> Clone() const override;

protected:
    void PackDescriptorJSON_Format(nlohmann::ordered_json&) const override {}
    void ParseDescriptorJSON_Format(const nlohmann::ordered_json&) override {}
};

const TVariableRegistry& TestVariableRegistry();

// A scheme built from its text through the test registry.
std::unique_ptr<TCMScheme> LoadTestScheme(const std::string& aText, bool aTreatAsDecrypted = false);
// The message of the Exception that loading aText raises; empty when it loads.
std::string TestSchemeLoadError(const std::string& aText);

// ---- Stand-ins for the device procedures ------------------------------------------------------
// "float": one unscaled 32-bit float in its first 4 bytes (keys "Default", "Decimal"), shown
// with Decimal digits; "floatarray": FSize / 4 floats (keys "Default0"...), shown joined by
// " | "; "special": the raw stand-in with its "CommandByte".

class TTestFloatVariable : public TVariable {
public:
    explicit TTestFloatVariable(TCMScheme* aCMScheme) : TVariable(aCMScheme) {}

    float FValue = 0;
    float FDefault = 0;
    int32_t FDecimal = 0;

    std::string TypeName() const override { return "float"; }
    bool IsCorrect() const override;
    std::string AsString() const override { return GetValueForList(); }
    float AsSingle() const override { return FValue; }
    int64_t AsInt64() const override;
    size_t SingleElementCount() const override { return 1; }
    bool SetSingleElement(size_t aIndex, float aValue) override;
    std::string GetValueForList() const override;
    std::string GetDefaultForList() const override;
    void Default() override;
    void LoadScheme(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection) override;
    void SaveValue(TMemIniFile&) const override {}
    void LoadValue(const TMemIniFile&) override {}
    void Parse(std::span<const uint8_t> aData) override;
    void Pack(std::span<uint8_t> aData) override;
    void Assign(const TVariable& aVariable) override;
    std::unique_ptr<TVariable> Clone() const override;

protected:
    void PackDescriptorJSON_Format(nlohmann::ordered_json&) const override {}
    void ParseDescriptorJSON_Format(const nlohmann::ordered_json&) override {}
};

class TTestFloatArrayVariable : public TVariable {
public:
    explicit TTestFloatArrayVariable(TCMScheme* aCMScheme) : TVariable(aCMScheme) {}

    std::vector<float> FValues;
    std::vector<float> FDefaults;
    int32_t FDecimal = 0;

    std::string TypeName() const override { return "floatarray"; }
    bool IsCorrect() const override { return true; }
    std::string AsString() const override { return GetValueForList(); }
    float AsSingle() const override;
    int64_t AsInt64() const override { return -1; }
    size_t SingleElementCount() const override { return FValues.size(); }
    bool SetSingleElement(size_t aIndex, float aValue) override;
    std::string GetValueForList() const override;
    void Default() override;
    void LoadScheme(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection) override;
    void SaveValue(TMemIniFile&) const override {}
    void LoadValue(const TMemIniFile&) override {}
    void Parse(std::span<const uint8_t> aData) override;
    void Pack(std::span<uint8_t> aData) override;
    void Assign(const TVariable& aVariable) override;
    std::unique_ptr<TVariable> Clone() const override;

protected:
    void PackDescriptorJSON_Format(nlohmann::ordered_json&) const override {}
    void ParseDescriptorJSON_Format(const nlohmann::ordered_json&) override {}
};

class TTestCommandVariable : public TTestRawVariable {
public:
    explicit TTestCommandVariable(TCMScheme* aCMScheme) : TTestRawVariable(aCMScheme, "special") {}

    uint8_t FCommandByte = 0;

    uint8_t GetCommandByte() const override { return FCommandByte; }
    void LoadScheme(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection) override;
    void Assign(const TVariable& aVariable) override;
    std::unique_ptr<TVariable> Clone() const override;
};

// TestVariableRegistry with "float", "floatarray" and the "special" above.
const TVariableRegistry& ProcedureTestVariableRegistry();
std::unique_ptr<TCMScheme> LoadProcedureTestScheme(const std::string& aText);
