#pragma once
// TVariableIP, the "ip" type: an IPv4 address (address, mask, gateway) in 4 device bytes,
// little endian: 192.168.1.240 is the number $C0A801F0 and lies in memory as F0 01 A8 C0.
#include "VariableUnit.h"

#include <cstdint>
#include <memory>
#include <string>

class TVariableIP : public TVariable {
public:
    explicit TVariableIP(TCMScheme* aCMScheme) : TVariable(aCMScheme) {}

    uint32_t FValue = 0;  // the most significant byte is the first number of the dotted text
    uint32_t FDefault = 0;

    // "192.168.1.240".
    static std::string GetForList(uint32_t aValue);

    std::string TypeName() const override { return "ip"; }
    bool IsCorrect() const override { return true; }
    void Default() override;
    std::string AsString() const override;
    float AsSingle() const override;
    int64_t AsInt64() const override;  // 0 .. 4294967295
    std::string GetValueForList() const override;
    std::string GetDefaultForList() const override;
    // "Default": a 64-bit integer whose low 32 bits are kept. Size must be 4.
    void LoadScheme(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection) override;
    // A 32-bit signed integer (addresses from 128.0.0.0 up are negative); read back as 64 bits,
    // the low 32 kept.
    void SaveValue(TMemIniFile& aMemIniFile) const override;
    void LoadValue(const TMemIniFile& aMemIniFile) override;
    void Parse(std::span<const uint8_t> aData) override;
    void Pack(std::span<uint8_t> aData) override;
    void Assign(const TVariable& aVariable) override;
    std::unique_ptr<TVariable> Clone() const override;

protected:
    // Not a type of device descriptors: no format members.
    void PackDescriptorJSON_Format(nlohmann::ordered_json&) const override {}
    void ParseDescriptorJSON_Format(const nlohmann::ordered_json&) override {}
};
