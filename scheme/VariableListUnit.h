#pragma once
// TVariableList, the "list" type: an unsigned whole number of 1, 2 or 4 device bytes, or a bit
// field inside them, whose allowed values carry captions (9600, Нет, Even ...). The grid shows
// the caption of the value; a value without one shows as its number and is not correct.
#include "VariableUnit.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// The error of a caption table given one number twice (Value1 and Value01).
inline constexpr const char* CListDuplicatesNotAllowed = "Duplicates not allowed";

class TVariableList : public TVariable {
public:
    explicit TVariableList(TCMScheme* aCMScheme);

    int32_t FValue = 0;     // the raw number as the device stores it
    int32_t FDefault = 0;   // "Default"
    int8_t FFirstBit = -1;  // -1: not a bit field
    int8_t FLastBit = -1;   // -1: not a bit field
    std::map<int32_t, std::string> FValues;  // caption of each allowed value, keys ascending

    // A bit field exactly when the last bit is given; a first bit alone only makes writes read
    // the bytes first.
    bool IsBitField() const { return FLastBit != -1; }
    // The caption of aValue, else aValue as a decimal number.
    std::string GetForList(int32_t aValue) const;
    // The memory can hold aValue: 0 .. 2^w-1 in a bit field of w bits, unsigned in 1 and 2
    // bytes, any value in 4.
    bool Fits(int64_t aValue) const;

    std::string TypeName() const override { return "list"; }
    bool IsCorrect() const override;
    bool AfterWrite(TExchangeInterface& aExchangeInterface, TLogStrings* aLogStrings) override;
    bool ReadBeforeWriteRequired() const override;
    void Default() override;
    std::string AsString() const override;
    // The caption read as a number ("." or ","); NaN when it is none or beyond a single.
    float AsSingle() const override;
    // AsSingle to the nearest whole number, halves to even; -1 for NaN.
    int64_t AsInt64() const override;
    std::string GetValueForList() const override;
    std::string GetDefaultForList() const override;
    void LoadScheme(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection) override;
    void SaveValue(TMemIniFile& aMemIniFile) const override;
    void LoadValue(const TMemIniFile& aMemIniFile) override;
    // Both raise C_INCORRECT_SIZE_PARAMETER for a size other than 1, 2 or 4; Pack raises
    // C_VARIABLE_VALUE_NOT_WRITABLE for a value its memory cannot hold, writing nothing.
    void Parse(std::span<const uint8_t> aData) override;
    void Pack(std::span<uint8_t> aData) override;
    // The base members, then "captions" in ascending key order.
    void PackDescriptorJSON(nlohmann::ordered_json& aJSONObject) const override;
    void Assign(const TVariable& aVariable) override;
    std::unique_ptr<TVariable> Clone() const override;

protected:
    void PackDescriptorJSON_Format(nlohmann::ordered_json& aJSONObject) const override;
    void ParseDescriptorJSON_Format(const nlohmann::ordered_json& aJSONObject) override;
    void ParseDescriptorJSONMembers(const nlohmann::ordered_json& aJSONObject) override;

private:
    // The checks a loaded or described list passes, else the load error: captions present,
    // size 1, 2 or 4 unless informational, bits within the size, every caption's number held.
    void CheckFields() const;
    // C_INCORRECT_SIZE_PARAMETER unless the size is 1, 2 or 4 and aBytes hold it.
    void CheckSize(size_t aBytes) const;
};
