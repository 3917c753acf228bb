#pragma once
// TVariableDateTime, the "datetime" type: a device clock or time stamp in one of three
// encodings: "ulvas" in 6 bytes (seconds, minutes, hours, day, month, year - 2000), "ulvas" in
// 4 bytes (seconds since 2000-01-01) and "unixutc" in 4 bytes (Unix time; with
// "AllowTimezone" shown in the computer's local time). It has no editor: its value changes by
// reading, or on writing with "Synchronize", which sets the device clock to the computer's.
//
// A value is a TDateTime: days since 1899-12-30 00:00, the fraction the time of day; -1.0
// stands for a device time that did not decode.
#include "VariableUnit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using TDateTime = double;

inline constexpr TDateTime CIncorrectDateTime = -1.0;
inline constexpr const char* CIncorrectDateTimeText = "Некорректное время";
inline constexpr const char* CComputerTimeText = "<Текущее время компьютера>";

// "Now" is the scheme clock's Unix time (SchemeClockUnit, which tests replace); the zone is
// the process's (TZ).

class TVariableDateTime : public TVariable {
public:
    explicit TVariableDateTime(TCMScheme* aCMScheme) : TVariable(aCMScheme) {}

    TDateTime FValue = 0.0;
    TDateTime FDefault = 0.0;  // no key sets it
    std::string FFormat;        // "ulvas" or "unixutc", exact case
    bool FAllowTimezone = false;  // "unixutc": the device keeps UTC, the value is local time
    bool FSynchronize = false;    // every write stores the computer's current local time

    // "hh:nn:ss dd.mm.yyyy", "Некорректное время" for -1.0; with "unixutc" and
    // "AllowTimezone" followed by the computer's current UTC offset, " (UTC +3.0)".
    std::string GetForList(TDateTime aValue) const;
    // The 4-byte "ulvas" count of seconds since 2000-01-01 00:00:00 and back. Dates before
    // 2000 are stored as the same day and time of 2000; the count keeps its low 32 bits.
    static TDateTime DecodeUlvas4DateTime(uint32_t aDeviceDateTime);
    static uint32_t EncodeUlvas4DateTime(TDateTime aDateTime);

    std::string TypeName() const override { return "datetime"; }
    bool IsCorrect() const override;
    void Default() override;
    std::string AsString() const override;
    float AsSingle() const override;
    // Unix time in whole seconds; with "AllowTimezone" the value counts as local time.
    int64_t AsInt64() const override;
    std::string GetValueForList() const override;
    std::string GetDefaultForList() const override;
    void LoadScheme(TPlainMemIniFile& aPlainMemIniFile, const std::string& aSection) override;
    void SaveValue(TMemIniFile& aMemIniFile) const override;
    void LoadValue(const TMemIniFile& aMemIniFile) override;
    // Keeps the bytes and the value they gave: a value unchanged since packs back to exactly
    // those bytes, so a clock that did not decode, or a repeated local hour, is never
    // rewritten. -1.0 without such bytes raises C_VARIABLE_VALUE_NOT_WRITABLE.
    void Parse(std::span<const uint8_t> aData) override;
    void Pack(std::span<uint8_t> aData) override;
    void Assign(const TVariable& aVariable) override;
    std::unique_ptr<TVariable> Clone() const override;

protected:
    void PackDescriptorJSON_Format(nlohmann::ordered_json& aJSONObject) const override;
    void ParseDescriptorJSON_Format(const nlohmann::ordered_json& aJSONObject) override;

private:
    // Size and format agree, else the load error.
    void CheckFormat() const;
    TDateTime Decode(std::span<const uint8_t> aData) const;
    void Encode(TDateTime aValue, std::span<uint8_t> aData) const;

    std::vector<uint8_t> FParsedBytes;  // the bytes of the last Parse; empty before any
    TDateTime FParsedValue = 0.0;       // the value they gave
};
