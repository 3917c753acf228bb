// Integer variables: raw bytes and bit fields, the K/B scaling with its one rounding rule,
// limits, text forms, values the memory cannot hold, hooks and descriptors.
#include "VariableIntegerUnit.h"

#include "CMSchemeUnit.h"
#include "IniFilesUnit.h"
#include "LocaleTestSupport.h"
#include "VariableSectionSupport.h"

#include <gtest/gtest.h>

namespace {

using TBytes = std::vector<uint8_t>;

// Exact text that Pack is expected to raise when the raw value does not fit the variable's memory.
// The tests compare it in full, so the quoted name V must match the name LoadSection gives, which
// the informational descriptor below also shows.
const std::string CNotWritable = "Значение переменной \"V\" не может быть записано в прибор";
// Expected message both from a section whose keys cannot load and from a descriptor object that
// ParseDescriptorJSON refuses.
const std::string CIncorrectFields = "Значения некоторых полей переменной \"V\" некорректны или отсутствуют";
// Raised by Parse, Pack and BuildDescriptorCompactJSON of an Informational variable whose Size was
// accepted at load but has no byte layout.
const std::string CIncorrectSize = "Некорректный параметр Size переменной V";

// The tests are TEST_P on a TLocaleTest fixture, so each runs once for every parameter
// INSTANTIATE_LOCALE_TESTS supplies. Keys such as KCoefficient=0,5 and 0.5 must give the same
// results under each of them.
class VariableIntegerTest : public TLocaleTest {};

// Device bytes are little-endian, as the hex row shows: {0x0A, 0x01} reads as 0x010A = 266. Binary
// text puts the high byte first.
TEST_P(VariableIntegerTest, DeviceBytesGiveValuesAndTexts)
{
    // Int64 is the engineering value rounded half to even. K 0.5 on raw 3 gives 1.5, which rounds
    // to 2, and on raw 5 gives 2.5, which also rounds to 2. Single keeps the fraction. B -40 on
    // raw 0x14 = 20 gives -20. For bits 5-6 of 0xB7 = 10110111, bit 5 is 1 and bit 6 is 0, so the
    // value is 1. Unsigned 4294967295 becomes 4294967296.0f as a float.
    const struct {
        const char* Case;
        std::string Keys;
        TBytes Device;
        std::string Text;
        int64_t Int64;
        float Single;
        bool Correct;
    } cases[] = {
        {"signed FF FF", "Size=2\n", {0xFF, 0xFF}, "-1", -1, -1, true},
        {"unsigned FF FF", "Size=2\nSigned=0\n", {0xFF, 0xFF}, "65535", 65535, 65535, true},
        {"unsigned 32 bits in full", "Size=4\nSigned=0\n", {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295", 4294967295LL,
         4294967296.0f, true},
        {"hex byte", "Size=1\nMaxValue=255\nHexadecimal=1\nSigned=0\n", {0x0A}, "0x0A", 10, 10, true},
        {"hex negative", "Size=1\nHexadecimal=1\n", {0xFF}, "0xFFFFFFFF", -1, -1, true},
        {"hex 2 bytes", "Size=2\nHexadecimal=1\n", {0x0A, 0x01}, "0x010A", 266, 266, true},
        {"binary", "Size=2\nBinary=1\n", {0x02, 0x01}, "00000001 00000010", 258, 258, true},
        {"K 0.5 raw 3", "Size=1\nKCoefficient=0.5\n", {3}, "2", 2, 1.5f, true},
        {"K 0.5 raw 5", "Size=1\nKCoefficient=0,5\n", {5}, "2", 2, 2.5f, true},
        {"K 0.1 raw 1234", "Size=2\nKCoefficient=0.1\n", {0xD2, 0x04}, "123", 123, 123.4f, true},
        {"B -40", "Size=1\nBCoefficient=-40\nSigned=0\n", {0x14}, "-20", -20, -20, true},
        {"bits 5-6 of FF FF FF FF", "Size=4\nFirstBit=5\nLastBit=6\n", {0xFF, 0xFF, 0xFF, 0xFF}, "3", 3, 3, true},
        {"bits 5-6 of B7", "Size=1\nFirstBit=5\nLastBit=6\n", {0xB7}, "1", 1, 1, true},
        {"bits 4-5 of B7", "Size=1\nFirstBit=4\nLastBit=5\n", {0xB7}, "3", 3, 3, true},
        {"allowed 9600", "Size=4\nAllowedValue=1200\nAllowedValue=9600\n", {0x80, 0x25, 0, 0}, "9600", 9600, 9600,
         true},
        {"not allowed 9601", "Size=4\nAllowedValue=1200\nAllowedValue=9600\n", {0x81, 0x25, 0, 0}, "9601", 9601,
         9601, false},
        {"below MinValue", "Size=1\nMinValue=-5\n", {0xFA}, "-6", -6, -6, false},
        {"MinValue alone", "Size=2\nMinValue=-5\n", {0x10, 0x27}, "10000", 10000, 10000, true},
        {"above MaxValue", "Size=1\nMaxValue=100\nSigned=0\n", {0xC8}, "200", 200, 200, false},
    };
    // Rows marked not Correct still give their texts and numbers: 9601 is not in the allowed list,
    // -6 is below MinValue and 200 is above MaxValue. A MinValue given without MaxValue sets no
    // upper bound, so 10000 stays correct.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Case);
        auto variable = LoadSection<TVariableInteger>("integer", row.Keys);
        variable->Parse(row.Device);
        EXPECT_EQ(variable->GetValueForList(), row.Text);
        EXPECT_EQ(variable->AsString(), row.Text);
        EXPECT_EQ(variable->AsInt64(), row.Int64);
        // Exact float comparison, so AsSingle must produce the same float as the table literal,
        // for example 123.4f for raw 1234 with K 0.1.
        EXPECT_EQ(variable->AsSingle(), row.Single);
        EXPECT_EQ(variable->IsCorrect(), row.Correct);
        // Packing over the bytes just read must give them back, including for incorrect values and
        // for bit fields whose other bits are set.
        EXPECT_EQ(PackedBytes(*variable, row.Device), row.Device);
    }
}

// ConvertToRawValue takes an engineering value. With K 0.1, input 123 becomes raw 1230 = 0x04CE
// and packs as {0xCE, 0x04}. In a bit field only the field's bits change: 2 in bits 5-6 gives 0x40
// and leaves the other bytes alone, and 1 in bits 4-5 of 0xB7 clears 0x30 and sets 0x10, giving
// 0x97. With FirstBit alone the whole two bytes are written: 513 becomes {0x01, 0x02}.
TEST_P(VariableIntegerTest, EditedValuesLandOrAreRefused)
{
    const struct {
        const char* Case;
        std::string Keys;
        int64_t Value;
        TBytes Image;   // what the memory held before
        TBytes Packed;  // empty: Pack refuses
        // A value that does not fit makes IsCorrect false and Pack refuse. The refused values are
        // 300 or -129 in one byte, 9 in three bits (maximum 7), -1 in a bit field, and 2^32 in
        // four bytes. 200 in a signed byte with MaxValue=255 is accepted and packs as 0xC8.
        bool Correct;
    } cases[] = {
        {"K 0.1 input 123", "Size=2\nKCoefficient=0.1\n", 123, {0, 0}, {0xCE, 0x04}, true},
        {"bits 5-6 write 2 in 4 bytes", "Size=4\nFirstBit=5\nLastBit=6\n", 2, {0, 0x11, 0x22, 0x33},
         {0x40, 0x11, 0x22, 0x33}, true},
        {"B7 write 1 to bits 4-5", "Size=1\nFirstBit=4\nLastBit=5\n", 1, {0xB7}, {0x97}, true},
        {"signed byte takes 200", "Size=1\nMaxValue=255\nHexadecimal=1\n", 200, {0}, {0xC8}, true},
        {"300 in one byte", "Size=1\nMaxValue=255\n", 300, {0}, {}, false},
        {"-129 in one byte", "Size=1\n", -129, {0}, {}, false},
        {"9 in 3 bits", "Size=1\nFirstBit=0\nLastBit=2\n", 9, {0}, {}, false},
        {"-1 in a bit field", "Size=1\nFirstBit=0\nLastBit=2\n", -1, {0}, {}, false},
        {"2^32 in 4 bytes", "Size=4\n", 4294967296LL, {0, 0, 0, 0}, {}, false},
        {"FirstBit alone: whole bytes", "Size=2\nFirstBit=3\n", 513, {0xFF, 0xFF}, {0x01, 0x02}, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Case);
        auto variable = LoadSection<TVariableInteger>("integer", row.Keys);
        variable->ConvertToRawValue(row.Value);
        EXPECT_EQ(variable->IsCorrect(), row.Correct);
        // The row's Image is copied so that a refused Pack can be checked for leaving the memory
        // image untouched.
        TBytes image = row.Image;
        if (row.Packed.empty()) {
            EXPECT_EQ(RaisedMessage([&] { variable->Pack(image); }), CNotWritable);
            EXPECT_EQ(image, row.Image);
        } else {
            variable->Pack(image);
            EXPECT_EQ(image, row.Packed);
        }
    }
}

// ReadBeforeWriteRequired is true whenever FirstBit is given, even without LastBit, and false for
// a plain four-byte value.
TEST_P(VariableIntegerTest, FieldsAndLimits)
{
    auto field = LoadSection<TVariableInteger>("integer", "Size=4\nFirstBit=5\nLastBit=6\n");
    EXPECT_TRUE(field->ReadBeforeWriteRequired());
    EXPECT_TRUE(LoadSection<TVariableInteger>("integer", "Size=4\nFirstBit=3\n")->ReadBeforeWriteRequired());
    EXPECT_FALSE(LoadSection<TVariableInteger>("integer", "Size=4\n")->ReadBeforeWriteRequired());
    // With a bit field and no MaxValue, the maximum is the field width. Bits 0-2 give 2^3-1 = 7,
    // and the single bit 4 gives 1. An explicit MaxValue of 100 wins over the full byte's 255. A
    // plain Size=1 with no MaxValue reports INT64_MAX.
    EXPECT_EQ(LoadSection<TVariableInteger>("integer", "Size=1\nFirstBit=0\nLastBit=2\n")->GetMaxValue(), 7);
    EXPECT_EQ(LoadSection<TVariableInteger>("integer", "Size=1\nFirstBit=4\nLastBit=4\n")->GetMaxValue(), 1);
    EXPECT_EQ(LoadSection<TVariableInteger>("integer", "Size=1\nFirstBit=0\nLastBit=7\nMaxValue=100\n")->GetMaxValue(),
              100);
    EXPECT_EQ(LoadSection<TVariableInteger>("integer", "Size=1\n")->GetMaxValue(), INT64_MAX);
    // No limits at all: any value that fits.
    auto free = LoadSection<TVariableInteger>("integer", "Size=4\nMinValue=0\nMaxValue=0\n");
    free->ConvertToRawValue(-2000000000);
    EXPECT_TRUE(free->IsCorrect());
}

TEST_P(VariableIntegerTest, LoadErrorsNameTheVariable)
{
    // The rejected keys are Size 3 or 8; KCoefficient of zero or beyond float range; LastBit past
    // the size, before FirstBit, or given alone; and a negative FirstBit.
    for (const char* keys :
         {"Size=3\n", "Size=8\n", "Size=1\nKCoefficient=0\n", "Size=1\nKCoefficient=1e39\n",
          "Size=1\nFirstBit=0\nLastBit=8\n", "Size=1\nFirstBit=5\nLastBit=4\n", "Size=1\nLastBit=3\n",
          "Size=4\nFirstBit=-2\nLastBit=3\n"})
        EXPECT_EQ(SectionLoadError("integer", keys), CIncorrectFields) << keys;
    // An empty string means the section loaded: FirstBit alone, even 40 on one byte, is accepted
    // because it falls back to whole bytes.
    EXPECT_EQ(SectionLoadError("integer", "Size=1\nFirstBit=40\n"), "");
    // Informational=1 lets Size=3 load. Each of the later uses then raises CIncorrectSize.
    auto informational = LoadSection<TVariableInteger>("integer", "Size=3\nInformational=1\n");
    const TBytes bytes(3, 0);
    EXPECT_EQ(RaisedMessage([&] { informational->Parse(bytes); }), CIncorrectSize);
    TBytes image(3, 0);
    EXPECT_EQ(RaisedMessage([&] { informational->Pack(image); }), CIncorrectSize);
    EXPECT_EQ(RaisedMessage([&] { informational->BuildDescriptorCompactJSON(); }), CIncorrectSize);
}

// Default=Random draws from the scheme's FRandom. Reseeding it with 5 must reproduce the same 300
// values, so Default may not use any other source.
TEST_P(VariableIntegerTest, RandomDefaultsDrawFromTheSchemesGenerator)
{
    // The TechNumber section does not enter FVariables. The two [Variable] sections become
    // FVariables[0] and [1], in file order.
    const std::string text = "[TechNumber]\nName=T\nMemory=I\nAddr=0\nSize=8\nBytesPerChar=1\n"
                             "[Variable]\nType=integer\nName=R\nMemory=I\nAddr=8\nSize=1\nSigned=0\n"
                             "MinValue=1\nMaxValue=247\nDefault=Random\n"
                             "[Variable]\nType=integer\nName=Z\nMemory=I\nAddr=9\nSize=1\nDefault=random\n";
    auto ini = std::make_unique<TPlainMemIniFile>(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    auto scheme = TCMScheme::FromIni(std::move(ini), false);
    auto* random = dynamic_cast<TVariableInteger*>(scheme->FVariables[0].get());
    auto* zero = dynamic_cast<TVariableInteger*>(scheme->FVariables[1].get());
    ASSERT_NE(random, nullptr);
    ASSERT_NE(zero, nullptr);
    EXPECT_TRUE(random->FRandomDefault);
    // FDefault reads as 1, the same as this section's MinValue, while FRandomDefault marks the
    // random draw.
    EXPECT_EQ(random->FDefault, 1);
    std::vector<int64_t> first;
    scheme->FRandom.seed(5);
    for (int i = 0; i < 300; ++i) {
        random->Default();
        ASSERT_GE(random->AsInt64(), 1);
        // The upper bound is checked as strictly below 247, so drawn values lie in [1, 247) even
        // though MaxValue is 247.
        ASSERT_LT(random->AsInt64(), 247);
        first.push_back(random->AsInt64());
    }
    scheme->FRandom.seed(5);
    for (const int64_t value : first) {
        random->Default();
        EXPECT_EQ(random->AsInt64(), value);
    }
    // Z has the keyword in lower case and no limits; its Default() yields 0.
    zero->Default();
    EXPECT_EQ(zero->AsInt64(), 0);
}

// SaveValue writes the engineering value under section Config, keyed by the variable name: raw
// 1230 with K 0.1 is saved as "123". LoadValue turns "123" back into raw 1230. A file without the
// key falls back to Default=7.
TEST_P(VariableIntegerTest, ConfigurationFilesKeepTheEngineeringValue)
{
    auto variable = LoadSection<TVariableInteger>("integer", "Size=2\nKCoefficient=0.1\nDefault=7\n");
    variable->ConvertToRawValue(123);
    TMemIniFile file;
    variable->SaveValue(file);
    EXPECT_EQ(file.ReadString("Config", "V", ""), "123");
    auto other = LoadSection<TVariableInteger>("integer", "Size=2\nKCoefficient=0.1\nDefault=7\n");
    other->LoadValue(file);
    EXPECT_EQ(other->FRawValue, 1230);
    TMemIniFile empty;
    other->LoadValue(empty);
    EXPECT_EQ(other->AsInt64(), 7);
}

// Raw 0x11234 exceeds 16 bits. UpdateRSNetAddr on a COM link stores its low 16 bits, 0x1234,
// unless the address is already 0xFFFF. UpdateRSSpeed on COM stores the whole 0x11234. Keywords
// match in any letter case.
TEST_P(VariableIntegerTest, HooksFollowTheSerialLink)
{
    const struct {
        int32_t Kind;
        const char* Keyword;
        uint16_t Address;
        uint16_t ExpectedAddress;
        uint32_t ExpectedSpeed;
    } cases[] = {
        {CExchangeInterfaceCOM, "UpdateRSNetAddr", 1, 0x1234 & 0xFFFF, 9600},
        {CExchangeInterfaceCOM, "updatersnetaddr", 0xFFFF, 0xFFFF, 9600},
        {CExchangeInterfaceCOM, "updatersspeed", 1, 1, 0x11234},
        {CExchangeInterfaceEthernetUDP, "updatersnetaddr", 1, 1, 9600},
        {CExchangeInterfaceUSB, "updatersspeed", 1, 1, 9600},
        {CExchangeInterfaceCOM, "other", 1, 1, 9600},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Keyword);
        auto variable = LoadSection<TVariableInteger>("integer", std::string("Size=4\nAfterWrite=") + row.Keyword + "\n");
        variable->ConvertToRawValue(0x11234);
        TExchangeInterface link;
        link.FInterface = row.Kind;
        link.FCOMAddress = row.Address;
        link.FCOMSpeed = 9600;
        EXPECT_TRUE(variable->AfterWrite(link, nullptr));
        EXPECT_EQ(link.FCOMAddress, row.ExpectedAddress);
        EXPECT_EQ(link.FCOMSpeed, row.ExpectedSpeed);
    }
}

TEST_P(VariableIntegerTest, DescriptorsGoOutAndComeBack)
{
    auto variable = LoadSection<TVariableInteger>(
        "integer", "Name=Скорость\nMemory=R\nAddr=16\nSize=2\nSigned=0\nFirstBit=4\nLastBit=6\nKCoefficient=2\n"
                   "AllowedValue=2\nAllowedValue=4\nMinValue=2\nMaxValue=12\n");
    // FirstBit=4 and LastBit=6 become "bit":4 and "size":3 (6-4+1). Size=2 with Signed=0 becomes
    // "U16". Allowed values become "values". Memory and Addr become "address", and the limits
    // become "min" and "max".
    const std::string json = variable->BuildDescriptorCompactJSON();
    EXPECT_EQ(json, "{\"name\":\"Скорость\",\"format\":{\"type\":\"U16\",\"kCoeff\":2,\"bit\":4,\"size\":3,"
                    "\"values\":[2,4]},\"address\":{\"memory\":\"R\",\"offset\":16},\"min\":2,\"max\":12}");
    // Built with a null scheme, the variable gets each field from the descriptor alone. Building
    // it again must reproduce the same JSON text.
    TVariableInteger parsed(nullptr);
    parsed.ParseDescriptorJSON(nlohmann::ordered_json::parse(json));
    EXPECT_EQ(parsed.FName, variable->FName);
    EXPECT_EQ(parsed.FSize, 2);
    EXPECT_FALSE(parsed.FSigned);
    EXPECT_EQ(parsed.FFirstBit, 4);
    EXPECT_EQ(parsed.FLastBit, 6);
    EXPECT_EQ(parsed.FKCoefficient, 2.0f);
    EXPECT_EQ(parsed.FAllowedValues, variable->FAllowedValues);
    EXPECT_EQ(parsed.FMinValue, 2);
    EXPECT_EQ(parsed.FMaxValue, 12);
    EXPECT_EQ(parsed.FMemory, "R");
    EXPECT_EQ(parsed.FAddr, 16);
    EXPECT_EQ(parsed.BuildDescriptorCompactJSON(), json);

    // An informational descriptor carries the Default as "value" (-3, not scaled by K). Without a
    // bit field or limits it has no "bit", "size", "min" or "max".
    auto informational = LoadSection<TVariableInteger>("integer", "Size=1\nInformational=1\nDefault=-3\nKCoefficient=0.1\n");
    EXPECT_EQ(informational->BuildDescriptorCompactJSON(),
              "{\"name\":\"V\",\"value\":-3,\"format\":{\"type\":\"S8\",\"kCoeff\":0.1},"
              "\"address\":{\"memory\":\"I\",\"offset\":0}}");
}

TEST_P(VariableIntegerTest, HostileDescriptorsRaiseTheLoadText)
{
    // Each object has a wrong JSON kind, or a value out of range. Wrong kinds are string bit,
    // kCoeff, min or value; a non-array or mixed "values"; and a numeric type. Out-of-range values
    // are bit 4 with size 5 past U8's 8 bits, bit 200, kCoeff 0, fractional max, and a max of
    // 2^64-1 beyond int64.
    const char* objects[] = {
        R"({"name":"V","format":{"type":"U8","bit":"4"}})",
        R"({"name":"V","format":{"type":"U8","bit":4,"size":5}})",
        R"({"name":"V","format":{"type":"U8","bit":200}})",
        R"({"name":"V","format":{"type":"U8","kCoeff":0}})",
        R"({"name":"V","format":{"type":"U8","kCoeff":"2"}})",
        R"({"name":"V","format":{"type":"U8","values":[1,"2"]}})",
        R"({"name":"V","format":{"type":"U8","values":3}})",
        R"({"name":"V","format":{"type":8}})",
        R"({"name":"V","format":{"type":"U8"},"min":"1"})",
        R"({"name":"V","format":{"type":"U8"},"max":1.5})",
        R"({"name":"V","value":"3","format":{"type":"U8"}})",
        R"({"name":"V","format":{"type":"U8"},"max":18446744073709551615})",
    };
    for (const char* object : objects) {
        TVariableInteger variable(nullptr);
        variable.FName = "V";
        variable.FSize = 4;
        EXPECT_EQ(RaisedMessage([&] { variable.ParseDescriptorJSON(nlohmann::ordered_json::parse(object)); }),
                  CIncorrectFields)
            << object;
        // FSize staying 4 although the object says U8 shows that a refused descriptor changes no
        // field it had already read.
        EXPECT_EQ(variable.FSize, 4) << object;
    }
}

TEST_P(VariableIntegerTest, ACloneOwnsItsAllowedValues)
{
    // Deleting the source before using the clone checks that the clone holds its own copy of the
    // allowed values: 7 must still validate against {5, 7}.
    auto variable = LoadSection<TVariableInteger>("integer", "Size=2\nAllowedValue=5\nAllowedValue=7\n");
    variable->ConvertToRawValue(7);
    auto copy = variable->Clone();
    variable.reset();
    EXPECT_TRUE(copy->IsCorrect());
    EXPECT_EQ(dynamic_cast<TVariableInteger&>(*copy).FAllowedValues, (std::vector<int64_t>{5, 7}));
}

INSTANTIATE_LOCALE_TESTS(VariableIntegerTest);

} // namespace
