#pragma once
// TVariableBlob, the "blob" type: a fixed run of raw device bytes (the tail of the converter's
// MAC address, say), shown as hexadecimal bytes "00 1A FF ". Its write hook "generatemac"
// fills the bytes from the scheme's tech number before they are written.
#include "VariableUnit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TVariableBlob : public TVariable {
public:
    explicit TVariableBlob(TCMScheme* aCMScheme) : TVariable(aCMScheme) {}

    std::vector<uint8_t> FValues;    // FSize bytes once defaulted or read
    std::vector<uint8_t> FDefaults;  // "Default"; empty without it

    // Each byte as two upper-case hexadecimal digits and a blank, the last one included.
    static std::string GetForList(std::span<const uint8_t> aValues);

    std::string TypeName() const override { return "blob"; }
    bool IsCorrect() const override { return true; }
    // "generatemac": the bytes from the tech number; False (nothing written) when the tech
    // number is not a whole number.
    bool OnWrite(TExchangeInterface& aExchangeInterface, TLogStrings* aLogStrings) override;
    void Default() override;
    std::string AsString() const override;
    // Four bytes as a little-endian single; NaN for another size.
    float AsSingle() const override;
    // Up to eight bytes as a little-endian unsigned number; -1 for more.
    int64_t AsInt64() const override;
    std::string GetValueForList() const override;
    std::string GetDefaultForList() const override;
    // "Default": hexadecimal digit pairs spelling Size bytes (an odd text's last byte is its
    // single digit); another count is the load error, a pair that is not hexadecimal raises
    // EConvertError naming it.
    void LoadScheme(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection) override;
    // Two digits a byte, no blanks; a text that is not such pairs gives the default bytes.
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

private:
    // FSize bytes: the defaults, else zeros.
    std::vector<uint8_t> DefaultBytes() const;
};
