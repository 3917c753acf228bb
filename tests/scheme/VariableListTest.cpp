// List variables: captions of device numbers, bit fields, what fits their memory, their
// configuration-file and descriptor forms and the serial-speed write hook.
#include "LocaleTestSupport.h"
#include "SchemeTypeTestSupport.h"

#include "CMSchemeUnit.h"
#include "ExceptionUnit.h"
#include "IniFilesUnit.h"
#include "VariableListUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

// Addr=$30 is hexadecimal, 48, the offset the descriptor test expects. Each caller appends Size,
// captions and other keys.
std::string ListSection(const std::string& aKeys)
{
    return "[Variable]\nType=list\nName=v\nMemory=R\nAddr=$30\n" + aKeys;
}

std::unique_ptr<TCMScheme> ListScheme(const std::string& aKeys)
{
    return LoadTypedScheme(ListSection(aKeys));
}

// at() throws on a scheme without variables, and the reference dynamic_cast throws std::bad_cast
// when the first variable is not a list.
TVariableList& List(TCMScheme& aScheme)
{
    return dynamic_cast<TVariableList&>(*aScheme.FVariables.at(0));
}

class VariableListTest : public TLocaleTest {};

// A list reads its number from the bytes and shows the caption for it. Int64 and Single come from
// the caption only when the caption is a number, so plain captions give -1 and NaN. A number with
// no caption is shown as digits and is not Correct.
TEST_P(VariableListTest, DeviceBytesGiveCaptionsNumbersAndBackTheSameBytes)
{
    struct TCase {
        const char* Name;
        std::string Keys;
        std::vector<uint8_t> Bytes;
        std::string Text;
        int64_t Int64;
        float Single;  // NaN: not a number
        bool Correct;
        std::optional<int32_t> NewValue;  // set before packing over Bytes; none: packs what it read
        std::vector<uint8_t> Packed;
    };
    const float nan = std::nanf("");
    const std::string onOff = "Size=1\nValue0=Выкл\nValue1=Вкл\n";
    // Captions "1,5" and "2.5" give Single 1.5 and 2.5, and Int64 2 for both by rounding half to
    // even. "Да " keeps its trailing blank and is not a number. "1e39" is beyond float range and
    // counts as text.
    const std::string speeds =
        "Size=4\nValue9600=9600\nValue115200=115200\nValue7=1,5\nValue8=2.5\nValue9=Да \nValue10=1e39\n";
    const TCase cases[] = {
        {"caption", onOff, {0x01}, "Вкл", -1, nan, true, {}, {0x01}},
        {"number without caption", onOff, {0x07}, "7", 7, 7.0f, false, {}, {0x07}},
        {"edited", onOff, {0x01}, "Вкл", -1, nan, true, 0, {0x00}},
        {"hexadecimal key", "Size=1\nValue$0A=Десять\n", {0x0A}, "Десять", -1, nan, true, {}, {0x0A}},
        {"bit field 4-5", "Size=1\nFirstBit=4\nLastBit=5\nValue0=a\nValue1=b\nValue2=c\nValue3=d\n", {0xB7}, "d",
         -1, nan, true, 1, {0x97}},
        {"bits 5-6 of four bytes", "Size=4\nFirstBit=5\nLastBit=6\nValue3=три\n", {0xFF, 0xFF, 0xFF, 0xFF}, "три",
         -1, nan, true, 0, {0x9F, 0xFF, 0xFF, 0xFF}},
        {"first bit alone: the whole byte", "Size=1\nFirstBit=4\nValue183=x\n", {0xB7}, "x", -1, nan, true, {},
         {0xB7}},
        {"speed caption", speeds, {0x00, 0xC2, 0x01, 0x00}, "115200", 115200, 115200.0f, true, {},
         {0x00, 0xC2, 0x01, 0x00}},
        {"comma caption", speeds, {0x07, 0, 0, 0}, "1,5", 2, 1.5f, true, {}, {0x07, 0, 0, 0}},
        {"half to even", speeds, {0x08, 0, 0, 0}, "2.5", 2, 2.5f, true, {}, {0x08, 0, 0, 0}},
        {"caption keeps its blank", speeds, {0x09, 0, 0, 0}, "Да ", -1, nan, true, {}, {0x09, 0, 0, 0}},
        {"caption beyond a single", speeds, {0x0A, 0, 0, 0}, "1e39", -1, nan, true, {},
         {0x0A, 0, 0, 0}},
        {"two bytes unsigned", "Size=2\nValue65535=max\n", {0xFF, 0xFF}, "max", -1, nan, true, {}, {0xFF, 0xFF}},
        {"four bytes: -1", "Size=4\nValue-1=все\n", {0xFF, 0xFF, 0xFF, 0xFF}, "все", -1, nan, true, {},
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {"four bytes, no caption", "Size=4\nValue1=a\n", {0x00, 0x00, 0x00, 0x80}, "-2147483648", -2147483648LL,
         -2147483648.0f, false, {}, {0x00, 0x00, 0x00, 0x80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto scheme = ListScheme(c.Keys);
        auto& v = List(*scheme);
        v.Parse(c.Bytes);
        EXPECT_EQ(v.GetValueForList(), c.Text);
        EXPECT_EQ(v.AsString(), c.Text);
        EXPECT_EQ(v.AsInt64(), c.Int64);
        // NaN never compares equal, so the NaN rows are checked with isnan instead.
        if (std::isnan(c.Single))
            EXPECT_TRUE(std::isnan(v.AsSingle()));
        else
            EXPECT_EQ(v.AsSingle(), c.Single);
        EXPECT_EQ(v.IsCorrect(), c.Correct);
        // FValue holds the number, not the caption. Setting it before Pack stands in for a user
        // edit, and rows without NewValue pack what was read.
        if (c.NewValue)
            v.FValue = *c.NewValue;
        std::vector<uint8_t> image = c.Bytes;
        v.Pack(image);
        EXPECT_EQ(image, c.Packed);
    }
}

// Each value is outside what the memory holds: 300 in one byte, -1 in two bytes, 9 in a 3-bit
// field, and -1 in a 31-bit field. IsCorrect must be false, and Pack must raise before touching
// any byte of the 0x5A-filled image.
TEST_P(VariableListTest, AValueItsMemoryCannotHoldIsNeitherCorrectNorWritten)
{
    struct TCase {
        const char* Name;
        std::string Keys;
        int32_t Value;
    };
    const TCase cases[] = {
        {"300 in one byte", "Size=1\nValue1=a\n", 300},
        {"negative in two bytes", "Size=2\nValue1=a\n", -1},
        {"9 in three bits", "Size=1\nFirstBit=0\nLastBit=2\nValue1=a\n", 9},
        {"negative in a bit field", "Size=4\nFirstBit=0\nLastBit=30\nValue1=a\n", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto scheme = ListScheme(c.Keys);
        auto& v = List(*scheme);
        v.FValue = c.Value;
        EXPECT_FALSE(v.IsCorrect());
        std::vector<uint8_t> image(v.FSize, 0x5A);
        try {
            v.Pack(image);
            ADD_FAILURE() << "packed";
        } catch (const Exception& error) {
            EXPECT_STREQ(error.what(), "Значение переменной \"v\" не может быть записано в прибор");
        }
        EXPECT_EQ(image, std::vector<uint8_t>(v.FSize, 0x5A));
    }
}

// The number itself is saved, not its caption: 40000 is stored as "40000" under Config/v. FValue
// is reset to 1 first, so reading 40000 back proves LoadValue.
TEST_P(VariableListTest, ConfigurationFilesKeepTheNumber)
{
    auto scheme = ListScheme("Size=2\nDefault=1\nValue1=a\nValue40000=b\n");
    auto& v = List(*scheme);
    v.FValue = 40000;
    TMemIniFile file;
    v.SaveValue(file);
    EXPECT_EQ(file.ReadString("Config", "v", ""), "40000");
    v.FValue = 1;
    v.LoadValue(file);
    EXPECT_EQ(v.FValue, 40000);
    // "1,5" is not a whole number, so LoadValue falls back to Default=1 rather than keeping 40000.
    file.WriteString("Config", "v", "1,5");
    v.LoadValue(file);
    EXPECT_EQ(v.FValue, 1);  // not a whole number: the default
}

INSTANTIATE_LOCALE_TESTS(VariableListTest);

// TypedSchemeLoadError returns an empty string for a section that loads. Value1 and Value01 both
// name 1, so their keys clash with a different message. A caption number must fit the field: 256
// in a byte, 4 in two bits and -1 in two bytes are all refused.
TEST(VariableListLoadTest, SectionsThatCannotWorkDoNotLoad)
{
    const std::string incorrect = "Значения некоторых полей переменной \"v\" некорректны или отсутствуют";
    struct TCase {
        const char* Name;
        std::string Keys;
        std::string Error;
    };
    const TCase cases[] = {
        {"no captions", "Size=1\n", incorrect},
        {"size 3", "Size=3\nValue1=a\n", incorrect},
        {"Value1 and Value01", "Size=1\nValue1=a\nValue01=b\n", "Duplicates not allowed"},
        {"last bit beyond the size", "Size=1\nFirstBit=6\nLastBit=8\nValue1=a\n", incorrect},
        {"last bit before the first", "Size=1\nFirstBit=5\nLastBit=4\nValue1=a\n", incorrect},
        {"last bit alone", "Size=1\nLastBit=4\nValue1=a\n", incorrect},
        {"caption beyond one byte", "Size=1\nValue256=a\n", incorrect},
        {"caption beyond two bits", "Size=1\nFirstBit=0\nLastBit=1\nValue4=a\n", incorrect},
        {"negative caption in two bytes", "Size=2\nValue-1=a\n", incorrect},
        {"loads", "Size=1\nValue1=a\nValueX=skipped\nValue=skipped\n", ""},
        {"informational size 3", "Size=3\nInformational=1\nValue1=a\n", ""},
        {"first bit alone", "Size=1\nFirstBit=20\nValue1=a\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TypedSchemeLoadError(ListSection(c.Keys)), c.Error);
    }
    // ValueX and a bare Value are skipped rather than refused, which leaves exactly one caption.
    auto scheme = ListScheme("Size=1\nValue1=a\nValueX=skipped\nValue=skipped\n");
    EXPECT_EQ(List(*scheme).FValues.size(), 1u);
    auto informational = ListScheme("Size=3\nInformational=1\nValue1=a\n");
    std::vector<uint8_t> bytes(3);
    EXPECT_THROW(List(*informational).Parse(bytes), Exception);
    // FirstBit alone still requires reading before writing, although it packs whole bytes.
    EXPECT_TRUE(ListScheme("Size=1\nFirstBit=4\nValue1=a\n")->FVariables[0]->ReadBeforeWriteRequired());
    EXPECT_FALSE(ListScheme("Size=1\nValue1=a\n")->FVariables[0]->ReadBeforeWriteRequired());
}

TEST(VariableListDescriptorTest, TheDescriptorObjectReadsBackToTheSameFields)
{
    // Captions are given in the order 2, 0, 1, but "values" comes out sorted as [0,1,2], with
    // "captions" in the same order. The offset 48 is Addr=$30.
    auto scheme = ListScheme("Size=1\nFirstBit=4\nLastBit=5\nValue2=c\nValue0=a\nValue1=b\n");
    const auto& v = List(*scheme);
    const std::string json = v.BuildDescriptorCompactJSON();
    EXPECT_EQ(json, R"({"name":"v","format":{"type":"U8","bit":4,"size":2,"values":[0,1,2]},)"
                    R"("address":{"memory":"R","offset":48},"captions":["a","b","c"]})");
    TVariableList copy(nullptr);
    copy.ParseDescriptorJSON(nlohmann::ordered_json::parse(json));
    EXPECT_EQ(copy.FName, "v");
    EXPECT_EQ(copy.FSize, 1);
    EXPECT_EQ(copy.FFirstBit, 4);
    EXPECT_EQ(copy.FLastBit, 5);
    EXPECT_EQ(copy.FValues, v.FValues);
    EXPECT_EQ(copy.FAddr, 0x30);
    EXPECT_EQ(copy.BuildDescriptorCompactJSON(), json);
}

TEST(VariableListDescriptorTest, HostileObjectsAreRefusedAndChangeNothing)
{
    const std::string incorrect = "Значения некоторых полей переменной \"v\" некорректны или отсутствуют";
    // Refused objects: a string bit; bit 4 with size 8 past U8; a negative bit; a zero size; a
    // numeric type; value 256 beyond U8; a string value; a numeric caption; values as an object;
    // and U24. The U24 row runs after FSize is forced to 3. Each must raise the load text and
    // leave FValues as it was.
    const char* hostile[] = {
        R"({"format":{"type":"U8","bit":"4","size":2}})",
        R"({"format":{"type":"U8","bit":4,"size":8}})",
        R"({"format":{"type":"U8","bit":-3,"size":2}})",
        R"({"format":{"type":"U8","bit":0,"size":0}})",
        R"({"format":{"type":8}})",
        R"({"format":{"type":"U8","values":[256]}})",
        R"({"format":{"type":"U8","values":["1"]}})",
        R"({"format":{"type":"U8","values":[1]},"captions":[1]})",
        R"({"format":{"type":"U8","values":{"a":1}}})",
        R"({"format":{"type":"U24","values":[1]}})",
    };
    for (const char* text : hostile) {
        SCOPED_TRACE(text);
        auto scheme = ListScheme("Size=4\nValue1=a\n");
        auto& v = List(*scheme);
        if (std::string(text).find("U24") != std::string::npos)
            v.FSize = 3;
        const auto before = v.FValues;
        try {
            v.ParseDescriptorJSON(nlohmann::ordered_json::parse(text));
            ADD_FAILURE() << "accepted";
        } catch (const Exception& error) {
            EXPECT_EQ(error.what(), incorrect);
        }
        EXPECT_EQ(v.FValues, before);
    }
    // An informational list of size 3 loads, but describing it raises the size message.
    auto scheme = ListScheme("Size=3\nInformational=1\nValue1=a\n");
    try {
        List(*scheme).BuildDescriptorCompactJSON();
        ADD_FAILURE() << "packed";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "Некорректный параметр Size переменной v");
    }
}

TEST(VariableListHookTest, TheSpeedHookSetsTheLinkSpeedFromANumericCaption)
{
    struct TCase {
        const char* Name;
        int32_t LinkKind;
        const char* Keyword;
        int32_t Value;
        uint32_t Speed;
    };
    // A numeric caption sets FCOMSpeed on COM, UDP and USB links alike, with the keyword in any
    // case. The caption "57600 бод" is not a number, and value 2 has no caption, so both leave
    // 9600. FCOMAddress stays 0xFFFF in every row.
    const TCase cases[] = {
        {"serial link", CExchangeInterfaceCOM, "UpdateRSSpeed", 57600, 57600},
        {"UDP link too", CExchangeInterfaceEthernetUDP, "updatersspeed", 57600, 57600},
        {"USB link too", CExchangeInterfaceUSB, "UPDATERSSPEED", 115200, 115200},
        {"caption with a unit", CExchangeInterfaceCOM, "UpdateRSSpeed", 1, 9600},
        {"no caption", CExchangeInterfaceCOM, "UpdateRSSpeed", 2, 9600},
        {"another keyword", CExchangeInterfaceCOM, "UpdateRSNetAddr", 57600, 9600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto scheme = ListScheme(std::string("Size=4\nValue57600=57600\nValue115200=115200\nValue1=57600 бод\n") +
                                 "AfterWrite=" + c.Keyword + "\n");
        auto& v = List(*scheme);
        v.FValue = c.Value;
        TExchangeInterface link;
        link.FInterface = c.LinkKind;
        link.FCOMSpeed = 9600;
        link.FCOMAddress = 0xFFFF;
        EXPECT_TRUE(v.AfterWrite(link, nullptr));
        EXPECT_EQ(link.FCOMSpeed, c.Speed);
        EXPECT_EQ(link.FCOMAddress, 0xFFFF);
    }
}

TEST(VariableListCopyTest, ACloneKeepsItsCaptionsAfterTheSourceIsGone)
{
    // The scheme is destroyed at the end of the inner block, so the clone must own its captions,
    // default and bit range. 3 shows "Нет" and the default 2 shows "Да ".
    std::unique_ptr<TVariable> clone;
    {
        auto scheme = ListScheme("Size=1\nFirstBit=1\nLastBit=2\nDefault=2\nValue2=Да \nValue3=Нет\n");
        List(*scheme).FValue = 3;
        clone = scheme->FVariables[0]->Clone();
    }
    auto& copy = dynamic_cast<TVariableList&>(*clone);
    EXPECT_EQ(copy.GetValueForList(), "Нет");
    EXPECT_EQ(copy.GetDefaultForList(), "Да ");
    EXPECT_EQ(copy.FFirstBit, 1);
    EXPECT_EQ(copy.FLastBit, 2);
}

} // namespace
