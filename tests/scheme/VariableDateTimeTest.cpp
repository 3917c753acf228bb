// Date-time variables: the three device encodings, the computer's zone, synchronising with the
// computer's clock, and values that must never be written back changed.
#include "LocaleTestSupport.h"
#include "SchemeTypeTestSupport.h"

#include "CMSchemeUnit.h"
#include "ExceptionUnit.h"
#include "IniFilesUnit.h"
#include "VariableDateTimeUnit.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

namespace {

std::string DateSection(const std::string& aKeys)
{
    return "[Variable]\nType=datetime\nName=d\nMemory=R\nAddr=$30\n" + aKeys;
}

std::unique_ptr<TCMScheme> DateScheme(const std::string& aKeys)
{
    return LoadTypedScheme(DateSection(aKeys));
}

TVariableDateTime& Date(TCMScheme& aScheme)
{
    return dynamic_cast<TVariableDateTime&>(*aScheme.FVariables.at(0));
}

// Four bytes, least significant first, as the unixutc and four-byte ulvas words are laid out.
std::vector<uint8_t> Word(uint32_t aValue)
{
    return {uint8_t(aValue), uint8_t(aValue >> 8), uint8_t(aValue >> 16), uint8_t(aValue >> 24)};
}

// The zones the rows run under, each with its UTC offset in February and the suffix it shows.
struct TZone {
    // These are POSIX TZ strings, in which positive offsets lie west of UTC, so "<+03>-3" is three
    // hours east. EST5EDT is on standard time in February, hence -5 hours.
    const char* TZ;
    int32_t WinterOffset;  // seconds
    const char* Suffix;
    const char* EpochText;  // Unix time 0 in this zone
};
const TZone CZones[] = {
    {"UTC0", 0, " (UTC 0.0)", "00:00:00 01.01.1970"},
    {"<+03>-3", 3 * 3600, " (UTC +3.0)", "03:00:00 01.01.1970"},
    {"<-05>5", -5 * 3600, " (UTC -5.0)", "19:00:00 31.12.1969"},
    {"<+0530>-5:30", 5 * 3600 + 1800, " (UTC +5.5)", "05:30:00 01.01.1970"},
    {"EST5EDT,M3.2.0,M11.1.0", -5 * 3600, " (UTC -5.0)", "19:00:00 31.12.1969"},
};
// This is 1706796309 seconds, the same moment the six-byte row encodes.
constexpr int64_t CFebruaryNow = 1706796309000;  // 2024-02-01 14:05:09 UTC

class VariableDateTimeTest : public TLocaleTest {};

TEST_P(VariableDateTimeTest, DeviceBytesGiveTextsAndBackTheSameBytesInEveryZone)
{
    struct TCase {
        const char* Name;
        std::string Keys;
        std::vector<uint8_t> Bytes;
        std::string Text;  // "*" stands for the zone's text of Unix time 0 and its suffix
        bool Correct;
        int64_t Int64;  // INT64_MIN: not checked
    };
    // Six-byte ulvas holds second, minute, hour, day, month and years since 2000, one byte each:
    // 09 05 0E 01 02 18 is 14:05:09 on 1 February 2024. Four-byte ulvas counts seconds from 1
    // January 2000 (Unix 946684800), and unixutc counts Unix seconds. A field out of range or an
    // impossible day is not correct, while 29 February 2024 is accepted.
    const TCase cases[] = {
        {"six bytes", "Size=6\nFormat=ulvas\n", {0x09, 0x05, 0x0E, 0x01, 0x02, 0x18}, "14:05:09 01.02.2024", true,
         1706796309},
        {"month 13", "Size=6\nFormat=ulvas\n", {0x09, 0x05, 0x0E, 0x01, 0x0D, 0x18}, "Некорректное время", false,
         INT64_MIN},
        {"31 June", "Size=6\nFormat=ulvas\n", {0, 0, 0, 31, 6, 24}, "Некорректное время", false, INT64_MIN},
        {"hour 24", "Size=6\nFormat=ulvas\n", {0, 0, 24, 1, 1, 24}, "Некорректное время", false, INT64_MIN},
        {"29 February 2024", "Size=6\nFormat=ulvas\n", {0, 0, 0, 29, 2, 24}, "00:00:00 29.02.2024", true,
         INT64_MIN},
        {"four bytes", "Size=4\nFormat=ulvas\n", {0xE6, 0x46, 0x73, 0x2D}, "13:45:10 29.02.2024", true, INT64_MIN},
        {"four bytes, zero", "Size=4\nFormat=ulvas\n", Word(0), "00:00:00 01.01.2000", true, 946684800},
        {"four bytes, largest", "Size=4\nFormat=ulvas\n", Word(0xFFFFFFFF), "06:28:15 07.02.2136", true,
         INT64_MIN},
        {"Unix time 0", "Size=4\nFormat=unixutc\n", Word(0), "00:00:00 01.01.1970", true, 0},
        {"Unix time 2^31", "Size=4\nFormat=unixutc\n", Word(0x80000000), "03:14:08 19.01.2038", true,
         2147483648LL},
        {"Unix time, local", "Size=4\nFormat=unixutc\nAllowTimezone=1\n", Word(0), "*", true, 0},
    };
    // The clock is fixed so that no row depends on the real time.
    TClockGuard clock(CFebruaryNow);
    for (const auto& zone : CZones) {
        TTimeZoneGuard guard(zone.TZ);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(zone.TZ) + ": " + c.Name);
            auto scheme = DateScheme(c.Keys);
            auto& d = Date(*scheme);
            d.Parse(c.Bytes);
            // Only the AllowTimezone row changes with the zone; every other row, unixutc included,
            // shows the same text everywhere.
            const std::string text = c.Text == "*" ? std::string(zone.EpochText) + zone.Suffix : c.Text;
            EXPECT_EQ(d.GetValueForList(), text);
            EXPECT_EQ(d.AsString(), text);
            EXPECT_EQ(d.IsCorrect(), c.Correct);
            if (c.Int64 != INT64_MIN) {
                EXPECT_EQ(d.AsInt64(), c.Int64);
            }
            // Bytes just parsed must come back from Pack exactly, whether or not they decoded.
            std::vector<uint8_t> image(c.Bytes.size(), 0x5A);
            d.Pack(image);
            EXPECT_EQ(image, c.Bytes);
            // The same value encoded afresh by a variable that read nothing.
            if (c.Correct) {
                // This copy gets only the format fields and FValue, with no bytes read, which
                // shows that correct dates encode from the value alone.
                std::vector<uint8_t> again(c.Bytes.size(), 0);
                TVariableDateTime unread(nullptr);
                unread.FName = "d";
                unread.FSize = d.FSize;
                unread.FFormat = d.FFormat;
                unread.FAllowTimezone = d.FAllowTimezone;
                unread.FValue = d.FValue;
                unread.Pack(again);
                EXPECT_EQ(again, c.Bytes);
            }
        }
    }
}

TEST_P(VariableDateTimeTest, EditedValuesAreEncoded)
{
    TTimeZoneGuard guard("<+03>-3");
    // 1999-05-01 12:00:00 goes out as 2000-05-01 12:00:00.
    auto scheme = DateScheme("Size=4\nFormat=ulvas\n");
    auto& d = Date(*scheme);
    // 36281 days after 30.12.1899 is 1 May 1999. 0x00A02E40 is 10497600 seconds, or 121.5 days
    // after 1 January 2000, which is 1 May 2000 at 12:00.
    d.FValue = 36281.5;  // 1999-05-01 12:00
    EXPECT_EQ(d.GetValueForList(), "12:00:00 01.05.1999");
    std::vector<uint8_t> image(4);
    d.Pack(image);
    EXPECT_EQ(image, (std::vector<uint8_t> {0x40, 0x2E, 0xA0, 0x00}));
    // With the zone: the local time counts.
    auto local = DateScheme("Size=4\nFormat=unixutc\nAllowTimezone=1\n");
    auto& l = Date(*local);
    // 25569 days is 1 January 1970 and 0.125 day is 3 hours, so in the +3 zone this is Unix 0.
    l.FValue = 25569.125;  // 1970-01-01 03:00 local = 00:00 UTC
    l.Pack(image);
    EXPECT_EQ(image, Word(0));
    EXPECT_EQ(l.AsInt64(), 0);
    // A fresh variable shows the start of the calendar and is correct.
    auto fresh = DateScheme("Size=6\nFormat=ulvas\n");
    // An FValue of 0 is the start of the calendar.
    EXPECT_EQ(Date(*fresh).GetValueForList(), "00:00:00 30.12.1899");
    EXPECT_TRUE(Date(*fresh).IsCorrect());
    EXPECT_EQ(Date(*fresh).AsSingle(), 0.0f);
}

TEST_P(VariableDateTimeTest, AnUndecodableDateIsNeverWritten)
{
    auto scheme = DateScheme("Size=6\nFormat=ulvas\n");
    auto& d = Date(*scheme);
    d.FValue = CIncorrectDateTime;  // as a configuration file may give it, with no bytes read
    // With no read bytes to return, Pack throws and leaves the image unchanged.
    EXPECT_EQ(d.GetValueForList(), "Некорректное время");
    std::vector<uint8_t> image(6, 0x5A);
    try {
        d.Pack(image);
        ADD_FAILURE() << "packed";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "Значение переменной \"d\" не может быть записано в прибор");
    }
    EXPECT_EQ(image, std::vector<uint8_t>(6, 0x5A));
    // Read bytes that did not decode go back as they were; an edit replaces them.
    const std::vector<uint8_t> bad = {0x09, 0x05, 0x0E, 0x01, 0x0D, 0x18};
    // Month 13 does not decode, yet Pack returns these bytes unchanged until FValue is edited.
    d.Parse(bad);
    d.Pack(image);
    EXPECT_EQ(image, bad);
    // 0.586909722222 day is 50709 seconds, that is 14:05:09.
    d.FValue = 45323.586909722222;  // 14:05:09 01.02.2024
    d.Pack(image);
    EXPECT_EQ(image, (std::vector<uint8_t> {0x09, 0x05, 0x0E, 0x01, 0x02, 0x18}));
    // "Synchronize" still sets the clock.
    TTimeZoneGuard zone("UTC0");
    TClockGuard clock(CFebruaryNow);
    // With Synchronize the computer's clock replaces even undecodable read bytes, giving
    // CFebruaryNow in UTC0.
    auto synchronized = DateScheme("Size=6\nFormat=ulvas\nSynchronize=1\n");
    auto& s = Date(*synchronized);
    s.Parse(bad);
    s.Pack(image);
    EXPECT_EQ(image, (std::vector<uint8_t> {0x09, 0x05, 0x0E, 0x01, 0x02, 0x18}));
}

TEST_P(VariableDateTimeTest, SynchronizingStoresTheComputersLocalTimeOfEachWrite)
{
    for (const auto& zone : CZones) {
        SCOPED_TRACE(zone.TZ);
        TTimeZoneGuard guard(zone.TZ);
        TClockGuard clock(CFebruaryNow);
        // Without the zone flag the device counts local wall time.
        auto scheme = DateScheme("Size=4\nFormat=unixutc\nSynchronize=1\n");
        auto& d = Date(*scheme);
        // With Synchronize the default text is not a date. Each Pack reads the clock again, as the
        // second Pack one second later shows.
        EXPECT_EQ(d.GetDefaultForList(), "<Текущее время компьютера>");
        std::vector<uint8_t> image(4);
        d.Pack(image);
        // Without AllowTimezone the word is UTC seconds plus the zone's offset, for example
        // 1706796309 + 10800 in "<+03>-3".
        EXPECT_EQ(image, Word(uint32_t(CFebruaryNow / 1000 + zone.WinterOffset)));
        clock.Set(CFebruaryNow + 1000);
        d.Pack(image);
        EXPECT_EQ(image, Word(uint32_t(CFebruaryNow / 1000 + 1 + zone.WinterOffset)));
        // With it the device keeps UTC.
        auto utc = DateScheme("Size=4\nFormat=unixutc\nAllowTimezone=1\nSynchronize=1\n");
        // With AllowTimezone the word is plain UTC seconds in every zone.
        Date(*utc).Pack(image);
        EXPECT_EQ(image, Word(uint32_t(CFebruaryNow / 1000 + 1)));
    }
}

TEST_P(VariableDateTimeTest, ARepeatedLocalHourIsWrittenBackAsItWasRead)
{
    TTimeZoneGuard guard("EST5EDT,M3.2.0,M11.1.0");
    // 01:30 on 5 November 2023 happens twice: first in daylight saving time, then in standard time.
    for (const uint32_t moment : {1699162200u, 1699165800u}) {
        SCOPED_TRACE(moment);
        auto scheme = DateScheme("Size=4\nFormat=unixutc\nAllowTimezone=1\n");
        auto& d = Date(*scheme);
        d.Parse(Word(moment));
        EXPECT_EQ(d.GetValueForList().substr(0, 19), "01:30:00 05.11.2023");
        std::vector<uint8_t> image(4);
        d.Pack(image);
        EXPECT_EQ(image, Word(moment));
    }
}

TEST_P(VariableDateTimeTest, ConfigurationFilesKeepTheValue)
{
    auto scheme = DateScheme("Size=6\nFormat=ulvas\n");
    auto& d = Date(*scheme);
    d.FValue = 45323.586909722222;
    TMemIniFile file;
    d.SaveValue(file);
    // The saved text contains no comma, so it does not use a decimal comma.
    EXPECT_EQ(file.ReadString("Config", "d", "").find(','), std::string::npos);
    d.FValue = 0;
    d.LoadValue(file);
    EXPECT_EQ(d.GetValueForList(), "14:05:09 01.02.2024");
    // Both separators load as 1.5 days, which is 12:00 on 31.12.1899.
    for (const char* text : {"1,5", "1.5"}) {
        file.WriteString("Config", "d", text);
        d.LoadValue(file);
        EXPECT_EQ(d.GetValueForList(), "12:00:00 31.12.1899") << text;
    }
    // A negative value loads but is not correct.
    file.WriteString("Config", "d", "-1");
    d.LoadValue(file);
    EXPECT_FALSE(d.IsCorrect());
    // Beyond the calendar: not correct, shown as such, never written.
    file.WriteString("Config", "d", "1e300");
    d.LoadValue(file);
    EXPECT_FALSE(d.IsCorrect());
    EXPECT_EQ(d.GetValueForList(), "Некорректное время");
    // Out of range, AsSingle gives HUGE_VALF and AsInt64 gives -1.
    EXPECT_EQ(d.AsSingle(), HUGE_VALF);
    EXPECT_EQ(d.AsInt64(), -1);
    std::vector<uint8_t> image(6, 0x5A);
    EXPECT_THROW(d.Pack(image), Exception);
    EXPECT_EQ(image, std::vector<uint8_t>(6, 0x5A));
}

INSTANTIATE_LOCALE_TESTS(VariableDateTimeTest);

TEST(VariableDateTimeLoadTest, FormatAndSizeMustAgree)
{
    const std::string incorrect = "Значения некоторых полей переменной \"d\" некорректны или отсутствуют";
    struct TCase {
        const char* Keys;
        std::string Error;
    };
    // The format name is matched case-sensitively. unixutc with Size=6 is refused, as are a
    // missing format, Size=8, and Size=5 even when informational.
    const TCase cases[] = {
        {"Size=6\nFormat=ULVAS\n", incorrect},      {"Size=6\nFormat=unixutc\n", incorrect},
        {"Size=6\n", incorrect},                    {"Size=8\nFormat=ulvas\n", incorrect},
        {"Size=5\nFormat=ulvas\nInformational=1\n", incorrect},
        {"Size=6\nFormat=ulvas\n", ""},             {"Size=4\nFormat=ulvas\n", ""},
        {"Size=4\nFormat=unixutc\nAllowTimezone=1\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Keys);
        EXPECT_EQ(TypedSchemeLoadError(DateSection(c.Keys)), c.Error);
    }
}

TEST(VariableDateTimeDescriptorTest, TheFormatObjectReadsBackAndHostileOnesAreRefused)
{
    struct TCase {
        const char* Keys;
        const char* Json;
    };
    // The type gives the bit width, U48 for six bytes and U32 for four. unixutc becomes kind
    // "unix", with "utc" true only when AllowTimezone is set. Offset 48 is $30.
    const TCase cases[] = {
        {"Size=6\nFormat=ulvas\n",
         R"({"name":"d","format":{"type":"U48","kind":"ulvas"},"address":{"memory":"R","offset":48}})"},
        {"Size=4\nFormat=unixutc\nAllowTimezone=1\n",
         R"({"name":"d","format":{"type":"U32","kind":"unix","utc":true},"address":{"memory":"R","offset":48}})"},
        {"Size=4\nFormat=unixutc\n",
         R"({"name":"d","format":{"type":"U32","kind":"unix"},"address":{"memory":"R","offset":48}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Keys);
        auto scheme = DateScheme(c.Keys);
        const auto& d = Date(*scheme);
        EXPECT_EQ(d.BuildDescriptorCompactJSON(), c.Json);
        TVariableDateTime copy(nullptr);
        copy.ParseDescriptorJSON(nlohmann::ordered_json::parse(c.Json));
        EXPECT_EQ(copy.FSize, d.FSize);
        EXPECT_EQ(copy.FFormat, d.FFormat);
        EXPECT_EQ(copy.FAllowTimezone, d.FAllowTimezone);
        EXPECT_EQ(copy.BuildDescriptorCompactJSON(), c.Json);
    }
    // The first text pairs U48 with kind unix, which the loader refuses for the size; the others
    // each give a member of the wrong JSON type.
    const char* hostile[] = {
        R"({"format":{"type":"U48","kind":"unix"}})",
        R"({"format":{"type":48}})",
        R"({"format":{"type":"U32","kind":"unix","utc":"yes"}})",
        R"({"format":{"type":"U32","kind":["unix"]}})",
    };
    for (const char* text : hostile) {
        SCOPED_TRACE(text);
        auto scheme = DateScheme("Size=4\nFormat=ulvas\n");
        auto& d = Date(*scheme);
        try {
            d.ParseDescriptorJSON(nlohmann::ordered_json::parse(text));
            ADD_FAILURE() << "accepted";
        } catch (const Exception& error) {
            EXPECT_STREQ(error.what(), "Значения некоторых полей переменной \"d\" некорректны или отсутствуют");
        }
        // A refused descriptor leaves the size and format as they were before the call.
        EXPECT_EQ(d.FSize, 4);
        EXPECT_EQ(d.FFormat, "ulvas");
    }
}

} // namespace
