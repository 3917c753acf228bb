#pragma once
// TVariableString, Type "string": a text kept in FSize device bytes, one cp1251 byte per
// character or UTF-16 little-endian code units, zero-filled. Lengths count UTF-16 code units
// (a Cyrillic letter is 1). The value is UTF-8 and may hold NULs read from the device.
//
// A read followed by a write of the unchanged value gives back exactly the bytes read, even
// where the text cannot say them (cp1251 byte 0x98, unpaired UTF-16 units). A value the
// memory cannot hold (too many bytes, a character without a cp1251 byte) is not correct and
// is never written.
#include "VariableUnit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TVariableString : public TVariable {
public:
    explicit TVariableString(TCMScheme* aCMScheme);

    std::string FValue;
    std::string FDefault;
    uint8_t FBytesPerChar = 0;  // 1: cp1251; 2: UTF-16LE; else no device form (informational)
    uint8_t FMinLength = 0;
    uint8_t FMaxLength = 0;  // 0: as many as FSize holds
    bool FNumbersOnly = false;

    std::string TypeName() const override { return "string"; }
    bool IsCorrect() const override;
    void Default() override;
    std::string AsString() const override;
    float AsSingle() const override;
    int64_t AsInt64() const override;
    std::string GetValueForList() const override;
    std::string GetDefaultForList() const override;
    void LoadScheme(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection) override;
    // Trailing NULs are left out of the file: packing pads with them anyway. A text with NUL,
    // CR or LF before them is kept escaped, whole.
    void SaveValue(TMemIniFile& aMemIniFile) const override;
    void LoadValue(const TMemIniFile& aMemIniFile) override;
    void Parse(std::span<const uint8_t> aData) override;
    // Raises C_VARIABLE_VALUE_NOT_WRITABLE for a value the memory cannot hold.
    void Pack(std::span<uint8_t> aData) override;
    // Exactly 8 characters, digits only, factory-only.
    void ForceTechNumberRules() override;
    void Assign(const TVariable& aVariable) override;
    std::unique_ptr<TVariable> Clone() const override;

    std::string GetForList(const std::string& aValue) const;
    // "MaxLength" when given; else FSize / FBytesPerChar rounded up, or FSize without a
    // character width.
    int GetMaxLength() const;

protected:
    // Texts have no descriptor form.
    void PackDescriptorJSON_Format(nlohmann::ordered_json&) const override {}
    void ParseDescriptorJSON_Format(const nlohmann::ordered_json&) override {}

private:
    // The value's device bytes (unpadded); nothing when a character has none or the value is
    // not well-formed UTF-8.
    std::optional<std::vector<uint8_t>> Encode(const std::string& aValue) const;
    bool FitsDevice() const;

    // The bytes the last Parse got and the value they gave.
    std::vector<uint8_t> FParsedBytes;
    std::string FParsedValue;
    bool FHasParsed = false;
};
