// Text variables: device bytes to text and back, lengths in UTF-16 units, correctness, and
// the texts the memory cannot hold; under every locale.
#include "VariableStringUnit.h"

#include "IniFilesUnit.h"
#include "LocaleTestSupport.h"
#include "TemporaryFolder.h"
#include "VariableSectionSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

using TBytes = std::vector<uint8_t>;

// Pack raises this message for a text it cannot encode into the variable's bytes.
const std::string CNotWritable = "Значение переменной \"V\" не может быть записано в прибор";
// The load message for a section whose fields fail the checks; the quoted "V" is the Name that
// LoadSectionVariable adds.
const std::string CIncorrectFields = "Значения некоторых полей переменной \"V\" некорректны или отсутствуют";

class VariableStringTest : public TLocaleTest {};

// The string's bytes as they stand, for ASCII and literal device images.
TBytes Text(const std::string& aText)
{
    return TBytes(aText.begin(), aText.end());
}

TEST_P(VariableStringTest, DeviceBytesGiveTextAndPackBack)
{
    // In "zeros stay characters", NUL bytes are kept in FValue as six characters, so NumbersOnly
    // fails and the numeric forms give NaN and -1. "2.5" gives AsInt64 2, a tie going to even. A
    // surrogate pair takes both UTF-16 units of a four-byte field.
    const struct {
        const char* Case;
        std::string Keys;
        TBytes Device;
        std::string Value;
        bool Correct;
        float Single;  // NaN: not a number
        int64_t Int64;
    } cases[] = {
        {"digits", "Size=8\nBytesPerChar=1\n", Text("12345678"), "12345678", true, 12345678, 12345678},
        {"zeros stay characters", "Size=6\nBytesPerChar=1\nNumbersOnly=1\n", {0x31, 0x32, 0, 0, 0, 0},
         std::string("12\0\0\0\0", 6), false, NAN, -1},
        {"cp1251 letters", "Size=6\nBytesPerChar=1\n", {0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}, "Привет", true, NAN,
         -1},
        {"comma decimal", "Size=3\nBytesPerChar=1\n", Text("1,5"), "1,5", true, 1.5f, 2},
        {"point decimal", "Size=3\nBytesPerChar=1\n", Text("2.5"), "2.5", true, 2.5f, 2},
        {"utf-16 stops at MaxLength", "Size=8\nBytesPerChar=2\nMaxLength=2\n", {0x41, 0, 0x1F, 0x04, 0x43, 0, 0, 0},
         "AП", true, NAN, -1},
        {"utf-16 pair counts two", "Size=4\nBytesPerChar=2\n", {0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80", true,
         NAN, -1},
        {"too short", "Size=4\nBytesPerChar=1\nMinLength=5\nMaxLength=8\n", Text("abcd"), "abcd", false, NAN, -1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Case);
        auto variable = LoadSection<TVariableString>("string", row.Keys);
        variable->Parse(row.Device);
        EXPECT_EQ(variable->FValue, row.Value);
        EXPECT_EQ(variable->GetValueForList(), row.Value);
        EXPECT_EQ(variable->AsString(), row.Value);
        EXPECT_EQ(variable->IsCorrect(), row.Correct);
        if (std::isnan(row.Single))
            EXPECT_TRUE(std::isnan(variable->AsSingle()));
        else
            EXPECT_EQ(variable->AsSingle(), row.Single);
        EXPECT_EQ(variable->AsInt64(), row.Int64);
        // Pack reproduces every parsed byte, including the unit after MaxLength 2 that FValue
        // drops. So an unedited text rewrites the image exactly as read.
        EXPECT_EQ(PackedBytes(*variable, TBytes(row.Device.size(), 0xEE)), row.Device);
    }
}

TEST_P(VariableStringTest, EditedTextsPackZeroFilledOrAreRefused)
{
    // Traced rows: "AB" in UTF-16 is 41 00 42 00 then zero fill. "abcde" fits MaxLength 10 but not
    // 4 bytes. Size 5 with two bytes per character allows 3 characters, yet "abc" needs 6 bytes,
    // while "ab" needs 4 and leaves one zero.
    const struct {
        const char* Case;
        std::string Keys;
        std::string Value;
        bool Correct;
        TBytes Packed;  // empty: Pack refuses
    } cases[] = {
        {"utf-16 zero-filled", "Size=8\nBytesPerChar=2\n", "AB", true, {0x41, 0, 0x42, 0, 0, 0, 0, 0}},
        {"cp1251", "Size=4\nBytesPerChar=1\n", "Да", true, {0xC4, 0xE0, 0, 0}},
        {"empty numbers only", "Size=2\nBytesPerChar=1\nNumbersOnly=1\n", "", true, {0, 0}},
        {"no cp1251 byte", "Size=4\nBytesPerChar=1\n", "日", false, {}},
        {"cp1251 has no 0x98", "Size=4\nBytesPerChar=1\n", "\xEF\xBF\xBD", false, {}},
        {"MaxLength beyond the bytes", "Size=4\nBytesPerChar=1\nMaxLength=10\n", "abcde", false, {}},
        {"odd size rounds up but bytes guard", "Size=5\nBytesPerChar=2\n", "abc", false, {}},
        {"odd size, two units fit", "Size=5\nBytesPerChar=2\n", "ab", true, {0x61, 0, 0x62, 0, 0}},
        {"not UTF-8", "Size=4\nBytesPerChar=2\n", "\xFF", false, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Case);
        auto variable = LoadSection<TVariableString>("string", row.Keys);
        variable->FValue = row.Value;
        // In every row IsCorrect is false exactly where Pack refuses.
        EXPECT_EQ(variable->IsCorrect(), row.Correct);
        // Filler 0xEE makes the zero fill after the text visible. A refused Pack's image is not
        // checked.
        TBytes image(variable->FSize, 0xEE);
        if (row.Packed.empty()) {
            EXPECT_EQ(RaisedMessage([&] { variable->Pack(image); }), CNotWritable);
        } else {
            variable->Pack(image);
            EXPECT_EQ(image, row.Packed);
        }
    }
}

TEST_P(VariableStringTest, LengthsAndLimits)
{
    // Length counts UTF-16 units: 8 bytes give 4 and 5 bytes round up to 3. MaxLength 300 over 8
    // one-byte characters gives 44.
    EXPECT_EQ(LoadSection<TVariableString>("string", "Size=8\nBytesPerChar=2\n")->GetMaxLength(), 4);
    EXPECT_EQ(LoadSection<TVariableString>("string", "Size=5\nBytesPerChar=2\n")->GetMaxLength(), 3);
    EXPECT_EQ(LoadSection<TVariableString>("string", "Size=8\nBytesPerChar=1\nMaxLength=300\n")->GetMaxLength(), 44);
    // Informational without a character width: "MaxLength", else the size.
    EXPECT_EQ(LoadSection<TVariableString>("string", "Size=6\nInformational=1\nMaxLength=3\n")->GetMaxLength(), 3);
    EXPECT_EQ(LoadSection<TVariableString>("string", "Size=6\nInformational=1\n")->GetMaxLength(), 6);
}

TEST_P(VariableStringTest, TheTechNumberIsEightDigits)
{
    auto variable = LoadSection<TVariableString>("string", "Size=8\nBytesPerChar=1\n");
    // ForceTechNumberRules sets FFactoryOnly and accepts only eight digits. Seven digits, a
    // letter, or a NUL in the eighth place all fail.
    variable->ForceTechNumberRules();
    EXPECT_TRUE(variable->FFactoryOnly);
    for (const auto& [value, correct] : std::vector<std::pair<std::string, bool>>{
             {"12345678", true}, {"1234567", false}, {"1234A678", false}, {std::string("1234567\0", 8), false}}) {
        variable->FValue = value;
        EXPECT_EQ(variable->IsCorrect(), correct) << value;
    }
}

TEST_P(VariableStringTest, LoadErrorsNameTheVariable)
{
    // A non-informational string needs a BytesPerChar of 1 or 2; missing, 0, 3 and 257 are
    // refused. The informational one loads without it.
    for (const char* keys : {"Size=8\n", "Size=8\nBytesPerChar=0\n", "Size=8\nBytesPerChar=3\n",
                             "Size=8\nBytesPerChar=257\n"})
        EXPECT_EQ(SectionLoadError("string", keys), CIncorrectFields) << keys;
    EXPECT_EQ(SectionLoadError("string", "Size=8\nInformational=1\n"), "");
}

TEST_P(VariableStringTest, AFixedTextIsWrittenWithItsDefault)
{
    // A Fixed text packs its Default, zero-filled, whatever was parsed.
    auto variable = LoadSection<TVariableString>("string", "Size=4\nBytesPerChar=1\nFixed=1\nDefault=ab\n");
    variable->Parse(Text("wxyz"));
    EXPECT_EQ(PackedBytes(*variable, TBytes(4, 0xEE)), (TBytes{0x61, 0x62, 0, 0}));
}

TEST_P(VariableStringTest, TheCalibrationCheckNeedsBothFiles)
{
    TTemporaryFolder folder;
    // Each ofstream is a temporary, so the file is written and closed before the next statement.
    std::ofstream(folder.File("program")) << "x";
    std::ofstream(folder.File("12345678.calib")) << "x";
    // The arguments name a program, the folder holding "12345678.calib", and the extension
    // "calib".
    const std::string keys = "Size=8\nBytesPerChar=1\nOnCorrectnessCheck=CheckAfterWriteCalibExist\n"
                             "AfterWriteStringArgument=" + folder.File("program") +
                             "\nAfterWriteStringArgument=" + folder.Path().string() +
                             "\nAfterWriteStringArgument=calib\n";
    // With only three arguments, the check fails although both files exist.
    auto three = LoadSection<TVariableString>("string", keys);
    three->FValue = "12345678";
    EXPECT_FALSE(three->IsCorrect());
    // With a fourth, unused argument, the check passes for the value whose value.calib file
    // exists. It fails for 87654321, which has none.
    auto four = LoadSection<TVariableString>("string", keys + "AfterWriteStringArgument=unused\n");
    four->FValue = "12345678";
    EXPECT_TRUE(four->IsCorrect());
    four->FValue = "87654321";
    EXPECT_FALSE(four->IsCorrect());
}

// Built by count because a literal with embedded NULs ends at the first NUL when turned into
// std::string.
std::string Zeros(size_t aCount)
{
    return std::string(aCount, '\0');
}

// A text goes to [Config] without its trailing zeros, as it always did (packing puts them
// back). Texts that still hold NUL, CR or LF, which an INI line cannot carry, go whole to
// [ConfigEscaped] with "%" and those bytes as "%" and two hexadecimal digits, and come back
// exactly.
TEST_P(VariableStringTest, ConfigurationFilesKeepTheText)
{
    // Value is saved, Section and Stored say where and as what text, and Loaded is what a fresh
    // variable reads back.
    struct TCase {
        std::string Value;
        std::string Section;
        std::string Stored;
        std::string Loaded;
    };
    const std::string zeros = Zeros(2);
    // Trailing zeros are dropped however many there are, so 32 zeros store "". "50%00" stays plain
    // since it holds no NUL, CR or LF. Once escaped, "%" itself becomes "%25", and leading spaces
    // and quotes are kept.
    const TCase cases[] = {
        {"Прив1,5" + Zeros(25), "Config", "Прив1,5", "Прив1,5"},
        {"Прив1,5" + Zeros(1), "Config", "Прив1,5", "Прив1,5"},
        {"Прив1,5", "Config", "Прив1,5", "Прив1,5"},
        {"", "Config", "", ""},
        {Zeros(32), "Config", "", ""},
        {"50%00 \"q\"", "Config", "50%00 \"q\"", "50%00 \"q\""},
        {"a" + zeros + "b" + zeros, "ConfigEscaped", "a%00%00b%00%00", "a" + zeros + "b" + zeros},
        {"a\nb" + zeros, "ConfigEscaped", "a%0Ab%00%00", "a\nb" + zeros},
        {"строка 1\r\nстрока 2\n", "ConfigEscaped", "строка 1%0D%0Aстрока 2%0A", "строка 1\r\nстрока 2\n"},
        {"100%\r", "ConfigEscaped", "100%25%0D", "100%\r"},
        {" " + zeros + " ", "ConfigEscaped", " %00%00 ", " " + zeros + " "},
        {"\"" + zeros + "\"", "ConfigEscaped", "\"%00%00\"", "\"" + zeros + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stored);
        auto variable = LoadSection<TVariableString>("string", "Size=32\nBytesPerChar=1\nDefault=def\n");
        variable->FValue = c.Value;
        TMemIniFile file;
        variable->SaveValue(file);
        TMemIniFile reread;
        // Rereading from the file's text proves the values survive the INI line form, not just the
        // in-memory map.
        reread.SetText(file.GetText());
        EXPECT_EQ(reread.ReadString(c.Section, "V", "<none>"), c.Stored);
        // Only one of the two sections may hold V, or the other would shadow it on load.
        EXPECT_FALSE(reread.ValueExists(c.Section == "Config" ? "ConfigEscaped" : "Config", "V"));
        // A fresh variable with Default=def shows a failed load as "def".
        auto other = LoadSection<TVariableString>("string", "Size=32\nBytesPerChar=1\nDefault=def\n");
        other->LoadValue(reread);
        EXPECT_EQ(other->FValue, c.Loaded);
    }
}

// Device texts come back from a configuration file as they were read, but for the zeros that
// padded them, and pack the same bytes; one that is only shorter than its field stays plain in
// [Config], readable by every copy of the program.
TEST_P(VariableStringTest, TheDeviceBytesComeBackFromAConfigurationFile)
{
    const struct {
        const char* Case;
        std::string Keys;
        TBytes Bytes;
        std::string Section;
        std::string Stored;
    } cases[] = {
        {"shorter than the field", "Size=11\nBytesPerChar=1\n", {0xCF, 0xF0, 0xE8, 0xE2, 0x31, 0, 0, 0, 0, 0, 0},
         "Config", "Прив1"},
        {"empty", "Size=4\nBytesPerChar=1\n", {0, 0, 0, 0}, "Config", ""},
        {"utf-16 shorter than the field", "Size=8\nBytesPerChar=2\n", {0x1F, 0x04, 0x31, 0, 0, 0, 0, 0}, "Config",
         "П1"},
        {"utf-16 up to MaxLength", "Size=8\nBytesPerChar=2\nMaxLength=3\n", {0x41, 0, 0, 0, 0, 0, 0, 0}, "Config",
         "A"},
        {"line break and zero inside", "Size=11\nBytesPerChar=1\n",
         {0xCF, 0xF0, 0xE8, 0xE2, 0x31, 0x0D, 0x0A, 0, 0x35, 0, 0}, "ConfigEscaped", "Прив1%0D%0A%005%00%00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        auto variable = LoadSection<TVariableString>("string", c.Keys);
        variable->Parse(c.Bytes);
        TMemIniFile file;
        variable->SaveValue(file);
        EXPECT_EQ(file.ReadString(c.Section, "V", "<none>"), c.Stored);
        EXPECT_FALSE(file.ValueExists(c.Section == "Config" ? "ConfigEscaped" : "Config", "V"));
        auto other = LoadSection<TVariableString>("string", c.Keys);
        other->LoadValue(file);
        // A plain entry loads without its padding, yet Pack zero-fills back to the same bytes. An
        // escaped entry loads the parsed FValue exactly.
        EXPECT_EQ(other->FValue, c.Section == "Config" ? c.Stored : variable->FValue);
        EXPECT_EQ(PackedBytes(*other, TBytes(c.Bytes.size(), 0xEE)), c.Bytes);
    }
}

// Files as they stand: [Config] is read as it always was and wins over an escaped value of
// the same name (a copy of the program that knows no escaped form may have saved it since);
// an escaped value that does not decode is unreadable, so the default.
TEST_P(VariableStringTest, ConfigurationFilesAsTheyStand)
{
    struct TCase {
        std::string Text;
        std::string Value;
    };
    // "%00" under [Config] is literal text. Hexadecimal digits may be either case. "%0", "%zz" and
    // a lone "%" do not decode, so they give the default "def". A key in another section is not
    // read.
    const TCase cases[] = {
        {"[Config]\nV=50%00\n", "50%00"},
        {"[Config]\nV=new\n[ConfigEscaped]\nV=old%00\n", "new"},
        {"[ConfigEscaped]\nV=a%0d%0Ab\n", "a\r\nb"},
        {"[ConfigEscaped]\nV=a%0\n", "def"},
        {"[ConfigEscaped]\nV=a%zz\n", "def"},
        {"[ConfigEscaped]\nV=%\n", "def"},
        {"[Other]\nV=x\n", "def"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TMemIniFile file;
        file.SetText(c.Text);
        auto variable = LoadSection<TVariableString>("string", "Size=8\nBytesPerChar=1\nDefault=def\n");
        variable->LoadValue(file);
        EXPECT_EQ(variable->FValue, c.Value);
    }
}

TEST_P(VariableStringTest, ACloneOwnsItsTexts)
{
    auto variable = LoadSection<TVariableString>("string", "Size=4\nBytesPerChar=1\nDefault=ab\n");
    // The parsed "wxyz" differs from Default=ab, so the clone must keep both texts apart.
    variable->Parse(Text("wxyz"));
    auto copy = variable->Clone();
    variable.reset();
    EXPECT_EQ(copy->AsString(), "wxyz");
    EXPECT_EQ(copy->GetDefaultForList(), "ab");
    // The clone packs the parsed text into a zeroed image even after the original is gone.
    EXPECT_EQ(PackedBytes(*copy, TBytes(4, 0)), Text("wxyz"));
}

INSTANTIATE_LOCALE_TESTS(VariableStringTest);

} // namespace
