/*
 * Implements the date-time variable, whose value is a TDateTime: a day number counted from
 * 1899-12-30 (1970-01-01 is 25569) plus the time as a fraction of a day. Three device layouts are
 * handled. The first is six single bytes from second to year after 2000 ("ulvas", 6). The second
 * is 32-bit seconds since 2000 ("ulvas", 4). The third is 32-bit Unix seconds ("unixutc", 4), read
 * as local time when AllowTimezone is set. Conversions go through TDateTimeParts, using proleptic
 * Gregorian day arithmetic relative to 1970 and the C library for the time zone. Parse keeps the
 * bytes it decoded, so Pack can send them back unchanged while the value is unedited; with
 * Synchronize set, Pack first takes the computer's local time.
 */
#include "VariableDateTimeUnit.h"

#include "DescriptorMembersUnit.h"
#include "ExceptionUnit.h"
#include "IniFilesUnit.h"
#include "PlainMemIniFiles.h"
#include "QRCMConstantsUnit.h"
#include "SchemeClockUnit.h"
#include "SchemeTextUnit.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

namespace {

constexpr const char* CConfigSection = "Config";
// Format names as the scheme's "Format" key must spell them; they are compared case-sensitively.
constexpr const char* CFormatUlvas = "ulvas";
constexpr const char* CFormatUnixUTC = "unixutc";
constexpr int64_t CSecondsPerDay = 86400;
constexpr int64_t CMillisecondsPerDay = CSecondsPerDay * 1000;
constexpr int64_t CUnixEpochDay = 25569;  // 1970-01-01 as a TDateTime
constexpr int64_t CYear2000Day = 36526;   // 2000-01-01 as a TDateTime
// The dates a TDateTime may name: 0001-01-01 .. 9999-12-31.
constexpr double CMinDateTime = -693593.0;
// An exclusive bound: 2958466 is 10000-01-01, so every moment of 9999-12-31 is still in range.
constexpr double CMaxDateTime = 2958466.0;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t aYear, int aMonth, int aDay)
{
    // Counting from March puts the leap day at the end of the year, so January and February belong
    // to the year before.
    aYear -= aMonth <= 2;
    // Floor division by 400 for negative years too: year -1 gives era -1, not 0.
    const int64_t era = (aYear >= 0 ? aYear : aYear - 399) / 400;
    const int64_t yearOfEra = aYear - era * 400;
    // Day of the March-based year: (153 m + 2) / 5 is the day count before month m, with m = 0 for
    // March.
    const int64_t dayOfYear = (153 * (aMonth + (aMonth > 2 ? -3 : 9)) + 2) / 5 + aDay - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is the day count from 0000-03-01 to 1970-01-01. Example: for 2000-01-01, year 1999,
    // era 4, day of year 306 and day of era 146037 give 10957.
    return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t aDays, int64_t& aYear, int& aMonth, int& aDay)
{
    aDays += 719468;
    const int64_t era = (aDays >= 0 ? aDays : aDays - 146096) / 146097;
    const int64_t dayOfEra = aDays - era * 146097;
    // Year of the era from the day of the era, removing the leap days of every 4, 100 and 400
    // years before dividing by 365.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    aDay = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    // The March-based month index 0..11 back to 1..12.
    aMonth = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    // January and February fall in the calendar year after the March-based one.
    aYear = yearOfEra + era * 400 + (aMonth <= 2);
}

bool IsLeapYear(int64_t aYear)
{
    return aYear % 4 == 0 && (aYear % 100 != 0 || aYear % 400 == 0);
}

int DaysInMonth(int64_t aYear, int aMonth)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // aMonth must be 1..12; Decode checks the month before it asks for this count.
    return aMonth == 2 && IsLeapYear(aYear) ? 29 : days[aMonth - 1];
}

// A date-time in its calendar parts.
struct TDateTimeParts {
    int64_t Year = 0;
    int Month = 1;
    int Day = 1;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
};

// Half-open: the lower bound is included and the upper one excluded.
bool InDateRange(TDateTime aValue)
{
    return aValue >= CMinDateTime && aValue < CMaxDateTime;
}

// Split after rounding to the millisecond, so 14:05:09 stays 14:05:09. The value must be in
// the date range.
TDateTimeParts Split(TDateTime aValue)
{
    if (!InDateRange(aValue))
        aValue = 0.0;  // callers check first; this only keeps the arithmetic defined
    // Rounding the whole value to milliseconds first, so a time held as 14:05:08.9999996 becomes
    // 14:05:09 instead of being cut to :08.
    const auto total = static_cast<int64_t>(std::nearbyint(aValue * double(CMillisecondsPerDay)));
    // Integer division truncates toward zero, so a negative value leaves a negative remainder,
    // which moves into the day before: -0.25 is day -1 at 18:00.
    int64_t days = total / CMillisecondsPerDay;
    int64_t milliseconds = total % CMillisecondsPerDay;
    if (milliseconds < 0) {
        milliseconds += CMillisecondsPerDay;
        --days;
    }
    TDateTimeParts parts;
    // The TDateTime day number, shifted to count from 1970, feeds the civil calendar.
    CivilFromDays(days - CUnixEpochDay, parts.Year, parts.Month, parts.Day);
    parts.Hour = static_cast<int>(milliseconds / 3600000);
    parts.Minute = static_cast<int>(milliseconds / 60000 % 60);
    parts.Second = static_cast<int>(milliseconds / 1000 % 60);
    parts.Millisecond = static_cast<int>(milliseconds % 1000);
    return parts;
}

TDateTime Join(const TDateTimeParts& aParts)
{
    const int64_t days = DaysFromCivil(aParts.Year, aParts.Month, aParts.Day) + CUnixEpochDay;
    const int64_t milliseconds =
        ((int64_t(aParts.Hour) * 60 + aParts.Minute) * 60 + aParts.Second) * 1000 + aParts.Millisecond;
    // The inverse of Split for in-range parts: the day count plus the time as a fraction of a day,
    // so 12:00 adds 0.5.
    return double(days) + double(milliseconds) / double(CMillisecondsPerDay);
}

// Seconds since 1970-01-01 00:00 of the value's wall time, as if it were UTC; milliseconds dropped.
int64_t WallSeconds(const TDateTimeParts& aParts)
{
    // No zone is applied: 00:01:00 on 1970-01-02 gives 86400 + 60 = 86460.
    return DaysFromCivil(aParts.Year, aParts.Month, aParts.Day) * CSecondsPerDay + aParts.Hour * 3600 +
           aParts.Minute * 60 + aParts.Second;
}

TDateTime FromWallSeconds(int64_t aSeconds)
{
    // The inverse of WallSeconds without milliseconds: 86400 gives 25570.0.
    return double(CUnixEpochDay) + double(aSeconds) / double(CSecondsPerDay);
}

// The local wall time of a Unix moment, with the milliseconds given.
TDateTime LocalFromUnix(int64_t aSeconds, int aMilliseconds)
{
    const auto moment = static_cast<time_t>(aSeconds);
    std::tm local {};
    // If localtime_r fails, the moment is taken as wall time without conversion, and the
    // milliseconds are dropped.
    if (localtime_r(&moment, &local) == nullptr)
        return FromWallSeconds(aSeconds);
    TDateTimeParts parts;
    // tm_year counts from 1900 and tm_mon from 0.
    parts.Year = int64_t(local.tm_year) + 1900;
    parts.Month = local.tm_mon + 1;
    parts.Day = local.tm_mday;
    parts.Hour = local.tm_hour;
    parts.Minute = local.tm_min;
    parts.Second = local.tm_sec;
    parts.Millisecond = aMilliseconds;
    return Join(parts);
}

// The Unix moment of a local wall time, the zone's rules deciding (mktime, daylight saving
// time found out); milliseconds dropped.
int64_t UnixFromLocal(const TDateTimeParts& aParts)
{
    std::tm local {};
    local.tm_year = static_cast<int>(aParts.Year - 1900);
    local.tm_mon = aParts.Month - 1;
    local.tm_mday = aParts.Day;
    local.tm_hour = aParts.Hour;
    local.tm_min = aParts.Minute;
    local.tm_sec = aParts.Second;
    // tm_isdst -1 lets mktime find out whether daylight saving time applies. mktime's own rules
    // settle a wall time the zone skips or repeats, and its -1 on failure is returned as it is.
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local));
}

TDateTime LocalNow()
{
    const int64_t now = SchemeUnixMilliseconds();
    int64_t seconds = now / 1000;
    int64_t milliseconds = now % 1000;
    // A clock before 1970 gives a negative remainder, which is moved into the second before.
    if (milliseconds < 0) {
        milliseconds += 1000;
        --seconds;
    }
    return LocalFromUnix(seconds, static_cast<int>(milliseconds));
}

// " (UTC +3.0)": the computer's UTC offset now, in hours with one decimal.
std::string ZoneSuffix()
{
    const auto now = static_cast<time_t>(SchemeUnixMilliseconds() / 1000);
    std::tm local {};
    long offset = 0;
    // tm_gmtoff is seconds east of UTC; it stays 0 when localtime_r fails.
    if (localtime_r(&now, &local) != nullptr)
        offset = local.tm_gmtoff;
    // A zero offset gets no sign, giving " (UTC 0.0)".
    const char* sign = offset > 0 ? "+" : offset < 0 ? "-" : "";
    char hours[32];
    // Fixed with one decimal: 10800 s gives 3.0, 19800 s gives 5.5.
    const auto result = std::to_chars(hours, hours + sizeof hours, std::labs(offset) / 3600.0,
                                      std::chars_format::fixed, 1);
    return std::string(" (UTC ") + sign + std::string(hours, result.ptr) + ")";
}

uint32_t ReadWord(std::span<const uint8_t> aData)
{
    // Little endian: bytes 01 02 03 04 give 0x04030201. Four bytes must be there; Decode checks
    // the size first.
    return uint32_t(aData[0]) | uint32_t(aData[1]) << 8 | uint32_t(aData[2]) << 16 | uint32_t(aData[3]) << 24;
}

void WriteWord(uint32_t aValue, std::span<uint8_t> aData)
{
    for (size_t i = 0; i < 4; ++i)
        aData[i] = static_cast<uint8_t>(aValue >> (8 * i));
}

bool SameValue(TDateTime aLeft, TDateTime aRight)
{
    // Compares bit patterns, so identical NaNs match where == would not, while 0.0 and -0.0 do not
    // match.
    return std::memcmp(&aLeft, &aRight, sizeof aLeft) == 0;
}

} // namespace

// ---- The 4-byte "ulvas" count -----------------------------------------------------------------

TDateTime TVariableDateTime::DecodeUlvas4DateTime(uint32_t aDeviceDateTime)
{
    // Seconds since 2000-01-01 00:00 added to that day's number 36526, so 86400 gives 36527.0.
    return double(CYear2000Day) + double(aDeviceDateTime) / double(CSecondsPerDay);
}

uint32_t TVariableDateTime::EncodeUlvas4DateTime(TDateTime aDateTime)
{
    const TDateTimeParts parts = Split(aDateTime);
    // Before 2000 no whole years are added: the same day and time of 2000.
    const int64_t year = parts.Year < 2000 ? 2000 : parts.Year;
    // Days from 2000-01-01 to the first of the month, plus the day: March 1 of 2000 gives 31 + 29
    // = 60, as 2000 is a leap year.
    const int64_t days = DaysFromCivil(year, parts.Month, 1) - DaysFromCivil(2000, 1, 1) + parts.Day - 1;
    const int64_t seconds = days * CSecondsPerDay + parts.Hour * 3600 + parts.Minute * 60 + parts.Second;
    // Only the low 32 bits are kept; going through uint64_t makes that a modular conversion.
    return static_cast<uint32_t>(static_cast<uint64_t>(seconds));
}

// ---- Value ------------------------------------------------------------------------------------

bool TVariableDateTime::IsCorrect() const
{
    // The incorrect marker and any value outside the TDateTime range count as incorrect.
    return FValue != CIncorrectDateTime && InDateRange(FValue);
}

void TVariableDateTime::Default()
{
    TVariable::Default();
    FValue = FDefault;
}

std::string TVariableDateTime::GetForList(TDateTime aValue) const
{
    if (aValue == CIncorrectDateTime || !InDateRange(aValue))
        return CIncorrectDateTimeText;
    const TDateTimeParts parts = Split(aValue);
    char text[64];
    // Time first, then the date: hh:mm:ss dd.mm.yyyy.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %02d.%02d.%04lld", parts.Hour, parts.Minute, parts.Second,
                  parts.Day, parts.Month, static_cast<long long>(parts.Year));
    std::string result = text;
    // Only unixutc values read as local time get the suffix. It shows the computer's offset now,
    // not the offset at the value's moment.
    if (FFormat == CFormatUnixUTC && FAllowTimezone)
        result += ZoneSuffix();
    return result;
}

std::string TVariableDateTime::AsString() const
{
    return GetForList(FValue);
}

std::string TVariableDateTime::GetValueForList() const
{
    return GetForList(FValue);
}

std::string TVariableDateTime::GetDefaultForList() const
{
    // With Synchronize, the default shows the computer-time text, since Pack encodes the clock's
    // time instead.
    return FSynchronize ? CComputerTimeText : GetForList(FDefault);
}

float TVariableDateTime::AsSingle() const
{
    if (std::fabs(FValue) > std::numeric_limits<float>::max())
        return FValue > 0 ? HUGE_VALF : -HUGE_VALF;  // beyond a single: its infinity, not undefined
    // A single keeps few fraction bits: near day 45000 the step is 2^-8 of a day, 337.5 s.
    return static_cast<float>(FValue);
}

int64_t TVariableDateTime::AsInt64() const
{
    if (!InDateRange(FValue))
        return -1;
    const TDateTimeParts parts = Split(FValue);
    // With AllowTimezone the wall time is taken as local and converted through mktime; without it,
    // the wall time is counted as if it were UTC. The flag applies whatever the format.
    return FAllowTimezone ? UnixFromLocal(parts) : WallSeconds(parts);
}

// ---- Scheme and configuration files -----------------------------------------------------------

void TVariableDateTime::LoadScheme(TPlainMemIniFile& aIni, const std::string& aSection)
{
    TVariable::LoadScheme(aIni, aSection);
    FSynchronize = aIni.ReadBool(aSection, "Synchronize", false);
    FFormat = aIni.ReadString(aSection, "Format", "");
    FAllowTimezone = aIni.ReadBool(aSection, "AllowTimezone", false);
    // Checked once all three keys are read; a missing "Format" gives the empty text and is
    // refused.
    CheckFormat();
}

void TVariableDateTime::CheckFormat() const
{
    // Only three layouts are accepted: ulvas in 6 bytes, ulvas in 4 bytes and unixutc in 4 bytes.
    const bool valid = (FSize == 6 && FFormat == CFormatUlvas) ||
                       (FSize == 4 && (FFormat == CFormatUlvas || FFormat == CFormatUnixUTC));
    if (!valid)
        RaiseIncorrectFields();
}

void TVariableDateTime::SaveValue(TMemIniFile& aIni) const
{
    // Stored as the TDateTime number itself; LoadValue gives FDefault when the key is absent.
    aIni.WriteFloat(CConfigSection, FName, FValue);
}

void TVariableDateTime::LoadValue(const TMemIniFile& aIni)
{
    FValue = aIni.ReadFloat(CConfigSection, FName, FDefault);
}

// ---- Device bytes ----------------------------------------------------------------------------

TDateTime TVariableDateTime::Decode(std::span<const uint8_t> aData) const
{
    // Fewer bytes than FSize is an error; bytes past FSize are ignored.
    if (aData.size() < FSize)
        throw Exception(SchemeFormat(C_INCORRECT_SIZE_PARAMETER, {FName}));
    if (FFormat == CFormatUlvas && FSize == 6) {
        TDateTimeParts parts;
        // One plain byte per field, from the seconds at index 0 up to the year after 2000 at index
        // 5.
        parts.Second = aData[0];
        parts.Minute = aData[1];
        parts.Hour = aData[2];
        parts.Day = aData[3];
        parts.Month = aData[4];
        parts.Year = 2000 + aData[5];
        // An impossible field, such as month 0 or day 30 of February, gives the incorrect marker
        // instead of an exception. The month is tested before DaysInMonth uses it.
        if (parts.Second > 59 || parts.Minute > 59 || parts.Hour > 23 || parts.Month < 1 || parts.Month > 12 ||
            parts.Day < 1 || parts.Day > DaysInMonth(parts.Year, parts.Month))
            return CIncorrectDateTime;
        return Join(parts);
    }
    if (FFormat == CFormatUlvas && FSize == 4)
        return DecodeUlvas4DateTime(ReadWord(aData));
    if (FFormat == CFormatUnixUTC && FSize == 4) {
        // Unsigned, so the count covers 1970 up to 2106 and never goes negative.
        const int64_t seconds = ReadWord(aData);
        // With AllowTimezone the moment is shown in the computer's local time; without it, the
        // count is taken as wall time.
        return FAllowTimezone ? LocalFromUnix(seconds, 0) : FromWallSeconds(seconds);
    }
    throw Exception(SchemeFormat(C_INCORRECT_SIZE_PARAMETER, {FName}));
}

void TVariableDateTime::Encode(TDateTime aValue, std::span<uint8_t> aData) const
{
    if (aData.size() < FSize)
        throw Exception(SchemeFormat(C_INCORRECT_SIZE_PARAMETER, {FName}));
    // The incorrect marker and out-of-range values cannot be encoded; the error names the
    // variable.
    if (aValue == CIncorrectDateTime || !InDateRange(aValue))
        throw Exception(SchemeFormat(C_VARIABLE_VALUE_NOT_WRITABLE, {FName}));
    const TDateTimeParts parts = Split(aValue);
    if (FFormat == CFormatUlvas && FSize == 6) {
        // Split has already rounded to the millisecond; the milliseconds themselves are not
        // stored.
        aData[0] = static_cast<uint8_t>(parts.Second);
        aData[1] = static_cast<uint8_t>(parts.Minute);
        aData[2] = static_cast<uint8_t>(parts.Hour);
        aData[3] = static_cast<uint8_t>(parts.Day);
        aData[4] = static_cast<uint8_t>(parts.Month);
        aData[5] = static_cast<uint8_t>(parts.Year - 2000);  // the low 8 bits
    } else if (FFormat == CFormatUlvas && FSize == 4) {
        // EncodeUlvas4DateTime splits the value again itself.
        WriteWord(EncodeUlvas4DateTime(aValue), aData);
    } else if (FFormat == CFormatUnixUTC && FSize == 4) {
        // The same conversion AsInt64 uses, so without AllowTimezone the wall time is written as
        // if it were UTC.
        const int64_t seconds = FAllowTimezone ? UnixFromLocal(parts) : WallSeconds(parts);
        WriteWord(static_cast<uint32_t>(static_cast<uint64_t>(seconds)), aData);  // the low 32 bits
    } else {
        throw Exception(SchemeFormat(C_INCORRECT_SIZE_PARAMETER, {FName}));
    }
}

void TVariableDateTime::Parse(std::span<const uint8_t> aData)
{
    FValue = Decode(aData);
    // The bytes and the value are kept so that Pack can send these very bytes back while the value
    // stays the same.
    FParsedBytes.assign(aData.begin(), aData.end());
    FParsedValue = FValue;
}

void TVariableDateTime::Pack(std::span<uint8_t> aData)
{
    TVariable::Pack(aData);
    // The clock's time replaces the value before the comparison below, so it is what gets encoded.
    if (FSynchronize)
        FValue = LocalNow();
    // An unedited value goes back byte for byte. This includes one that Decode marked incorrect,
    // which Encode would refuse. The span must have the parsed size.
    if (!FParsedBytes.empty() && FParsedBytes.size() == aData.size() && SameValue(FValue, FParsedValue)) {
        std::copy(FParsedBytes.begin(), FParsedBytes.end(), aData.begin());
        return;
    }
    Encode(FValue, aData);
}

// ---- Device descriptor ----------------------------------------------------------------------

void TVariableDateTime::PackDescriptorJSON_Format(nlohmann::ordered_json& aJSONObject) const
{
    nlohmann::ordered_json format = nlohmann::ordered_json::object();
    // U32 for both 4-byte layouts and U48 for the 6-byte one; any other size raises.
    if (FSize == 4)
        format["type"] = "U32";
    else if (FSize == 6)
        format["type"] = "U48";
    else
        throw Exception(SchemeFormat(C_INCORRECT_SIZE_PARAMETER, {FName}));
    if (FFormat == CFormatUlvas)
        format["kind"] = "ulvas";
    else if (FFormat == CFormatUnixUTC)
        format["kind"] = "unix";
    // "utc" is written only for unixutc with AllowTimezone, which ParseDescriptorJSON_Format reads
    // back only for the unix kind.
    if (FFormat == CFormatUnixUTC && FAllowTimezone)
        format["utc"] = true;
    aJSONObject["format"] = std::move(format);
}

void TVariableDateTime::ParseDescriptorJSON_Format(const nlohmann::ordered_json& aJSONObject)
{
    const std::string error = SchemeFormat(C_INCORRECT_VARIABLE_FIELDS, {FName});
    const auto type = DescriptorString(aJSONObject, "type", error);
    // When DescriptorString gives nothing for "type", the fields stay as they were and are not
    // checked.
    if (!type)
        return;
    // Any other type text leaves FSize as it was, for CheckFormat to judge.
    if (*type == "U32")
        FSize = 4;
    else if (*type == "U48")
        FSize = 6;
    if (const auto kind = DescriptorString(aJSONObject, "kind", error)) {
        if (*kind == "ulvas") {
            FFormat = CFormatUlvas;
        } else if (*kind == "unix") {
            FFormat = CFormatUnixUTC;
            // AllowTimezone is taken from "utc" only for the unix kind, false when absent; an
            // ulvas kind leaves it as it was.
            FAllowTimezone = DescriptorBoolean(aJSONObject, "utc", error).value_or(false);
        }
    }
    // The result must still be one of the three layouts, so U48 with kind unix is refused.
    CheckFormat();
}

// ---- Copies ---------------------------------------------------------------------------------

void TVariableDateTime::Assign(const TVariable& aVariable)
{
    TVariable::Assign(aVariable);
    // Date-time fields come only from another date-time variable. They include the parsed bytes,
    // so a copy packs as the original would.
    if (const auto* other = dynamic_cast<const TVariableDateTime*>(&aVariable)) {
        FValue = other->FValue;
        FDefault = other->FDefault;
        FFormat = other->FFormat;
        FAllowTimezone = other->FAllowTimezone;
        FSynchronize = other->FSynchronize;
        FParsedBytes = other->FParsedBytes;
        FParsedValue = other->FParsedValue;
    }
}

std::unique_ptr<TVariable> TVariableDateTime::Clone() const
{
    // Made without a scheme, then filled by Assign.
    auto copy = std::make_unique<TVariableDateTime>(nullptr);
    copy->Assign(*this);
    return copy;
}
