// The scheme INI reader: first occurrences answer, repeats are consumed in file order, and
// every number reads the same under the C locale and under ru_RU.UTF-8.
#include "PlainMemIniFiles.h"

#include "ExceptionUnit.h"
#include "IniFilesClassHelperUnit.h"
#include "LocaleTestSupport.h"
#include "TemporaryFolder.h"
#include "TextFileUnit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A text given as its lines separated by "/", as the cases below write them.
std::vector<std::string> Lines(const std::string& aSlashed)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t slash = aSlashed.find('/'); slash != std::string::npos; slash = aSlashed.find('/', start)) {
        lines.push_back(aSlashed.substr(start, slash - start));
        start = slash + 1;
    }
    lines.push_back(aSlashed.substr(start));
    return lines;
}

// An object holding exactly these lines, nothing dropped (as a stream loads).
TPlainMemIniFile FromLines(const std::string& aSlashed)
{
    std::string text;
    for (const std::string& line : Lines(aSlashed))
        text += line + "\n";
    return TPlainMemIniFile(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string Slashed(const std::vector<std::string>& aLines)
{
    std::string result;
    for (size_t i = 0; i < aLines.size(); ++i)
        result += (i == 0 ? "" : "/") + aLines[i];
    return result;
}

class PlainMemIniFileTest : public TLocaleTest {};
INSTANTIATE_LOCALE_TESTS(PlainMemIniFileTest);

struct TReadCase {
    const char* Text;
    const char* Section;
    const char* Ident;
    const char* Expected;  // with "<default>" as the default
};

const TReadCase CReadCases[] = {
    {"[A]/K=1/[A]/K=2", "A", "K", "1"},
    {"[A]/k=5", "A", "K", "5"},                              // keys ignore ASCII case
    {"[a]/K=5", "A", "K", "<default>"},                      // section names keep case
    {"[A]/K = 5", "A", "K", "<default>"},                    // a blank before "=" is no key line
    {"[A]/K= 5", "A", "K", " 5"},                            // the value keeps its blanks
    {"[A]/   K=5", "A", "K", "5"},                           // indented key line
    {"[A]/\tK=5", "A", "K", "5"},
    {"[A]/K=a=b", "A", "K", "a=b"},
    {"[A]/[B] ; note/K=1", "A", "K", "<default>"},           // any "[" line ends the section
    {"[A]/[B] ; note/K=1", "B", "K", "<default>"},           // ...and opens none
    {"  [A]  /K=1", "A", "K", "1"},                          // headers compare trimmed
    {"[A]/;K=1/K=2", "A", "K", "2"},                         // a comment is never a key
    {"[A]/Title/K=3", "A", "Title", "<default>"},            // a bare name is no key
    {"[A]/K=", "A", "K", ""},
    {"[A]/Имя=Значение", "A", "Имя", "Значение"},
    {"[Раздел]/K=1", "Раздел", "K", "1"},
    {"[A]/KK=1", "A", "K", "<default>"},
    {"K=0/[A]/K=1", "A", "K", "1"},                          // lines before any header belong to none
};

TEST_P(PlainMemIniFileTest, ReadStringAnswersFromTheFirstKeyLineOfTheFirstSection)
{
    for (const auto& c : CReadCases) {
        const TPlainMemIniFile iniFile = FromLines(c.Text);
        EXPECT_EQ(iniFile.ReadString(c.Section, c.Ident, "<default>"), c.Expected) << c.Text;
        // What ValueExists reports, ReadString can read.
        EXPECT_EQ(iniFile.ValueExists(c.Section, c.Ident), std::string(c.Expected) != "<default>") << c.Text;
    }
}

enum class TNumberKind { Integer, Int64, Bool, Float };

struct TNumberCase {
    TNumberKind Kind;
    const char* Value;
    double Expected;  // -99 stands for the default
};

constexpr double CNumberDefault = -99;

const TNumberCase CNumberCases[] = {
    {TNumberKind::Integer, "16", 16},
    {TNumberKind::Integer, "$0010", 16},
    {TNumberKind::Integer, "0x10", 16},
    {TNumberKind::Integer, "0X10", 16},
    {TNumberKind::Integer, "x10", 16},
    {TNumberKind::Integer, "$", CNumberDefault},
    {TNumberKind::Integer, " 5", 5},                        // leading spaces are skipped
    {TNumberKind::Integer, "5 ", CNumberDefault},           // a trailing one is not
    {TNumberKind::Integer, "$FFFFFFFF", -1},
    {TNumberKind::Integer, "2147483648", CNumberDefault},
    {TNumberKind::Integer, "", CNumberDefault},
    {TNumberKind::Int64, "4294967296", 4294967296.0},
    {TNumberKind::Bool, "1", 1},
    {TNumberKind::Bool, "5", 1},
    {TNumberKind::Bool, "-1", 1},
    {TNumberKind::Bool, "0", 0},
    {TNumberKind::Bool, "yes", CNumberDefault},
    {TNumberKind::Bool, "true", CNumberDefault},
    // Whatever the locale: the configurator runs under the user's, a scheme is written with ".".
    {TNumberKind::Float, "0.5", 0.5},
    {TNumberKind::Float, "0,5", 0.5},
    {TNumberKind::Float, "-2.75", -2.75},
    {TNumberKind::Float, "1e3", 1000},
    {TNumberKind::Float, "1,234.5", CNumberDefault},
    {TNumberKind::Float, "abc", CNumberDefault},
    {TNumberKind::Float, "", CNumberDefault},
    {TNumberKind::Float, "0.5 ", CNumberDefault},
};

TEST_P(PlainMemIniFileTest, TypedReadsConvertTheValueOrGiveTheDefault)
{
    for (const auto& c : CNumberCases) {
        TPlainMemIniFile iniFile;
        iniFile.WriteString("N", "V", c.Value);
        double got = 0;
        switch (c.Kind) {
        case TNumberKind::Integer:
            got = iniFile.ReadInteger("N", "V", static_cast<int32_t>(CNumberDefault));
            break;
        case TNumberKind::Int64:
            got = static_cast<double>(iniFile.ReadInt64("N", "V", static_cast<int64_t>(CNumberDefault)));
            break;
        case TNumberKind::Bool: {
            // The default shows through as itself: compare against both possible defaults.
            const bool withFalse = iniFile.ReadBool("N", "V", false);
            const bool withTrue = iniFile.ReadBool("N", "V", true);
            got = withFalse == withTrue ? (withFalse ? 1 : 0) : CNumberDefault;
            break;
        }
        case TNumberKind::Float:
            got = iniFile.ReadFloat("N", "V", CNumberDefault);
            break;
        }
        EXPECT_EQ(got, c.Expected) << '"' << c.Value << '"';
    }
}

TEST_P(PlainMemIniFileTest, WriteFloatWritesAPointThatReadsBack)
{
    TPlainMemIniFile iniFile;
    iniFile.WriteFloat("F", "V", 0.1);
    EXPECT_EQ(iniFile.ReadString("F", "V", ""), "0.1");
    EXPECT_EQ(iniFile.ReadFloat("F", "V", CNumberDefault), 0.1);
}

struct TConsumeCase {
    const char* Text;
    const char* Values;     // consumed values, "/"-separated; "" for none
    const char* Remaining;  // the text afterwards
};

const TConsumeCase CConsumeCases[] = {
    {"[A]/K=1/K=2", "1/2", "[A]"},
    {"[A]/K=1/X=0/k=2/[B]/K=3", "1/2", "[A]/X=0/[B]/K=3"},
    // An indented key is consumed like any other: a condition written "  Condition=B" is not lost.
    {"[V]/  Condition=B/Condition=C", "B/C", "[V]"},
    {"[V]/  Condition=B", "B", "[V]"},
    // A bare name is no key: the loop neither runs on it nor reads it.
    {"[A]/Title/K=1", "1", "[A]/Title"},
    {"[A]/Title", "", "[A]/Title"},
    {"[A]/K=1/[A]/K=2", "1", "[A]/[A]/K=2"},                 // the first section only
};

TEST_P(PlainMemIniFileTest, ReadThenDeleteLoopsConsumeEveryKeyLineInFileOrder)
{
    for (const auto& c : CConsumeCases) {
        // The loaders' loop: while ValueExists, ReadString then DeleteKey.
        TPlainMemIniFile looped = FromLines(c.Text);
        std::vector<std::string> values;
        const std::string section = Lines(c.Text)[0].substr(1, 1);
        for (int guard = 0; looped.ValueExists(section, "K") || looped.ValueExists(section, "Condition"); ++guard) {
            ASSERT_LT(guard, 10) << c.Text;
            const char* ident = looped.ValueExists(section, "K") ? "K" : "Condition";
            values.push_back(looped.ReadString(section, ident, ""));
            looped.DeleteKey(section, ident);
        }
        EXPECT_EQ(Slashed(values), c.Values) << c.Text;
        EXPECT_EQ(Slashed(looped.Strings()), c.Remaining) << c.Text;

        TPlainMemIniFile consumed = FromLines(c.Text);
        std::vector<std::string> both = consumed.ConsumeValues(section, "K");
        for (const std::string& value : consumed.ConsumeValues(section, "Condition"))
            both.push_back(value);
        EXPECT_EQ(Slashed(both), c.Values) << c.Text;
        EXPECT_EQ(Slashed(consumed.Strings()), c.Remaining) << c.Text;
        EXPECT_TRUE(consumed.SectionExists(section)) << c.Text;
    }
}

TEST_P(PlainMemIniFileTest, RepeatedSectionsAreErasedOneAtATime)
{
    TPlainMemIniFile iniFile = FromLines("[A]/K=1/[A]/K=2");
    EXPECT_EQ(iniFile.ReadString("A", "K", ""), "1");
    iniFile.EraseSection("A");
    EXPECT_EQ(iniFile.ReadString("A", "K", ""), "2");
    iniFile.EraseSection("A");
    EXPECT_EQ(iniFile.ReadString("A", "K", ""), "");
    EXPECT_FALSE(iniFile.SectionExists("A"));
    EXPECT_TRUE(iniFile.Strings().empty());
}

struct TListCase {
    const char* Text;
    const char* Sections;  // ReadSections
    const char* Keys;      // ReadSection of A
    const char* Values;    // ReadSectionValues of A
};

const TListCase CListCases[] = {
    {"[A]/K=a=b/L=/;c/  /M", "A", "K/L/;c/  /M", "a/"},
    {"[A]/[B] ; note/[[C]]", "A/B] ; note/C", "", ""},       // A exists with an empty body
    {"[A]/K=1/[A]/Q=2", "A/A", "K", "1"},
    {"[B]/K=1", "B", "", ""},                                // no section A: nothing at all
    {"[A]/ K=1/=x/", "A", " K/", "1/x"},
};

TEST_P(PlainMemIniFileTest, ListingsFollowTheRawLines)
{
    for (const auto& c : CListCases) {
        const TPlainMemIniFile iniFile = FromLines(c.Text);
        std::vector<std::string> sections, keys, values;
        iniFile.ReadSections(sections);
        iniFile.ReadSection("A", keys);
        iniFile.ReadSectionValues("A", values);
        EXPECT_EQ(Slashed(sections), c.Sections) << c.Text;
        EXPECT_EQ(Slashed(keys), c.Keys) << c.Text;
        EXPECT_EQ(Slashed(values), c.Values) << c.Text;
        EXPECT_EQ(iniFile.SectionExists("A"), iniFile.IndexOfSection("A") >= 0) << c.Text;
    }
    // The lists are appended to, never cleared; the empty entry comes only for an empty list.
    std::vector<std::string> keys{"x"};
    FromLines("[A]").ReadSection("A", keys);
    EXPECT_EQ(Slashed(keys), "x");
}

struct TWriteCase {
    const char* Text;
    const char* Section;
    const char* Ident;
    const char* Expected;
};

const TWriteCase CWriteCases[] = {
    {"[B]/K=1", "A", "N", "[B]/K=1/[A]/N=v"},
    {"[A]/K=1//[B]", "A", "N", "[A]/K=1//N=v/[B]"},
    {"[A]/K=1", "A", "N", "[A]/K=1/N=v"},
    {"[A]/  k=1/K=2", "A", "K", "[A]/K=v/K=2"},
};

TEST_P(PlainMemIniFileTest, WriteStringReplacesInsertsOrAppendsOneLine)
{
    for (const auto& c : CWriteCases) {
        TPlainMemIniFile iniFile = FromLines(c.Text);
        iniFile.WriteString(c.Section, c.Ident, "v");
        EXPECT_EQ(Slashed(iniFile.Strings()), c.Expected) << c.Text;
    }
    TPlainMemIniFile iniFile = FromLines("[A]/K=1");
    for (const std::string& bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
        EXPECT_THROW(iniFile.WriteString("A", "K", bad), Exception);
        EXPECT_THROW(iniFile.WriteString("A", bad, "v"), Exception);
        EXPECT_THROW(iniFile.WriteString(bad, "K", "v"), Exception);
    }
    EXPECT_EQ(Slashed(iniFile.Strings()), "[A]/K=1");
}

// ---- Loading ----

class PlainMemIniFileLoadTest : public TLocaleTest {
protected:
    std::string WriteFile(const std::string& aName, const std::string& aBytes)
    {
        const std::string path = FFolder.File(aName);
        std::ofstream(path, std::ios::binary) << aBytes;
        return path;
    }

    TTemporaryFolder FFolder;
};
INSTANTIATE_LOCALE_TESTS(PlainMemIniFileLoadTest);

// "; c/[A]/K=1,5/Имя=Да" in three encodings.
const char CUtf8BomCrLf[] = "\xEF\xBB\xBF; c\r\n[A]\r\nK=1,5\r\n\xD0\x98\xD0\xBC\xD1\x8F=\xD0\x94\xD0\xB0\r\n";
const char CUtf16LE[] =
    "\xFF\xFE;\0 \0c\0\n\0[\0A\0]\0\n\0K\0=\0001\0,\0005\0\n\0\x18\x04\x3C\x04\x4F\x04=\0\x14\x04\x30\x04\n\0";
const char CPlainLF[] = "; c\n[A]\nK=1,5\n\xD0\x98\xD0\xBC\xD1\x8F=\xD0\x94\xD0\xB0";

TEST_P(PlainMemIniFileLoadTest, EncodingsAndLineEndsAgree)
{
    const std::string texts[] = {
        std::string(CUtf8BomCrLf, sizeof CUtf8BomCrLf - 1),
        std::string(CUtf16LE, sizeof CUtf16LE - 1),
        std::string(CPlainLF, sizeof CPlainLF - 1),
    };
    for (const std::string& bytes : texts) {
        const TPlainMemIniFile fromFile(WriteFile("scheme.ini", bytes));
        EXPECT_EQ(Slashed(fromFile.Strings()), "[A]/K=1,5/Имя=Да");
        EXPECT_EQ(fromFile.ReadFloat("A", "K", 0), 1.5);
        EXPECT_EQ(fromFile.ReadString("A", "Имя", ""), "Да");

        const TPlainMemIniFile fromStream(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        EXPECT_EQ(Slashed(fromStream.Strings()), "; c/[A]/K=1,5/Имя=Да");
        EXPECT_TRUE(fromStream.FileName().empty());
    }
}

TEST_P(PlainMemIniFileLoadTest, FileAndSetStringsDropLeadingBlankAndCommentLinesAStreamKeepsThem)
{
    const std::string text = "\n; about\n   \n\t; more\n[A]\n\n; inside\nK=1\n";
    const TPlainMemIniFile fromFile(WriteFile("lead.ini", text));
    EXPECT_EQ(Slashed(fromFile.Strings()), "[A]//; inside/K=1");

    TPlainMemIniFile fromList;
    fromList.SetStrings(Lines("/; about/   /\t; more/[A]//; inside/K=1"));
    EXPECT_EQ(Slashed(fromList.Strings()), "[A]//; inside/K=1");

    const TPlainMemIniFile fromStream(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    EXPECT_EQ(Slashed(fromStream.Strings()), "/; about/   /\t; more/[A]//; inside/K=1");
    EXPECT_EQ(fromStream.ReadString("A", "K", ""), "1");
}

TEST_P(PlainMemIniFileLoadTest, AMissingFileIsAnEmptyObjectAndUpdateFileWritesLF)
{
    const std::string path = FFolder.File("new.ini");
    TPlainMemIniFile iniFile(path);
    EXPECT_TRUE(iniFile.Strings().empty());
    EXPECT_EQ(iniFile.FileName(), path);
    EXPECT_FALSE(std::filesystem::exists(path));

    iniFile.WriteString("A", "K", "1");
    iniFile.WriteFloat("A", "F", 2.5);
    iniFile.UpdateFile();
    std::string content;
    ASSERT_TRUE(ReadWholeFile(path, content));
    EXPECT_EQ(content, "[A]\nK=1\nF=2.5\n");

    // A line with a line break (given by SetStrings) is refused and nothing is written.
    iniFile.SetStrings({"[A]", "K=1\r"});
    EXPECT_THROW(iniFile.UpdateFile(), Exception);
    ASSERT_TRUE(ReadWholeFile(path, content));
    EXPECT_EQ(content, "[A]\nK=1\nF=2.5\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FFolder.Path()), {}), 1);

    // A folder at the path is not a file: loading raises.
    std::filesystem::create_directories(FFolder.Path() / "dir.ini");
    EXPECT_THROW(TPlainMemIniFile(FFolder.File("dir.ini")), Exception);
}

// The INI base's helpers work on the scheme reader unchanged.
TEST_P(PlainMemIniFileTest, ClassHelperOperationsWorkOnIt)
{
    const TPlainMemIniFile iniFile = FromLines("[Main]/Guid={01234567-89AB-CDEF-0123-456789abcdef}/Reports=r");
    const TGUID guid = TCustomIniClassHelper::ReadGUID(iniFile, "Main", "Guid", TGUID{});
    EXPECT_EQ(TCustomIniClassHelper::GUIDToString(guid), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(TCustomIniClassHelper::ReadString(iniFile, "Main", std::vector<std::string>{"ReportsL", "Reports"}, "-"), "r");
    EXPECT_TRUE(TCustomIniClassHelper::ValueExists(iniFile, "Main", std::vector<std::string>{"x", "reports"}));
}

}  // namespace
