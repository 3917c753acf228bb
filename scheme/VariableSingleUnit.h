#pragma once
// 32-bit IEEE 754 floats, little-endian in device memory. TVariableSingle, Type "float": one
// scaled float (K × raw + B) with limits, allowed values, a random default and FDecimal digits
// of display. TVariableSingleArray, Type "floatarray": FSize / 4 unscaled floats, each with
// its default; the calibration procedures keep coefficient pairs in them.
//
// A float that was read and not changed since (bit for bit) is written back as the very
// bytes read, so scaling never drifts a device's value and NaN payloads survive.
#include "VariableIntegerUnit.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class TVariableSingle : public TVariableNumber {
public:
    explicit TVariableSingle(TCMScheme* aCMScheme);

    float FValue = 0;
    float FDefault = 0;
    bool FRandomDefault = false;
    float FMinValue = 0;  // 0: no lower limit
    float FMaxValue = 0;  // 0: no upper limit
    uint8_t FDecimal = 0;
    std::vector<float> FAllowedValues;

    std::string TypeName() const override { return "float"; }
    bool IsCorrect() const override;
    void Default() override;
    std::string AsString() const override;
    float AsSingle() const override;
    // Nearest whole number, halves to even; NaN -1; ±inf and beyond saturate.
    int64_t AsInt64() const override;
    std::string GetValueForList() const override;
    std::string GetDefaultForList() const override;
    // The one value the device procedures compute.
    size_t SingleElementCount() const override { return 1; }
    bool SetSingleElement(size_t aIndex, float aValue) override;
    // "Size" other than 4 is a load error unless the variable is informational.
    void LoadScheme(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection) override;
    // The shortest text giving back the same float, "." whatever the locale.
    void SaveValue(TMemIniFile& aMemIniFile) const override;
    // "." or ","; a text that is not a number gives the default.
    void LoadValue(const TMemIniFile& aMemIniFile) override;
    // FSize other than 4: C_INCORRECT_SIZE_PARAMETER.
    void Parse(std::span<const uint8_t> aData) override;
    void Pack(std::span<uint8_t> aData) override;
    void PackDescriptorJSON(nlohmann::ordered_json& aJSONObject) const override;
    void Assign(const TVariable& aVariable) override;
    std::unique_ptr<TVariable> Clone() const override;

    // "%.*f" with FDecimal digits and "."; "NaN" for NaN.
    std::string GetForList(float aValue) const;

protected:
    void PackDescriptorJSON_Default(nlohmann::ordered_json& aJSONObject) const override;
    void ParseDescriptorJSON_Default(const nlohmann::ordered_json& aJSONObject) override;
    void PackDescriptorJSON_Format(nlohmann::ordered_json& aJSONObject) const override;
    void ParseDescriptorJSON_Format(const nlohmann::ordered_json& aJSONObject) override;
    void ParseDescriptorJSONMembers(const nlohmann::ordered_json& aJSONObject) override;

private:
    // aValue × 10^FDecimal, rounded: the precision the user sees.
    int64_t Scaled(float aValue) const;
    void CheckFields() const;
    void CheckSize(std::span<const uint8_t> aData) const;

    // The bytes the last Parse got and the value they gave.
    std::array<uint8_t, 4> FParsedBytes {};
    float FParsedValue = 0;
    bool FHasParsed = false;
};

class TVariableSingleArray : public TVariable {
public:
    explicit TVariableSingleArray(TCMScheme* aCMScheme);

    std::vector<float> FValues;    // FSize / 4 elements
    std::vector<float> FDefaults;  // as many
    uint8_t FDecimal = 0;

    std::string TypeName() const override { return "floatarray"; }
    bool IsCorrect() const override;
    void Default() override;
    std::string AsString() const override;
    // The element when there is exactly one; NaN (and -1) otherwise.
    float AsSingle() const override;
    int64_t AsInt64() const override;
    std::string GetValueForList() const override;
    std::string GetDefaultForList() const override;
    size_t SingleElementCount() const override { return FValues.size(); }
    bool SetSingleElement(size_t aIndex, float aValue) override;
    // "Size" a non-zero multiple of 4, keys Default0 .. Default{N-1} exactly, else the load error.
    void LoadScheme(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection) override;
    // One key per element: FName followed by its index.
    void SaveValue(TMemIniFile& aMemIniFile) const override;
    void LoadValue(const TMemIniFile& aMemIniFile) override;
    void Parse(std::span<const uint8_t> aData) override;
    void Pack(std::span<uint8_t> aData) override;
    void Assign(const TVariable& aVariable) override;
    std::unique_ptr<TVariable> Clone() const override;

    // Each element as "%.*f" (or "NaN"), joined by " | ".
    std::string GetForList(const std::vector<float>& aValues) const;

protected:
    // Float arrays have no descriptor form.
    void PackDescriptorJSON_Format(nlohmann::ordered_json&) const override {}
    void ParseDescriptorJSON_Format(const nlohmann::ordered_json&) override {}
};
