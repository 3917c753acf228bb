// Blob, IP address and special variables, and the MAC-tail procedure the blob's write hook runs.
#include "LocaleTestSupport.h"
#include "SchemeTestVariables.h"
#include "SchemeTypeTestSupport.h"

#include "CMSchemeUnit.h"
#include "ExceptionUnit.h"
#include "IniFilesUnit.h"
#include "SpecialFunctionsLinuxUnit.h"
#include "VariableBlobUnit.h"
#include "VariableIPUnit.h"
#include "VariableSpecialUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Every section names the variable "v" at address $30; callers add Size and any other keys.
std::string Section(const std::string& aType, const std::string& aKeys)
{
    return "[Variable]\nType=" + aType + "\nName=v\nMemory=R\nAddr=$30\n" + aKeys;
}

// dynamic_cast to a reference throws std::bad_cast when the first variable is not a T, and at()
// throws std::out_of_range when the scheme has no variables.
template <class T>
T& First(TCMScheme& aScheme)
{
    return dynamic_cast<T&>(*aScheme.FVariables.at(0));
}

class VariableBlobIPTest : public TLocaleTest {};

TEST_P(VariableBlobIPTest, DeviceBytesGiveTextsAndNumbersAndBackTheSameBytes)
{
    struct TCase {
        const char* Name;
        std::string Section;
        std::vector<uint8_t> Bytes;
        std::string Text;
        int64_t Int64;
        float Single;  // NaN: none
    };
    const float nan = std::nanf("");
    // Numbers read the bytes least significant first: 00 1A FF is 0xFF1A00, and 00 00 80 3F is
    // 0x3F800000, the bit pattern of 1.0f. Blob text puts a space after every byte, the last one
    // included. IP text prints the most significant byte first, so F0 01 A8 C0 becomes
    // 192.168.1.240. A nine-byte blob gives -1, the same as eight bytes of FF.
    const TCase cases[] = {
        {"blob", Section("blob", "Size=3\n"), {0x00, 0x1A, 0xFF}, "00 1A FF ", 0xFF1A00, nan},
        {"blob of a float", Section("blob", "Size=4\n"), {0x00, 0x00, 0x80, 0x3F}, "00 00 80 3F ", 1065353216, 1.0f},
        {"blob of 9 bytes", Section("blob", "Size=9\n"), std::vector<uint8_t>(9, 0x11),
         "11 11 11 11 11 11 11 11 11 ", -1, nan},
        {"blob of 8 bytes", Section("blob", "Size=8\n"), std::vector<uint8_t>(8, 0xFF),
         "FF FF FF FF FF FF FF FF ", -1, nan},
        {"address", Section("ip", "Size=4\n"), {0xF0, 0x01, 0xA8, 0xC0}, "192.168.1.240", 3232236016LL,
         3232236016.0f},
        {"mask", Section("ip", "Size=4\n"), {0x00, 0xFF, 0xFF, 0xFF}, "255.255.255.0", 4294967040LL,
         4294967040.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto scheme = LoadTypedScheme(c.Section);
        auto& v = *scheme->FVariables.at(0);
        v.Parse(c.Bytes);
        EXPECT_EQ(v.GetValueForList(), c.Text);
        EXPECT_EQ(v.AsString(), c.Text);
        EXPECT_EQ(v.AsInt64(), c.Int64);
        if (std::isnan(c.Single))
            EXPECT_TRUE(std::isnan(v.AsSingle()));
        else
            EXPECT_EQ(v.AsSingle(), c.Single);
        EXPECT_TRUE(v.IsCorrect());
        // The image starts filled with 0x5A, so Pack must overwrite every byte to match.
        std::vector<uint8_t> image(c.Bytes.size(), 0x5A);
        v.Pack(image);
        EXPECT_EQ(image, c.Bytes);
    }
}

TEST_P(VariableBlobIPTest, DefaultsAndConfigurationFiles)
{
    auto scheme = LoadTypedScheme(Section("blob", "Size=3\nDefault=0A0B0C\n") +
                                  "[Variable]\nType=blob\nName=b\nMemory=R\nAddr=$40\nSize=3\n" +
                                  "[Variable]\nType=ip\nName=a\nMemory=R\nAddr=$50\nSize=4\nDefault=3232236016\n" +
                                  "[Variable]\nType=ip\nName=m\nMemory=R\nAddr=$54\nSize=4\nDefault=$FFFFFF00\n");
    // "plain" has no Default, so its value is zeros and its default text is empty. The IP defaults
    // are given once in decimal and once as $FFFFFF00.
    auto& blob = First<TVariableBlob>(*scheme);
    auto& plain = dynamic_cast<TVariableBlob&>(*scheme->FVariables[1]);
    auto& address = dynamic_cast<TVariableIP&>(*scheme->FVariables[2]);
    auto& mask = dynamic_cast<TVariableIP&>(*scheme->FVariables[3]);
    EXPECT_EQ(blob.GetValueForList(), "0A 0B 0C ");
    EXPECT_EQ(blob.GetDefaultForList(), "0A 0B 0C ");
    EXPECT_EQ(plain.GetValueForList(), "00 00 00 ");
    EXPECT_EQ(plain.GetDefaultForList(), "");
    EXPECT_EQ(address.GetValueForList(), "192.168.1.240");
    EXPECT_EQ(mask.GetDefaultForList(), "255.255.255.0");

    TMemIniFile file;
    blob.FValues = {0xDE, 0xAD, 0x01};
    blob.SaveValue(file);
    address.SaveValue(file);
    EXPECT_EQ(file.ReadString("Config", "v", ""), "DEAD01");
    // The address 0xC0A801F0 is saved as a signed 32-bit number, 3232236016 - 2^32 = -1062731280,
    // and loading it gives back 3232236016.
    EXPECT_EQ(file.ReadString("Config", "a", ""), "-1062731280");
    scheme->Default();
    blob.LoadValue(file);
    address.LoadValue(file);
    EXPECT_EQ(blob.FValues, (std::vector<uint8_t> {0xDE, 0xAD, 0x01}));
    EXPECT_EQ(address.FValue, 3232236016u);

    struct TCase {
        const char* Text;
        std::vector<uint8_t> Bytes;
    };
    const TCase texts[] = {
        {"0102", {0x01, 0x02, 0x00}},            // short: the rest zero
        {"0102030405", {0x01, 0x02, 0x03}},      // long: the rest ignored
        {"", {0x00, 0x00, 0x00}},                // empty: zeros
        {"ZZ0102", {0x0A, 0x0B, 0x0C}},          // not hexadecimal: the default
        {"01020", {0x0A, 0x0B, 0x0C}},           // not pairs: the default
    };
    // Every row loads into the same blob, so a refused text shows the default 0A 0B 0C rather than
    // the previous row's bytes.
    for (const auto& t : texts) {
        file.WriteString("Config", "v", t.Text);
        blob.LoadValue(file);
        EXPECT_EQ(blob.FValues, t.Bytes) << t.Text;
    }
    // A text with a decimal comma is not taken, and the address stays 3232236016.
    file.WriteString("Config", "a", "1,5");
    address.LoadValue(file);
    EXPECT_EQ(address.FValue, 3232236016u);
}

INSTANTIATE_LOCALE_TESTS(VariableBlobIPTest);

TEST(VariableBlobIPSpecialLoadTest, SectionsThatCannotWorkDoNotLoad)
{
    const std::string incorrect = "Значения некоторых полей переменной \"v\" некорректны или отсутствуют";
    struct TCase {
        std::string Section;
        std::string Error;
    };
    // With Size=2, three and five hex digits load but six do not; with Size=3, six load and five
    // do not. A bad digit is named in the message. An informational IP section loads even with a
    // second Size=2 key. A special variable without OnWrite or OnClick is refused, and a
    // CommandByte above $FF still loads.
    const TCase cases[] = {
        {Section("blob", "Size=2\nDefault=ABC\n"), ""},
        {Section("blob", "Size=2\nDefault=ABCDE\n"), ""},
        {Section("blob", "Size=2\nDefault=ABCDEF\n"), incorrect},
        {Section("blob", "Size=3\nDefault=ABCDE\n"), incorrect},
        {Section("blob", "Size=3\nDefault=ABCDEF\n"), ""},
        {Section("blob", "Size=1\nDefault=ZZ\n"), "'ZZ' is not a valid hexadecimal byte"},
        {Section("blob", "Size=2\nDefault=ABZ\n"), "'Z' is not a valid hexadecimal byte"},
        {Section("ip", "Size=2\n"), incorrect},
        {Section("ip", "Size=4\nInformational=1\nSize=2\n"), ""},
        {"[Variable]\nType=special\nName=v\n", incorrect},
        {"[Variable]\nType=special\nName=v\nOnWrite=GenerateMAC\n", ""},
        {"[Variable]\nType=special\nName=v\nOnClick=CommandByte\nCommandByte=$1FF\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Section);
        EXPECT_EQ(TypedSchemeLoadError(c.Section), c.Error);
    }
    // ABC becomes AB 0C, with the lone last digit as its own byte. ABCDE with Size=2 keeps only
    // the first two bytes.
    auto odd = LoadTypedScheme(Section("blob", "Size=2\nDefault=ABC\n"));
    EXPECT_EQ(First<TVariableBlob>(*odd).FDefaults, (std::vector<uint8_t> {0xAB, 0x0C}));
    auto five = LoadTypedScheme(Section("blob", "Size=2\nDefault=ABCDE\n"));
    EXPECT_EQ(First<TVariableBlob>(*five).FDefaults, (std::vector<uint8_t> {0xAB, 0xCD}));
}

TEST(VariableSpecialTest, HoldsNothingAndIsNeitherReadNorWritten)
{
    auto scheme = LoadTypedScheme("[Variable]\nType=special\nName=v\nOnClick=CommandByte\nCommandByte=$1A5\n");
    auto& v = First<TVariableSpecial>(*scheme);
    // $1A5 keeps only its low byte, 0xA5.
    EXPECT_EQ(v.FCommandByte, 0xA5);
    EXPECT_EQ(v.GetValueForList(), "Нажмите двойным кликом для вызова");
    EXPECT_EQ(v.GetDefaultForList(), "");
    // A special variable has no value: empty text, NaN and -1, yet it still counts as correct.
    EXPECT_EQ(v.AsString(), "");
    EXPECT_TRUE(std::isnan(v.AsSingle()));
    EXPECT_EQ(v.AsInt64(), -1);
    EXPECT_TRUE(v.IsCorrect());
    EXPECT_FALSE(v.IsReadable());
    EXPECT_FALSE(v.IsWritable());
    TMemIniFile file;
    // SaveValue writes nothing here, so the Config section is never created.
    v.SaveValue(file);
    EXPECT_FALSE(file.SectionExists("Config"));
    auto clone = v.Clone();
    EXPECT_EQ(dynamic_cast<TVariableSpecial&>(*clone).FCommandByte, 0xA5);
}

TEST(GenerateMACTest, TheTailComesFromTheTechNumber)
{
    struct TCase {
        const char* TechNumber;
        bool Result;
        std::vector<uint8_t> Bytes;
    };
    // The expected bytes are the low three bytes, least significant first, of the tech number
    // minus 10000000, taken modulo 2^32. For example, 12345678 - 10000000 = 2345678 = 0x23CACE
    // gives CE CA 23, and 9999999 gives -1, which is all FF. Non-numeric text, an empty string and
    // 4294967296 make GenerateMAC return false and leave the bytes alone.
    const TCase cases[] = {
        {"12345678", true, {0xCE, 0xCA, 0x23}},
        {"10000000", true, {0x00, 0x00, 0x00}},
        {"9999999", true, {0xFF, 0xFF, 0xFF}},
        {"-2147483648", true, {0x80, 0x69, 0x67}},
        {"abc", false, {0x11, 0x22, 0x33}},
        {"", false, {0x11, 0x22, 0x33}},
        {"4294967296", false, {0x11, 0x22, 0x33}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.TechNumber);
        TVariableBlob blob(nullptr);
        blob.FSize = 3;
        blob.FValues = {0x11, 0x22, 0x33};
        EXPECT_EQ(GenerateMAC(blob, c.TechNumber), c.Result);
        EXPECT_EQ(blob.FValues, c.Bytes);
    }
}

TEST(GenerateMACTest, AWriteHookWithoutAWholeTechNumberWritesNothing)
{
    auto scheme = LoadTypedScheme(Section("blob", "Size=3\nDefault=000000\nOnWrite=GenerateMAC\n"));
    auto& blob = First<TVariableBlob>(*scheme);
    auto& techNumber = dynamic_cast<TTestStringVariable&>(*scheme->FTechNumber);
    TExchangeInterface link;  // no link at all: any exchange would fail loudly
    TLogStrings log;
    techNumber.FValue = "abc";
    // With an unusable tech number the write stops in the hook: nothing is logged, the bytes stay
    // at the default, and FWasWritten stays false.
    EXPECT_FALSE(blob.WriteToDevice(link, &log));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(blob.FValues, (std::vector<uint8_t> {0, 0, 0}));
    EXPECT_FALSE(blob.FWasWritten);

    techNumber.FValue = "12345678";
    // Called directly with a whole tech number, the hook fills the tail without logging any
    // exchange on the empty link.
    EXPECT_TRUE(blob.OnWrite(link, &log));
    EXPECT_EQ(blob.FValues, (std::vector<uint8_t> {0xCE, 0xCA, 0x23}));
    // Another keyword, or a blob without a scheme, keeps its bytes.
    blob.FOnWrite = "Other";
    blob.FValues = {1, 2, 3};
    EXPECT_TRUE(blob.OnWrite(link, &log));
    EXPECT_EQ(blob.FValues, (std::vector<uint8_t> {1, 2, 3}));
    EXPECT_TRUE(log.empty());
}

TEST(VariableBlobCopyTest, ACloneKeepsItsBytesAfterTheSourceIsGone)
{
    std::unique_ptr<TVariable> clone;
    {
        auto scheme = LoadTypedScheme(Section("blob", "Size=3\nDefault=0A0B0C\n"));
        First<TVariableBlob>(*scheme).FValues = {1, 2, 3};
        clone = scheme->FVariables[0]->Clone();
    }
    // The scheme and its variable are gone by now, yet the clone still shows both its own values
    // and its defaults.
    auto& copy = dynamic_cast<TVariableBlob&>(*clone);
    EXPECT_EQ(copy.GetValueForList(), "01 02 03 ");
    EXPECT_EQ(copy.GetDefaultForList(), "0A 0B 0C ");
}

} // namespace
