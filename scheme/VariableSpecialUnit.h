#pragma once
// TVariableSpecial, the "special" type: a row of the grid that holds no data and is never read
// or written; double-clicking it runs the procedure its OnClick keyword names, for which it
// may carry a command byte.
#include "VariableUnit.h"

#include <cstdint>
#include <memory>
#include <string>

inline constexpr const char* CSpecialValueText = "Нажмите двойным кликом для вызова";

class TVariableSpecial : public TVariable {
public:
    explicit TVariableSpecial(TCMScheme* aCMScheme) : TVariable(aCMScheme) {}

    uint8_t FCommandByte = 0;  // "CommandByte", low 8 bits

    std::string TypeName() const override { return "special"; }
    bool IsCorrect() const override { return true; }
    std::string AsString() const override { return {}; }
    float AsSingle() const override;
    int64_t AsInt64() const override { return -1; }
    std::string GetValueForList() const override { return CSpecialValueText; }
    uint8_t GetCommandByte() const override { return FCommandByte; }
    // OnClick or OnWrite must name a procedure.
    void LoadScheme(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection) override;
    // Nothing is kept in configuration files.
    void SaveValue(TMemIniFile&) const override {}
    void LoadValue(const TMemIniFile&) override {}
    void Assign(const TVariable& aVariable) override;
    std::unique_ptr<TVariable> Clone() const override;

protected:
    // Not a type of device descriptors: no format members.
    void PackDescriptorJSON_Format(nlohmann::ordered_json&) const override {}
    void ParseDescriptorJSON_Format(const nlohmann::ordered_json&) override {}
};
