// Loading scheme texts: what each section gives, and the exact message of every text that
// must not load. Failed loads run under the sanitizer tree too, so anything they leak shows.
#include "LocaleTestSupport.h"
#include "SchemeTestVariables.h"
#include "ScriptedUserInterface.h"
#include "TemporaryFolder.h"

#include "CMSchemeUnit.h"
#include "ExceptionUnit.h"
#include "SeparatorUnit.h"
#include "VariableUnit.h"

#include "OneTimePadUnit.h"
#include "PlainMemIniFiles.h"

#include <gtest/gtest.h>

#include <fstream>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// The smallest [TechNumber] section that the cases build on. Every text without one fails, as the
// empty-text case shows. Sections load in any order, since several texts put other sections before
// it. Addr=$10 is hexadecimal, read the same way as Version=$10 below.
const std::string CTechNumber = "[TechNumber]\nName=Технологический номер\nMemory=R\nAddr=$10\nSize=8\n";

// Builds a [Variable] section with a fixed one-byte layout at $20. aExtra goes after the layout
// keys, so a case can add keys or repeat them. aType is passed as written, which lets the same
// helper feed mixed-case words ("Integer") and unknown ones ("int").
std::string Variable(const std::string& aName, const std::string& aExtra = "", const std::string& aType = "raw")
{
    return "[Variable]\nType=" + aType + "\nName=" + aName + "\nMemory=R\nAddr=$20\nSize=1\n" + aExtra;
}

// Keeps the vector's order, so one comparison checks both the names and the order the loader kept.
std::vector<std::string> Names(const std::vector<TVariable*>& aVariables)
{
    std::vector<std::string> names;
    for (const TVariable* variable : aVariables)
        names.push_back(variable->FName);
    return names;
}

// Turns each list element into one string: a separator becomes "#" plus its text, and anything
// else becomes its variable's name. One comparison then checks the order and the kind of every
// row. Each element must hold a separator or a variable, because Variable is dereferenced whenever
// Separator is null.
std::vector<std::string> Rows(const TCMScheme& aScheme)
{
    std::vector<std::string> rows;
    for (const auto& element : aScheme.FListElements)
        rows.push_back(element.Separator != nullptr ? "#" + element.Separator->FText : element.Variable->FName);
    return rows;
}

// The loader's results are the same whatever the locale's decimal separator.
class SchemeLoaderLocaleTest : public TLocaleTest {};
// Runs every TEST_P of this fixture once per locale parameter. A result that depended on the
// decimal separator would fail under one of them.
INSTANTIATE_LOCALE_TESTS(SchemeLoaderLocaleTest);

TEST_P(SchemeLoaderLocaleTest, SectionsGiveTheirFields)
{
    // Each case pairs a whole scheme text with a check run on the loaded scheme. Name goes into
    // SCOPED_TRACE so that a failure says which case it came from.
    struct TCase {
        const char* Name;
        std::string Text;
        std::function<void(const TCMScheme&)> Check;
    };
    const TCase cases[] = {
        {"captions and scheme file",
         "[Captions]\nTitle=A\nComment=c\nTitle=B\n[SchemeFile]\nVersion=$10\n"
         "GUID={00112233-4455-6677-8899-AABBCCDDEEFF}\nDeprecated=1\n" + CTechNumber,
         [](const TCMScheme& s) {
             // Repeated Title keys are all kept and joined with ", " in the order given.
             EXPECT_EQ(s.GetTitle(), "A, B");
             EXPECT_EQ(s.FComment, "c");
             // $10 is hexadecimal: 1 × 16 = 16.
             EXPECT_EQ(s.FVersion, 16);
             EXPECT_EQ(s.FGUID.D1, 0x00112233u);
             EXPECT_TRUE(s.FDeprecated);
         }},
        {"defaults", CTechNumber,
         [](const TCMScheme& s) {
             EXPECT_EQ(s.GetTitle(), "");
             EXPECT_EQ(s.FVersion, -1);
             EXPECT_EQ(s.FGUID, TGUID {});
             EXPECT_EQ(s.FConfigExtension, "cmconfig");
             // Without an [Exchange] section the interface list is the single value 0, the same as
             // Interface=none gives.
             EXPECT_EQ(TCMScheme::ToIntegerArray(s.FExchangeInterfaces), std::vector<int32_t> {0});
             EXPECT_EQ(s.FCheckSum, nullptr);
             EXPECT_FALSE(s.FPromptConfigSave);
         }},
        {"Interface USB", "[Exchange]\nInterface=USB\n" + CTechNumber,
         [](const TCMScheme& s) { EXPECT_EQ(TCMScheme::ToIntegerArray(s.FExchangeInterfaces), std::vector<int32_t> {2}); }},
        {"Interface none", "[Exchange]\nInterface=none\n" + CTechNumber,
         [](const TCMScheme& s) { EXPECT_EQ(TCMScheme::ToIntegerArray(s.FExchangeInterfaces), std::vector<int32_t> {0}); }},
        {"Interface with a trailing blank", "[Exchange]\nInterface=usb \n" + CTechNumber,
         [](const TCMScheme& s) { EXPECT_EQ(TCMScheme::ToIntegerArray(s.FExchangeInterfaces), std::vector<int32_t> {0}); }},
        {"several interfaces", "[Exchange]\nInterface=udp\nInterface=Com\nInterface=BrokerVCP\n" + CTechNumber,
         [](const TCMScheme& s) {
             // Every Interface key counts, in the order given: udp gives 1, Com 3 and BrokerVCP 7.
             // The "usb " case above shows that a word with a trailing blank is not matched and
             // leaves 0 rather than failing the load.
             EXPECT_EQ(TCMScheme::ToIntegerArray(s.FExchangeInterfaces), (std::vector<int32_t> {1, 3, 7}));
         }},
        {"requirements", "[Requirements]\nPID=$0000\nMinorVersion=4\nPID=$1015\nPID=x\nMajorVersion=0x2\n" + CTechNumber,
         [](const TCMScheme& s) {
             // PIDs keep their order: $0000 is 0 and $1015 is 4096 + 16 + 5 = 4117. The unreadable
             // "x" becomes -1 instead of failing the load. MajorVersion accepts a 0x prefix as
             // well as $.
             EXPECT_EQ(s.FAllowedPIDs, (std::vector<int32_t> {0, 4117, -1}));
             EXPECT_EQ(s.FAllowedMajorVersions, std::vector<int32_t> {2});
         }},
        {"Reports and Configs are not folders", "[Folders]\nReports=/r\nConfigs=/c\n" + CTechNumber,
         [](const TCMScheme& s) {
             // Only the keys with the L suffix, in the next case, set the folders. The plain
             // Reports and Configs keys leave them empty.
             EXPECT_EQ(s.FReportsFolder, "");
             EXPECT_EQ(s.FConfigsFolder, "");
         }},
        {"ReportsL and ConfigsL", "[Folders]\nReportsL=/r\nConfigsL=/c\nConfigExtension=cfg\n" + CTechNumber,
         [](const TCMScheme& s) {
             EXPECT_EQ(s.FReportsFolder, "/r");
             EXPECT_EQ(s.FConfigsFolder, "/c");
             EXPECT_EQ(s.FConfigExtension, "cfg");
         }},
        {"the tech number is a factory-only text of 8 digits", CTechNumber + "Type=integer\nFactoryOnly=0\n",
         [](const TCMScheme& s) {
             // Type=integer and FactoryOnly=0 in the section do not change the tech number. It
             // stays a factory-only string of exactly 8 characters, numbers only, and it is kept
             // out of FVariables.
             ASSERT_NE(s.FTechNumber, nullptr);
             EXPECT_EQ(s.FTechNumber->TypeName(), "string");
             EXPECT_TRUE(s.FTechNumber->FFactoryOnly);
             // A reference dynamic_cast throws std::bad_cast if the test registry built another
             // class for the tech number, which fails this case.
             const auto& techNumber = dynamic_cast<const TTestStringVariable&>(*s.FTechNumber);
             EXPECT_EQ(techNumber.FMinLength, 8);
             EXPECT_EQ(techNumber.FMaxLength, 8);
             EXPECT_TRUE(techNumber.FNumbersOnly);
             EXPECT_TRUE(s.FVariables.empty());
         }},
        {"Type words ignore letter case",
         CTechNumber + Variable("a", "", "Integer") + Variable("b", "", "INTEGER"),
         [](const TCMScheme& s) {
             // Type words match in any letter case, and TypeName reports the lower-case word.
             // Section headers are different: they are case-sensitive, so the next case's
             // [variable] with a nonsense type is skipped without error.
             ASSERT_EQ(s.FVariables.size(), 2u);
             EXPECT_EQ(s.FVariables[0]->TypeName(), "integer");
             EXPECT_EQ(s.FVariables[1]->TypeName(), "integer");
         }},
        {"a lower-case [variable] is skipped",
         CTechNumber + "[variable]\nType=nonsense\nName=x\n" + Variable("a"),
         [](const TCMScheme& s) { EXPECT_EQ(Names(s.GetVariables()), std::vector<std::string> {"a"}); }},
        {"the last [CheckSum] wins",
         CTechNumber + "[CheckSum]\nName=first\nMemory=R\nAddr=0\nSize=2\n" + Variable("a") +
             "[CheckSum]\nName=second\nMemory=R\nAddr=2\nSize=2\n",
         [](const TCMScheme& s) {
             ASSERT_NE(s.FCheckSum, nullptr);
             // A second [CheckSum] replaces the first one, and the checksum is always an integer.
             EXPECT_EQ(s.FCheckSum->FName, "second");
             EXPECT_EQ(s.FCheckSum->TypeName(), "integer");
             // Neither checksum appears among the rows, which hold only "a".
             EXPECT_EQ(Rows(s), std::vector<std::string> {"a"});
         }},
        {"rows, groups and empty groups",
         CTechNumber + Variable("a") + "[Separator]\nText=one\n[Separator]\n" + Variable("b") + Variable("c") +
             "[Separator]\nText=one\nExpanded=0\nFactoryOnly=1\n",
         [](const TCMScheme& s) {
             // A separator without Text gets the default caption shown in the third row.
             // Separators stay rows of their own even when no variable follows them.
             EXPECT_EQ(Rows(s), (std::vector<std::string> {"a", "#one", "#Область конфигурации", "b", "c", "#one"}));
             ASSERT_EQ(s.GetSectionsCount(), 3);
             // A group holds the variables up to the next separator. The first "one" is empty
             // because the row after it is already a separator.
             EXPECT_TRUE(s.FSeparators[0]->FVariables.empty());
             EXPECT_EQ(Names(s.FSeparators[1]->FVariables), (std::vector<std::string> {"b", "c"}));
             // Expanded defaults to true; only the last separator sets it to 0.
             EXPECT_TRUE(s.FSeparators[1]->FExpanded);
             EXPECT_FALSE(s.FSeparators[2]->FExpanded);
             EXPECT_TRUE(s.FSeparators[2]->FFactoryOnly);
             // "a" comes before any separator, so it has no parent.
             EXPECT_EQ(s.FVariables[0]->GetParentSeparator(), nullptr);
             EXPECT_EQ(s.FVariables[1]->GetParentSeparator(), s.FSeparators[1].get());
             // The later of two groups of one name.
             EXPECT_TRUE(s.GetSectionVariables("one").empty());
             // The default caption is looked up like any other text and owns "b" and "c".
             EXPECT_EQ(Names(s.GetSectionVariables("Область конфигурации")), (std::vector<std::string> {"b", "c"}));
         }},
        {"common keys and repeated keys",
         CTechNumber +
             Variable("a", "Condition=[b]=(01)\nCondition=[b]<>(02)\nOnClickIntegerArgument=$10\n"
                           "OnClickIntegerArgument=x\nOnClickFloatArgument=0,5\nOnClickFloatArgument=1.25\n"
                           "OnClickStringArgument=s\nAfterWriteStringArgument=w\nAfterUserInputStringArgument=u\n"
                           "COMChunk=16\nDoNotCache=1\nStrictCondition=1\nDescription=d\n") +
             Variable("b"),
         [](const TCMScheme& s) {
             const TVariable& a = *s.FVariables[0];
             // Repeated Condition keys are all kept, in order.
             EXPECT_EQ(a.FCondition, (std::vector<std::string> {"[b]=(01)", "[b]<>(02)"}));
             // $10 reads as 16 and the unreadable "x" as 0, unlike PID=x, which gives -1.
             EXPECT_EQ(a.FOnClickIntegerArguments, (std::vector<int32_t> {16, 0}));
             // Float arguments accept a comma or a point under every locale parameter, so "0,5" is
             // 0.5 throughout.
             EXPECT_EQ(a.FOnClickFloatArguments, (std::vector<float> {0.5f, 1.25f}));
             EXPECT_EQ(a.FOnClickStringArguments, std::vector<std::string> {"s"});
             EXPECT_EQ(a.FAfterWriteStringArguments, std::vector<std::string> {"w"});
             EXPECT_EQ(a.FAfterUserInputStringArguments, std::vector<std::string> {"u"});
             EXPECT_EQ(a.FCOMChunk, 16);
             // Addr=$20 from Variable() is hexadecimal 32.
             EXPECT_EQ(a.FAddr, 0x20);
             EXPECT_EQ(a.FMemory, "R");
             EXPECT_TRUE(a.FDoNotCache);
             EXPECT_TRUE(a.FStrictCondition);
             EXPECT_EQ(a.FDescription, "d");
             // Each loaded variable points back to the scheme that holds it.
             EXPECT_EQ(a.FCMScheme, &s);
         }},
        {"an informational variable and a special one need no place",
         CTechNumber + "[Variable]\nType=raw\nInformational=1\n[Variable]\nType=special\nName=s\n",
         [](const TCMScheme& s) { EXPECT_EQ(s.FVariables.size(), 2u); }},
        {"a pointer alone is an address",
         CTechNumber + "[Variable]\nType=raw\nName=p\nMemory=R\nSize=1\nInvertedWriteAddr=4\nDynamicAddr=0\n",
         [](const TCMScheme& s) { EXPECT_EQ(s.FVariables.size(), 1u); }},
        {"the largest layout", CTechNumber + "[Variable]\nType=raw\nName=big\nMemory=R\nAddr=$7FFFFFFF\nSize=65535\nCOMChunk=255\n",
         [](const TCMScheme& s) {
             // The largest layout accepted for an exchanged variable: $7FFFFFFF is the top of
             // int32, 65535 the top of 16 bits and 255 the top of 8 bits. The refused texts in the
             // next test go one step past each: $80000000, 65536 and 256.
             EXPECT_EQ(s.FVariables[0]->FSize, 65535);
             EXPECT_EQ(s.FVariables[0]->FCOMChunk, 255);
         }},
        // Sections the loader skips are skipped whatever their header looks like.
        {"malformed headers of skipped sections",
         "[Notes] ; remark\nx=1\n[[Notes]]\n[Other\n" + CTechNumber + "[Remarks]x\n" + Variable("v") +
             "[ Notes ] ; remark\n" + Variable("w"),
         [](const TCMScheme& s) { EXPECT_EQ(Names(s.GetVariables()), (std::vector<std::string> {"v", "w"})); }},
        // Informational and special variables are never exchanged: their layout keys are kept
        // in the field's width, as they are for the descriptor, and never refused.
        {"layouts of variables that are never exchanged",
         CTechNumber + "[Variable]\nType=raw\nName=i\nInformational=1\nSize=70000\nCOMChunk=300\nAddr=-2\n"
                       "ProtectedAddr=$7FFFFFFF\nInvertedWriteAddr=-5\n"
                       "[Variable]\nType=special\nName=s\nSize=-1\nCOMChunk=0\nDynamicAddr=$80000000\n",
         [](const TCMScheme& s) {
             const TVariable& i = *s.FVariables[0];
             // Kept in 16 bits: 70000 − 65536 = 4464.
             EXPECT_EQ(i.FSize, 4464);
             // Kept in 8 bits: 300 − 256 = 44.
             EXPECT_EQ(i.FCOMChunk, 44);
             // Negative addresses are kept as given here, although an exchanged variable with one
             // is refused.
             EXPECT_EQ(i.FAddr, -2);
             EXPECT_EQ(i.FProtectedAddr, 0x7FFFFFFF);
             EXPECT_EQ(i.FInvertedWriteAddr, -5);
             const TVariable& special = *s.FVariables[1];
             // -1 in 16 bits is 65535.
             EXPECT_EQ(special.FSize, 65535);
             // COMChunk=0 is kept, while the same value on an exchanged variable fails the load.
             EXPECT_EQ(special.FCOMChunk, 0);
             // $80000000 is one past the int32 maximum and wraps to INT32_MIN.
             EXPECT_EQ(special.FDynamicAddr, INT32_MIN);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<TCMScheme> scheme;
        // ASSERT_NO_THROW leaves the whole test at the first case that fails to load, so the later
        // cases do not run. The streamed TestSchemeLoadError adds the loader's message for that
        // text to the report.
        ASSERT_NO_THROW(scheme = LoadTestScheme(c.Text)) << TestSchemeLoadError(c.Text);
        c.Check(*scheme);
    }
}

TEST_P(SchemeLoaderLocaleTest, HostileTextsFailWithTheirMessage)
{
    // Every refused layout and bit field gives this one message. It names only the variable, so
    // each case changes a single key from a layout that would otherwise load.
    const std::string fields = "Значения некоторых полей переменной \"v\" некорректны или отсутствуют";
    // Starts a raw variable v with no layout, so aKeys alone supplies Memory, Addr, Size and any
    // other keys.
    const auto field = [&](const std::string& aKeys) {
        return CTechNumber + "[Variable]\nType=raw\nName=v\n" + aKeys;
    };
    // The message is compared whole, so a case passes only on this exact text and not on just any
    // failure. For header cases: a known section needs exactly "[Name]". A trailing remark, extra
    // text, doubled brackets or a missing bracket are refused, though the same shapes on skipped
    // sections load in SectionsGiveTheirFields.
    struct TCase {
        std::string Text;
        std::string Message;
    };
    // The empty text and a text with only [Captions] fail alike. Layout limits sit one step past
    // the largest layout that loads. InvertedWriteAddr alone is not an address; the passing
    // pointer case also carries DynamicAddr. Memory must be a word with no leading blank, control
    // character or Cyrillic letters. The tech number gets no exemption: a missing Name leaves an
    // empty name in the message, and COMChunk=0 is refused.
    const TCase cases[] = {
        {"", "Адрес технологического номера не задан"},
        {"[Captions]\nTitle=x\n", "Адрес технологического номера не задан"},
        {CTechNumber + Variable("v", "", "int"), "Неизвестный тип переменной \"v\" - \"int\""},
        {CTechNumber + "[Variable]\nName=v\n", "Неизвестный тип переменной \"v\" - \"\""},
        // Headers the reader would misread.
        {CTechNumber + "[Variable] ; note\nType=raw\n", "Некорректный заголовок секции \"[Variable] ; note\""},
        {CTechNumber + "[[Variable]]\nType=raw\n" + Variable("v"), "Некорректный заголовок секции \"[[Variable]]\""},
        {"[Captions]x\n" + CTechNumber, "Некорректный заголовок секции \"[Captions]x\""},
        {CTechNumber + "[]Variable\nType=raw\n" + Variable("v"), "Некорректный заголовок секции \"[]Variable\""},
        {CTechNumber + "[Separator ; group\nText=g\n", "Некорректный заголовок секции \"[Separator ; group\""},
        {CTechNumber + "[Descriptor\\Device] ; d\n", "Некорректный заголовок секции \"[Descriptor\\Device] ; d\""},
        {"[Folders]]\n" + CTechNumber, "Некорректный заголовок секции \"[Folders]]\""},
        // Layouts that would be cut or could not be exchanged.
        {field("Memory=R\nAddr=0\nSize=0\n"), fields},
        {field("Memory=R\nAddr=0\nSize=65536\n"), fields},
        {field("Memory=R\nAddr=0\nSize=70000\n"), fields},
        {field("Memory=R\nAddr=0\nSize=-1\n"), fields},
        {field("Memory=R\nAddr=0\nSize=1\nCOMChunk=0\n"), fields},
        {field("Memory=R\nAddr=0\nSize=1\nCOMChunk=256\n"), fields},
        {field("Memory=R\nAddr=0\nSize=1\nCOMChunk=300\n"), fields},
        {field("Memory=R\nAddr=-2\nSize=1\n"), fields},
        {field("Memory=R\nAddr=$80000000\nSize=1\n"), fields},
        {field("Memory=R\nAddr=0\nSize=1\nInvertedWriteAddr=-5\n"), fields},
        {field("Memory=R\nSize=1\nInvertedWriteAddr=4\n"), fields},
        {field("Memory=R\nAddr=x\nSize=1\n"), fields},
        {field("Memory=\nAddr=0\nSize=1\n"), fields},
        {field("Memory= R\nAddr=0\nSize=1\n"), fields},
        {field("Memory=\x01R\nAddr=0\nSize=1\n"), fields},
        {field("Memory=Область\nAddr=0\nSize=1\n"), fields},
        {field("Addr=0\nSize=1\n"), fields},
        {"[TechNumber]\nMemory=R\nAddr=0\nSize=8\n", "Значения некоторых полей переменной \"\" некорректны или отсутствуют"},
        {"[TechNumber]\nName=t\nMemory=R\nAddr=0\nSize=8\nCOMChunk=0\n",
         "Значения некоторых полей переменной \"t\" некорректны или отсутствуют"},
        // Bit fields the bit helpers would refuse.
        {field("Memory=R\nAddr=0\nSize=1\nFirstBit=0\nLastBit=8\n"), fields},
        {field("Memory=R\nAddr=0\nSize=1\nFirstBit=8\n"), fields},
        {field("Memory=R\nAddr=0\nSize=8\nFirstBit=0\nLastBit=32\n"), fields},
        {field("Memory=R\nAddr=0\nSize=1\nLastBit=3\n"), fields},
        {field("Memory=R\nAddr=0\nSize=1\nFirstBit=5\nLastBit=4\n"), fields},
        {field("Memory=R\nAddr=0\nSize=1\nFirstBit=-2\n"), fields},
        // Conditions, checked in full when the scheme loads.
        {CTechNumber + Variable("v", "Condition=[nope]=(1)\n"),
         "Некорректное условие для объекта \"v\": переменная \"nope\" не найдена"},
        {CTechNumber + Variable("v", "Condition=v=(1)\n"), "Некорректное условие для объекта \"v\""},
        {CTechNumber + Variable("v", "Condition=[v]=1\n"), "Некорректное условие для объекта \"v\""},
        {CTechNumber + Variable("v", "Condition=[v]=(1\n"), "Некорректное условие для объекта \"v\""},
        {CTechNumber + Variable("v", "Condition=[v] = (1)\n"),
         "Некорректное условие для объекта \"v\": неизвестный оператор \" = \""},
        {CTechNumber + Variable("v", "Condition=[v]==(1)\n"),
         "Некорректное условие для объекта \"v\": неизвестный оператор \"==\""},
        {CTechNumber + Variable("v", "Condition=[v]=(1)x\n"),
         "Некорректное условие для объекта \"v\": неизвестный оператор \"=x\""},
        // A later condition that evaluation would never reach is still checked.
        {CTechNumber + Variable("w") + Variable("v", "Condition=[w]<>(zz)\nCondition=[w]=1\n"),
         "Некорректное условие для объекта \"v\""},
        {CTechNumber + Variable("w") + Variable("w") + Variable("v", "Condition=[w]=(1)\n"),
         "Имя переменной \"w\", использующейся в условиях других переменных, не уникально"},
    };
    // For bit fields: Size=1 gives bits 0 to 7, so 8 is out, and even Size=8 stops below 32.
    // LastBit needs a FirstBit, FirstBit may not exceed LastBit, and negative bits are refused.
    // For conditions: a name must be bracketed and a value parenthesised. The operator is the
    // exact text between them, so " = ", "==" and trailing text ("=x") are unknown. A variable may
    // test itself. Every Condition key is checked. A duplicated name is refused only when a
    // condition uses it.
    for (const TCase& c : cases) {
        // These cases have no names, so the text itself is the trace.
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(TestSchemeLoadError(c.Text), c.Message);
    }
}

TEST(SchemeLoaderTest, EveryConstructorSaysWhetherTheSchemeIsProtected)
{
    const TTemporaryFolder temporary;
    const std::string folder = temporary.Path().string();
    // The leading remark line comes before [TechNumber] in both the plain file and the padded one,
    // and both must still load "a".
    const std::string text = "; leading remark\n" + CTechNumber + Variable("a");
    const std::vector<uint8_t> plain(text.begin(), text.end());
    // The padded copy is the same text put through the pad with the test key, so every source
    // below should yield the single variable "a".
    const std::vector<uint8_t> padded = ApplyOneTimePad(plain, COneTimePadKey);
    // Both files are written in binary so the bytes on disk equal plain and padded exactly. Each
    // temporary ofstream closes at the end of its statement, before any load reads the file.
    std::ofstream(folder + "/plain.ini", std::ios::binary).write(text.data(), std::streamsize(text.size()));
    std::ofstream(folder + "/padded.otp", std::ios::binary)
        .write(reinterpret_cast<const char*>(padded.data()), std::streamsize(padded.size()));
    std::ofstream(folder + "/padded.OTP", std::ios::binary)
        .write(reinterpret_cast<const char*>(padded.data()), std::streamsize(padded.size()));
    // Builds a new INI object over the plain bytes for each call, so no two cases share one.
    const auto ini = [&] { return std::make_unique<TPlainMemIniFile>(std::span<const uint8_t>(plain)); };
    const TVariableRegistry& registry = TestVariableRegistry();

    struct TCase {
        const char* Name;
        std::function<std::unique_ptr<TCMScheme>()> Make;
        bool Decrypted;
        std::string FileName;
    };
    // Decrypted is false only for a plain file or INI object passed false; every other source
    // reports true. FSchemeFileName is the file name without folder or extension, and empty when
    // no file is involved.
    const TCase cases[] = {
        {"file", [&] { return TCMScheme::FromFile(folder + "/plain.ini", false, registry); }, false, "plain"},
        {"file taken as protected", [&] { return TCMScheme::FromFile(folder + "/plain.ini", true, registry); }, true,
         "plain"},
        {"padded file", [&] { return TCMScheme::FromFile(folder + "/padded.otp", false, registry); }, true, "padded"},
        {"protected stream", [&] { return TCMScheme::FromProtectedStream(padded, registry); }, true, ""},
        {"resource", [&] { return TCMScheme::FromResource(plain, registry); }, true, ""},
        {"INI object", [&] { return TCMScheme::FromIni(ini(), false, registry); }, false, ""},
        {"INI object taken as protected", [&] { return TCMScheme::FromIni(ini(), true, registry); }, true, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto scheme = c.Make();
        EXPECT_EQ(scheme->FDecrypted, c.Decrypted);
        EXPECT_EQ(scheme->FSchemeFileName, c.FileName);
        EXPECT_EQ(Names(scheme->GetVariables()), std::vector<std::string> {"a"});
    }

    // Only ".otp" exactly goes through the pad: the upper-case name is taken as plain text.
    EXPECT_THROW(TCMScheme::FromFile(folder + "/padded.OTP", false, registry), Exception);
    // A missing plain file is an empty text; a missing padded one names the path.
    try {
        // The resulting message is the same one the empty text gives in
        // HostileTextsFailWithTheirMessage.
        TCMScheme::FromFile(folder + "/missing.ini", false, registry);
        // ADD_FAILURE, unlike FAIL, does not return, so the later checks still run.
        ADD_FAILURE() << "loaded";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "Адрес технологического номера не задан");
    }
    try {
        TCMScheme::FromFile(folder + "/missing.otp", false, registry);
        ADD_FAILURE() << "loaded";
    } catch (const Exception& error) {
        // Only the path must appear in the message, not any exact wording.
        EXPECT_NE(std::string(error.what()).find(folder + "/missing.otp"), std::string::npos) << error.what();
    }
    // A null INI object is refused with an Exception.
    EXPECT_THROW(TCMScheme::FromIni(nullptr, false, registry), Exception);
}

TEST(SchemeLoaderTest, TheStandardRegistryRefusesAnUnknownTypeWord)
{
    // A tech number the standard text type accepts, then a Type word no class is registered under.
    const std::string text = "[TechNumber]\nName=T\nMemory=R\nAddr=$10\nSize=8\nBytesPerChar=1\n"
                             "[Variable]\nType=nosuch\nName=Лишняя\nMemory=R\nAddr=0\nSize=1\n";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    try {
        // This overload takes no registry and uses the standard one, which is the registry under
        // test.
        TCMScheme::FromResource(std::span<const uint8_t>(bytes, text.size()));
        FAIL() << "loaded an unknown type";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "Неизвестный тип переменной \"Лишняя\" - \"nosuch\"");
    }
}

TEST(SchemeLoaderTest, TheUserIsReachedOnlyThroughAGivenInterface)
{
    auto scheme = LoadTestScheme(CTechNumber);
    try {
        // Before SetUserInterface the accessor throws instead of handing back a reference.
        scheme->UserInterface();
        ADD_FAILURE() << "an interface without one being set";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "Схеме не задан интерфейс пользователя");
    }
    TScriptedUserInterface user;
    scheme->SetUserInterface(&user);
    // The accessor returns the very object that was set.
    EXPECT_EQ(&scheme->UserInterface(), &user);
    // Neither loading nor setting the interface makes any call to the user.
    EXPECT_TRUE(user.Calls().empty());
}

TEST(SchemeLoaderTest, LookUpsGoByExactNameAndType)
{
    // n is a 5-byte integer whose default does not fit 32 bits. The two "Raw" variables share a
    // name, which loads because no condition uses it.
    auto scheme = LoadTestScheme(CTechNumber + "[Variable]\nType=integer\nName=n\nMemory=R\nAddr=0\nSize=5\n"
                                               "Default=FFFFFFFF01\n" +
                                 Variable("Raw", "Default=05\n") + Variable("Raw", "Default=06\n"));
    // With duplicate names, FindVariable returns the first in load order, which is index 1 after
    // n.
    EXPECT_EQ(scheme->FindVariable("Raw"), scheme->FVariables[1].get());
    // Name look-ups are case-sensitive, unlike Type words.
    EXPECT_EQ(scheme->FindVariable("raw"), nullptr);
    EXPECT_EQ(scheme->GetVariables("Raw").size(), 2u);
    int32_t value = 0;
    ASSERT_TRUE(scheme->GetIntegerVariableValue("n", value));
    EXPECT_EQ(value, -1);  // cut to 32 bits
    // value is set to 7 so the failed look-ups below can show they leave it untouched.
    value = 7;
    // A raw variable is not an integer, so the integer look-up refuses it.
    EXPECT_FALSE(scheme->GetIntegerVariableValue("Raw", value));
    EXPECT_FALSE(scheme->GetIntegerVariableValue("none", value));
    EXPECT_EQ(value, 7);
    float number = 0;
    // The float look-up refuses an integer variable as well.
    EXPECT_FALSE(scheme->GetFloatVariableValue("n", number));
}

TEST(SchemeLoaderTest, TheLoadedSchemeStartsAtItsDefaults)
{
    auto scheme = LoadTestScheme(CTechNumber + "Default=12345678\n" + Variable("a", "Default=C0\n"));
    EXPECT_EQ(scheme->FTechNumber->GetValueForList(), "12345678");
    EXPECT_EQ(scheme->FVariables[0]->GetValueForList(), "C0");
    // A fresh load counts as unchanged and has no config path yet.
    EXPECT_FALSE(scheme->FChanged);
    EXPECT_TRUE(scheme->FConfigFilePath.empty());
    // Nothing is pending while FChanged is false, even though nothing has been written.
    EXPECT_TRUE(scheme->PendingVariables().empty());
    scheme->FChanged = true;
    // Once the scheme is changed, every variable not yet written is pending, tech number first.
    EXPECT_EQ(Names(scheme->PendingVariables()), (std::vector<std::string> {"Технологический номер", "a"}));
    scheme->FVariables[0]->FWasWritten = true;
    // Marking a variable as written drops it from the list.
    EXPECT_EQ(Names(scheme->PendingVariables()), std::vector<std::string> {"Технологический номер"});
}

} // namespace
