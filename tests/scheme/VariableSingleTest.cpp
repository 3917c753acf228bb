// Float and float-array variables: scaled device floats, decimals as the user sees them,
// limits, random defaults, configuration files and descriptors, under every locale.
#include "VariableSingleUnit.h"

#include "CMSchemeUnit.h"
#include "IniFilesUnit.h"
#include "LocaleTestSupport.h"
#include "VariableSectionSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace {

using TBytes = std::vector<uint8_t>;

// The message expected from every load check that fails in this file. Tests compare whole texts,
// so the quoted "V" must match the Name=V that LoadSectionVariable adds when the keys give none.
const std::string CIncorrectFields = "Значения некоторых полей переменной \"V\" некорректны или отсутствуют";
// This is the message Parse and Pack raise for an informational float whose Size is not 4. Unlike
// the load message, it leaves the name unquoted.
const std::string CIncorrectSize = "Некорректный параметр Size переменной V";

// Each test runs once per locale through INSTANTIATE_LOCALE_TESTS. So each expected text, with its
// point or comma, must hold whatever separator the locale prefers.
class VariableSingleTest : public TLocaleTest {};

// Copies the float's own bytes, for values a literal can state.
TBytes Bytes(float aValue)
{
    TBytes bytes(4);
    std::memcpy(bytes.data(), &aValue, 4);
    return bytes;
}

// Builds four bytes low byte first from a bit pattern. NaN payloads are kept exactly this way, for
// example 0x7FC00001 gives {0x01, 0x00, 0xC0, 0x7F}.
TBytes Bytes(uint32_t aBits)
{
    return {uint8_t(aBits), uint8_t(aBits >> 8), uint8_t(aBits >> 16), uint8_t(aBits >> 24)};
}

TEST_P(VariableSingleTest, DeviceFloatsGiveValuesAndTexts)
{
    // A row holds the keys after Type, the device image, the text shown in both the list and
    // AsString, the integer AsInt64 gives, and whether IsCorrect accepts it.
    const struct {
        const char* Case;
        std::string Keys;
        TBytes Device;
        std::string Text;
        int64_t Int64;
        bool Correct;
    } cases[] = {
        {"K 10 raw 2.5", "Size=4\nKCoefficient=10\nDecimal=1\n", Bytes(2.5f), "25.0", 25, true},
        {"1.004 within MaxValue 1 at 2 decimals", "Size=4\nDecimal=2\nMaxValue=1\n", Bytes(1.004f), "1.00", 1, true},
        {"1.006 above it", "Size=4\nDecimal=2\nMaxValue=1\n", Bytes(1.006f), "1.01", 1, false},
        {"no decimals", "Size=4\n", Bytes(2.5f), "2", 2, true},
        {"halves to even", "Size=4\nDecimal=1\n", Bytes(-3.5f), "-3.5", -4, true},
        {"MinValue -1 alone", "Size=4\nMinValue=-1\n", Bytes(1000.0f), "1000", 1000, true},
        {"below MinValue", "Size=4\nMinValue=-1\nDecimal=1\n", Bytes(-1.5f), "-1.5", -2, false},
        {"NaN", "Size=4\nDecimal=2\n", Bytes(0x7FC00000u), "NaN", -1, false},
        {"NaN scaled", "Size=4\nKCoefficient=0.1\nBCoefficient=-40\n", Bytes(0x7FC00001u), "NaN", -1, false},
        {"infinity", "Size=4\n", Bytes(0x7F800000u), "INF", INT64_MAX, true},
        {"minus infinity", "Size=4\n", Bytes(0xFF800000u), "-INF", INT64_MIN, true},
        {"beyond int64", "Size=4\n", Bytes(1e30f), "1000000015047466219876688855040", INT64_MAX, true},
        {"allowed 0.2", "Size=4\nAllowedValue=0.2\nDecimal=1\n", Bytes(0.2f), "0.2", 0, true},
        {"next float after 0.2", "Size=4\nAllowedValue=0,2\nDecimal=1\n", Bytes(std::nextafter(0.2f, 1.0f)), "0.2", 0,
         false},
        {"K 0.1 B -40", "Size=4\nKCoefficient=0.1\nBCoefficient=-40\nDecimal=3\n", Bytes(123.0f), "-27.700", -28,
         true},
    };
    // Traced rows: raw 2.5 with K 10 shows 25.0. Raw 123 with K 0.1 and B -40 gives 12.3 - 40 =
    // -27.700. 1.004 is accepted under MaxValue 1 but 1.006 is not, because it shows as 1.01. The
    // next float after 0.2 still shows 0.2 yet fails AllowedValue, so allowed values are matched
    // exactly. AllowedValue also accepts "0,2".
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Case);
        auto variable = LoadSection<TVariableSingle>("float", row.Keys);
        variable->Parse(row.Device);
        EXPECT_EQ(variable->GetValueForList(), row.Text);
        EXPECT_EQ(variable->AsString(), row.Text);
        // Ties go to the even neighbour (2.5 gives 2, -3.5 and -1.5 give -4 and -2). NaN gives -1,
        // and the infinities and 1e30 saturate to INT64_MIN or INT64_MAX.
        EXPECT_EQ(variable->AsInt64(), row.Int64);
        // NaN is never correct, but infinity and 1e30 are, because these rows set no limits.
        EXPECT_EQ(variable->IsCorrect(), row.Correct);
        // Packing into 0xEE filler must reproduce the device bytes exactly, NaN payloads included,
        // so an unedited value never alters the image.
        EXPECT_EQ(PackedBytes(*variable, TBytes(4, 0xEE)), row.Device);
    }
}

TEST_P(VariableSingleTest, EditedValuesAreUnscaled)
{
    // FValue is in user units and Pack inverts the scaling. 30 with K 10 packs as 3. -20 with B
    // -40 packs as -20 - (-40) = 20. A NaN keeps its payload bits, and 1e30 divided by K 1e-30
    // overflows to +infinity instead of raising.
    const struct {
        const char* Case;
        std::string Keys;
        float Value;
        TBytes Packed;
    } cases[] = {
        {"K 10 write 30", "Size=4\nKCoefficient=10\n", 30.0f, Bytes(3.0f)},
        {"B -40", "Size=4\nBCoefficient=-40\n", -20.0f, Bytes(20.0f)},
        {"NaN unchanged", "Size=4\nKCoefficient=0.1\n", std::bit_cast<float>(0x7FC00123u), Bytes(0x7FC00123u)},
        {"to infinity", "Size=4\nKCoefficient=1e-30\n", 1e30f, Bytes(0x7F800000u)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Case);
        auto variable = LoadSection<TVariableSingle>("float", row.Keys);
        variable->Parse(TBytes(4, 0));
        // Written directly, as an editor would, replacing the parsed value.
        variable->FValue = row.Value;
        EXPECT_EQ(PackedBytes(*variable, TBytes(4, 0xEE)), row.Packed);
    }
}

TEST_P(VariableSingleTest, LoadErrorsNameTheVariable)
{
    // Rejected sections cover a float Size other than 4, a zero K, and a K or B beyond float range
    // (1e39). For floatarray they cover Default keys that do not number Size/4 elements or leave a
    // gap, a Size of 6 that is not a multiple of 4, and Size 0 even when informational.
    const struct {
        const char* Type;
        const char* Keys;
    } cases[] = {
        {"float", "Size=8\n"},
        {"float", "Size=2\n"},
        {"float", "Size=4\nKCoefficient=0\n"},
        {"float", "Size=4\nKCoefficient=1e39\n"},
        {"float", "Size=4\nBCoefficient=-1e39\n"},
        {"floatarray", "Size=8\nDefault0=1\n"},
        {"floatarray", "Size=8\nDefault0=1\nDefault1=2\nDefault2=3\n"},
        {"floatarray", "Size=8\nDefault0=1\nDefault2=3\n"},
        {"floatarray", "Size=6\nDefault0=1\n"},
        {"floatarray", "Size=0\nInformational=1\n"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(SectionLoadError(row.Type, row.Keys), CIncorrectFields) << row.Type << " " << row.Keys;
    // Size 8 loads here only because the variable is informational. Parse and Pack then refuse
    // with the size message, and Pack gets its own writable image.
    auto informational = LoadSection<TVariableSingle>("float", "Size=8\nInformational=1\n");
    const TBytes bytes(8, 0);
    EXPECT_EQ(RaisedMessage([&] { informational->Parse(bytes); }), CIncorrectSize);
    TBytes image(8, 0);
    EXPECT_EQ(RaisedMessage([&] { informational->Pack(image); }), CIncorrectSize);
}

TEST_P(VariableSingleTest, RandomDefaultsStepByTheDecimals)
{
    // MaxValue uses a comma. The assertion below shows FVariables[0] is R, so the TechNumber
    // section is not among the scheme's variables.
    const std::string text = "[TechNumber]\nName=T\nMemory=I\nAddr=0\nSize=8\nBytesPerChar=1\n"
                             "[Variable]\nType=float\nName=R\nMemory=I\nAddr=8\nSize=4\n"
                             "MinValue=0.5\nMaxValue=2,0\nDecimal=1\nDefault=random\n";
    auto ini = std::make_unique<TPlainMemIniFile>(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    auto scheme = TCMScheme::FromIni(std::move(ini), false);
    auto* variable = dynamic_cast<TVariableSingle*>(scheme->FVariables[0].get());
    ASSERT_NE(variable, nullptr);
    // With Default=random, Default draws from the scheme's FRandom. Seeding it makes the 500 draws
    // repeatable.
    scheme->FRandom.seed(11);
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        variable->Default();
        seen.insert(variable->AsString());
    }
    // The expected texts run from 0.5 to 1.9 in tenths, 15 in all. For example, tenths 19 gives
    // "1" + "." + "9". MaxValue 2.0 is never drawn, while MinValue 0.5 is.
    std::set<std::string> expected;
    for (int tenths = 5; tenths < 20; ++tenths)
        expected.insert(std::to_string(tenths / 10) + "." + std::to_string(tenths % 10));
    EXPECT_EQ(seen, expected);
}

TEST_P(VariableSingleTest, ConfigurationFilesUseShortestTextsWithAPoint)
{
    // Default=7 is what LoadValue falls back to when the stored text does not parse.
    auto variable = LoadSection<TVariableSingle>("float", "Size=4\nDefault=7\nDecimal=1\n");
    variable->FValue = 0.1f;
    TMemIniFile file;
    // SaveValue writes [Config] V as the shortest text that reads back, with a point in every
    // locale. Decimal does not apply, as the array's "-3e-07" shows below.
    variable->SaveValue(file);
    EXPECT_EQ(file.ReadString("Config", "V", ""), "0.1");
    // Both separators load in any locale. "abc" and "" give the default 7, not the 0.1 loaded just
    // before.
    for (const auto& [text, value] : std::vector<std::pair<std::string, float>>{
             {"1,5", 1.5f}, {"1.5", 1.5f}, {"0.1", 0.1f}, {"abc", 7.0f}, {"", 7.0f}}) {
        TMemIniFile values;
        values.WriteString("Config", "V", text);
        variable->LoadValue(values);
        EXPECT_EQ(variable->FValue, value) << text;
    }
    // NaN and the infinities survive the file; minus infinity is stored as the same "-INF" that
    // AsString shows.
    variable->FValue = std::numeric_limits<float>::quiet_NaN();
    variable->SaveValue(file);
    variable->FValue = 0;
    variable->LoadValue(file);
    EXPECT_TRUE(std::isnan(variable->FValue));
    variable->FValue = -std::numeric_limits<float>::infinity();
    variable->SaveValue(file);
    EXPECT_EQ(file.ReadString("Config", "V", ""), "-INF");
    variable->FValue = 0;
    variable->LoadValue(file);
    EXPECT_EQ(variable->FValue, -std::numeric_limits<float>::infinity());

    // Each element has its own key, the name plus its index.
    auto array = LoadSection<TVariableSingleArray>("floatarray", "Size=8\nDefault0=1\nDefault1=0\n");
    array->FValues = {0.25f, -3e-7f};
    TMemIniFile arrayFile;
    array->SaveValue(arrayFile);
    EXPECT_EQ(arrayFile.ReadString("Config", "V0", ""), "0.25");
    EXPECT_EQ(arrayFile.ReadString("Config", "V1", ""), "-3e-07");
    arrayFile.WriteString("Config", "V0", "2,5");
    arrayFile.DeleteKey("Config", "V1");
    // A deleted V1 key loads element 1 as 0, not the previous -3e-07. The 2.5 comes from the comma
    // text in V0.
    array->LoadValue(arrayFile);
    EXPECT_EQ(array->FValues, (std::vector<float>{2.5f, 0.0f}));
}

TEST_P(VariableSingleTest, FloatArraysShowAndPackTheirElements)
{
    // Before Parse, the list shows the defaults joined by " | " at Decimal places. A two-element
    // array has no single value, so AsSingle is NaN and AsInt64 -1.
    auto pair = LoadSection<TVariableSingleArray>("floatarray", "Size=8\nDefault0=1\nDefault1=0\nDecimal=2\n");
    EXPECT_EQ(pair->GetDefaultForList(), "1.00 | 0.00");
    EXPECT_EQ(pair->GetValueForList(), "1.00 | 0.00");
    EXPECT_TRUE(std::isnan(pair->AsSingle()));
    EXPECT_EQ(pair->AsInt64(), -1);
    TBytes device = Bytes(2.5f);
    const TBytes nan = Bytes(0x7FC00042u);
    device.insert(device.end(), nan.begin(), nan.end());
    // One NaN element makes the whole array incorrect, and Pack still returns its payload.
    pair->Parse(device);
    EXPECT_EQ(pair->AsString(), "2.50 | NaN");
    EXPECT_FALSE(pair->IsCorrect());
    EXPECT_EQ(PackedBytes(*pair, TBytes(8, 0xEE)), device);

    // A one-element array acts as a scalar. AsInt64 rounds 2.5 to the even 2, and the text shows
    // no decimals since Decimal is absent.
    auto one = LoadSection<TVariableSingleArray>("floatarray", "Size=4\nDefault0=2.5\n");
    EXPECT_EQ(one->AsSingle(), 2.5f);
    EXPECT_EQ(one->AsInt64(), 2);
    EXPECT_EQ(one->AsString(), "2");
    EXPECT_TRUE(one->IsCorrect());
}

TEST_P(VariableSingleTest, DescriptorsGoOutAndComeBack)
{
    // The name carries Cyrillic letters, a comma and a degree sign, which appear unescaped in the
    // JSON. Repeated AllowedValue keys collect into the "values" list.
    auto variable = LoadSection<TVariableSingle>(
        "float", "Name=Температура, °C\nMemory=R\nAddr=32\nSize=4\nDecimal=2\nMinValue=-40\nMaxValue=85.5\n"
                 "KCoefficient=0.1\nAllowedValue=0.1\nAllowedValue=1.5\n");
    // Keys with their neutral value are left out: bCoeff when B is 0 here, and kCoeff when K is 1
    // below. The informational one below has a "value" key and no decimal, min or max.
    const std::string json = variable->BuildDescriptorCompactJSON();
    EXPECT_EQ(json, "{\"name\":\"Температура, °C\",\"format\":{\"type\":\"F32\",\"kCoeff\":0.1,\"values\":[0.1,1.5]},"
                    "\"address\":{\"memory\":\"R\",\"offset\":32},\"decimal\":2,\"min\":-40,\"max\":85.5}");
    // The type word "F32" sets FSize to 4. Unset coefficients come back as B 0.
    TVariableSingle parsed(nullptr);
    parsed.ParseDescriptorJSON(nlohmann::ordered_json::parse(json));
    EXPECT_EQ(parsed.FName, variable->FName);
    EXPECT_EQ(parsed.FSize, 4);
    EXPECT_EQ(parsed.FKCoefficient, 0.1f);
    EXPECT_EQ(parsed.FBCoefficient, 0.0f);
    EXPECT_EQ(parsed.FAllowedValues, variable->FAllowedValues);
    EXPECT_EQ(parsed.FDecimal, 2);
    EXPECT_EQ(parsed.FMinValue, -40.0f);
    EXPECT_EQ(parsed.FMaxValue, 85.5f);
    // Serialising the parsed variable again must give the identical text, so nothing is lost in
    // the round trip.
    EXPECT_EQ(parsed.BuildDescriptorCompactJSON(), json);

    auto informational = LoadSection<TVariableSingle>("float", "Size=4\nInformational=1\nDefault=0.3\nBCoefficient=-40\n");
    EXPECT_EQ(informational->BuildDescriptorCompactJSON(),
              "{\"name\":\"V\",\"value\":0.3,\"format\":{\"type\":\"F32\",\"bCoeff\":-40},"
              "\"address\":{\"memory\":\"I\",\"offset\":0}}");
}

TEST_P(VariableSingleTest, HostileDescriptorsRaiseTheLoadText)
{
    // Each object breaks one rule. They give a zero K, a string where a number belongs, B beyond
    // float range, a null or an object for values, a numeric type, a decimal of 256 or as a
    // string, a boolean min, a string value, or an F64 type.
    const char* objects[] = {
        R"({"name":"V","format":{"type":"F32","kCoeff":0}})",
        R"({"name":"V","format":{"type":"F32","kCoeff":"0.1"}})",
        R"({"name":"V","format":{"type":"F32","bCoeff":1e300}})",
        R"({"name":"V","format":{"type":"F32","values":[0.1,null]}})",
        R"({"name":"V","format":{"type":"F32","values":{}}})",
        R"({"name":"V","format":{"type":32}})",
        R"({"name":"V","format":{"type":"F32"},"decimal":256})",
        R"({"name":"V","format":{"type":"F32"},"decimal":"2"})",
        R"({"name":"V","format":{"type":"F32"},"min":true})",
        R"({"name":"V","value":"1","format":{"type":"F32"}})",
        R"({"name":"V","format":{"type":"F64"}})",
    };
    for (const char* object : objects) {
        TVariableSingle variable(nullptr);
        // Name and size are set first so the message names "V". The check below then shows a
        // refused descriptor leaves FSize at 8, not the 4 that F32 would set.
        variable.FName = "V";
        variable.FSize = 8;
        EXPECT_EQ(RaisedMessage([&] { variable.ParseDescriptorJSON(nlohmann::ordered_json::parse(object)); }),
                  CIncorrectFields)
            << object;
        EXPECT_EQ(variable.FSize, 8) << object;
    }
}

TEST_P(VariableSingleTest, ClonesOwnTheirArrays)
{
    auto array = LoadSection<TVariableSingleArray>("floatarray", "Size=8\nDefault0=1\nDefault1=2\n");
    auto single = LoadSection<TVariableSingle>("float", "Size=4\nAllowedValue=1\nDefault=1\n");
    // The clones are taken before the originals are destroyed. Reading them afterwards shows each
    // copy owns its element and allowed-value vectors.
    auto arrayCopy = array->Clone();
    auto singleCopy = single->Clone();
    array.reset();
    single.reset();
    EXPECT_EQ(arrayCopy->AsString(), "1 | 2");
    EXPECT_TRUE(singleCopy->IsCorrect());
    EXPECT_EQ(dynamic_cast<TVariableSingle&>(*singleCopy).FAllowedValues, std::vector<float>{1.0f});
}

INSTANTIATE_LOCALE_TESTS(VariableSingleTest);

} // namespace
