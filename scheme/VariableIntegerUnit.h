#pragma once
// TVariableNumber: the linear scaling engineering = K × raw + B shared by the number types
// (abstract: used through its subclasses). TVariableInteger, Type "integer": a signed or
// unsigned whole number of 1, 2 or 4 bytes, or a bit field inside them, with limits, allowed
// values, a random default and decimal, hexadecimal or binary text.
//
// A value is correct only when its raw number fits where it is kept: a bit field 0..2^w−1,
// else FSize bytes read either way (a signed byte takes -128..255). Pack refuses any other
// with C_VARIABLE_VALUE_NOT_WRITABLE, so nothing is ever cut on its way to the device.
#include "VariableUnit.h"

#include <cstdint>
#include <string>
#include <vector>

class TVariableNumber : public TVariable {
public:
    explicit TVariableNumber(TCMScheme* aCMScheme);

    float FBCoefficient = 0;
    float FKCoefficient = 1;

    void Assign(const TVariable& aVariable) override;

protected:
    // "BCoefficient" then "KCoefficient".
    void LoadCoefficients(const TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection);
    // K 0 or a non-finite K or B divides by zero or spreads NaN: the load error.
    void CheckCoefficients() const;
    // "kCoeff" and "bCoeff" of a descriptor's format object, when present.
    void ParseDescriptorCoefficients(const nlohmann::ordered_json& aFormat);
    void PackDescriptorCoefficients(nlohmann::ordered_json& aFormat) const;

    // A 32-bit float as a JSON number: its shortest decimal (0.1f as 0.1, 2 as 2).
    static nlohmann::ordered_json SingleJSON(float aValue);
};

class TVariableInteger : public TVariableNumber {
public:
    explicit TVariableInteger(TCMScheme* aCMScheme);

    int64_t FRawValue = 0;
    int64_t FDefault = 0;  // engineering value
    bool FRandomDefault = false;
    int64_t FMinValue = 0;  // 0: no lower limit
    int64_t FMaxValue = 0;  // 0: no upper limit
    bool FHexadecimal = false;
    bool FBinary = false;
    bool FSigned = false;  // "Signed" of a scheme defaults to true
    int8_t FFirstBit = -1;
    int8_t FLastBit = -1;  // a bit field exactly when not -1
    std::vector<int64_t> FAllowedValues;

    bool IsBitField() const { return FLastBit != -1; }

    std::string TypeName() const override { return "integer"; }
    bool IsCorrect() const override;
    // "updatersnetaddr" and "updatersspeed": the serial link record follows the device's
    // new address or speed. Always True.
    bool AfterWrite(TExchangeInterface& aExchangeInterface, TLogStrings* aLogStrings) override;
    bool ReadBeforeWriteRequired() const override;
    void Default() override;
    std::string AsString() const override;
    float AsSingle() const override;
    int64_t AsInt64() const override;
    std::string GetValueForList() const override;
    std::string GetDefaultForList() const override;
    void LoadScheme(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection) override;
    void SaveValue(TMemIniFile& aMemIniFile) const override;
    void LoadValue(const TMemIniFile& aMemIniFile) override;
    // FSize other than 1, 2, 4 (outside a bit field): C_INCORRECT_SIZE_PARAMETER.
    void Parse(std::span<const uint8_t> aData) override;
    // The same, and C_VARIABLE_VALUE_NOT_WRITABLE for a raw value that does not fit.
    void Pack(std::span<uint8_t> aData) override;
    void PackDescriptorJSON(nlohmann::ordered_json& aJSONObject) const override;
    void Assign(const TVariable& aVariable) override;
    std::unique_ptr<TVariable> Clone() const override;

    // FRawValue from an engineering value, rounded to the nearest (halves to even).
    void ConvertToRawValue(int64_t aValue);
    // Decimal (all 64 bits), "0x" and FSize × 2 upper-case hexadecimal digits of the low 32
    // bits, or the FSize low bytes as binary, last byte first.
    std::string GetForList(int64_t aValue) const;
    // The largest engineering value admitted: the field's capacity (unscaled) and "MaxValue".
    int64_t GetMaxValue() const;
    // The raw value fits the bit field or the FSize bytes.
    bool RawValueFits() const;

protected:
    void PackDescriptorJSON_Default(nlohmann::ordered_json& aJSONObject) const override;
    void ParseDescriptorJSON_Default(const nlohmann::ordered_json& aJSONObject) override;
    void PackDescriptorJSON_Format(nlohmann::ordered_json& aJSONObject) const override;
    void ParseDescriptorJSON_Format(const nlohmann::ordered_json& aJSONObject) override;
    void ParseDescriptorJSONMembers(const nlohmann::ordered_json& aJSONObject) override;

private:
    // Size, bits and coefficients, as loading checks them.
    void CheckFields() const;
    [[noreturn]] void RaiseIncorrectSize() const;
};
