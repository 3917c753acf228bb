/*
 * Tests for the INI file classes. TMemIniFile parses text into sections and keys, keeps comments
 * and malformed lines where they were, writes a canonical LF form back, and saves to disk through
 * UpdateFile. TCustomIniFile supplies the shared integer, boolean and float syntax. Grammar tests
 * run in memory through SetText and GetText, while the fixture tests use a private temporary
 * directory to check file modes, symlinks, refused paths and failed writes. The typed-read tests
 * pin down which spellings convert, and show that a failed conversion leaves the caller's value or
 * default alone.
 */
#include "ExceptionUnit.h"
#include "IniFilesUnit.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A private directory per test, removed with everything in it.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the trailing XXXXXX in place, so the string's buffer must be
        // writable; the result is the directory under which every path in the test is built.
        std::string pattern = ::testing::TempDir() + "rd6-ini-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(Directory); }

    std::string PathOf(const std::string& aName) const { return Directory + "/" + aName; }

    // Reads in binary mode so line endings and BOM bytes come back unchanged; a missing file
    // yields an empty string.
    static std::string ReadBytes(const std::string& aPath)
    {
        std::ifstream in(aPath, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    static void WriteBytes(const std::string& aPath, const std::string& aBytes)
    {
        // A truncating binary write lets a test lay down exact bytes, such as CRLF endings, before
        // the code under test loads them.
        std::ofstream(aPath, std::ios::binary | std::ios::trunc) << aBytes;
    }
    // Sorting makes comparisons independent of directory order; a temporary file left behind by
    // UpdateFile would show up in this list.
    std::vector<std::string> DirectoryNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Directory))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string Directory;
};

// Writes a byte order mark, then each UTF-16 code unit as two bytes, high byte first when
// aBigEndian is set. For example, u"A" gives FF FE 41 00 little endian and FE FF 00 41 big endian.
// Unpaired surrogates are encoded unchanged, which the lone surrogate case relies on.
std::string Utf16Bytes(std::u16string_view aText, bool aBigEndian)
{
    std::string bytes = aBigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : aText) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += aBigEndian ? high : low;
        bytes += aBigEndian ? low : high;
    }
    return bytes;
}

// One parse case. Input goes through SetText, Written is the exact GetText result, Section, Key
// and Value are one lookup to check, and BadLineCount is how many lines the parser set aside.
struct TLoadCase {
    const char* Name;
    std::string Input;
    std::string Written;
    std::string Section;
    std::string Key;
    std::string Value;
    size_t BadLineCount;
};

TEST(MemIniGrammarTest, LoadsAndWritesTheCanonicalText)
{
    // Blanks around names and unquoted values are trimmed. One pair of enclosing quotes is
    // stripped on read but kept on write, and only the first '=' splits key from value. Runs of
    // blank lines before a header are written as one. A key repeated under merged headers is
    // counted as bad and ignored. Only one leading BOM is removed, and the expected text for that
    // case starts with an empty line, so the kept BOM bytes do not sit at the start of the file on
    // reload.
    const TLoadCase cases[] = {
        {"plain", "[A]\nk=v\n", "[A]\nk=v\n", "A", "k", "v", 0},
        {"crlf", "[A]\r\nk=v\r\n", "[A]\nk=v\n", "A", "k", "v", 0},
        {"cr", "[A]\rk=v\r", "[A]\nk=v\n", "A", "k", "v", 0},
        {"no final line end", "[A]\nk=v", "[A]\nk=v\n", "A", "k", "v", 0},
        {"utf-8 bom", "\xEF\xBB\xBF[Порт]\nИмя=Значение\n", "[Порт]\nИмя=Значение\n", "Порт", "Имя", "Значение", 0},
        {"utf-16le bom", Utf16Bytes(u"[Порт]\r\nИмя=Значение\r\n", false), "[Порт]\nИмя=Значение\n", "Порт", "Имя",
         "Значение", 0},
        {"utf-16be bom", Utf16Bytes(u"[Порт]\nИмя=Значение", true), "[Порт]\nИмя=Значение\n", "Порт", "Имя",
         "Значение", 0},
        {"lone surrogate", Utf16Bytes(u"[A]\nk=x\xD800y\n", false), "[A]\nk=x\xEF\xBF\xBDy\n", "A", "k",
         "x\xEF\xBF\xBDy", 0},
        {"blanks and tabs", "  [ A ]  \n\t k \t=\t v \t\n", "[A]\nk=v\n", "A", "k", "v", 0},
        {"quoted blanks", "[A]\nk=\" v \"\n", "[A]\nk=\" v \"\n", "A", "k", " v ", 0},
        {"one pair stripped", "[A]\nk=\"\"\"\"\n", "[A]\nk=\"\"\"\"\n", "A", "k", "\"\"", 0},
        {"lone quote", "[A]\nk=\"\n", "[A]\nk=\"\n", "A", "k", "\"", 0},
        {"equals in value", "[A]\nk = a=b\n", "[A]\nk=a=b\n", "A", "k", "a=b", 0},
        {"comments stay", "; head\n[A]\n; about k\nk=;v\n\n\n[B]\n", "; head\n\n[A]\n; about k\nk=;v\n\n[B]\n", "A",
         "k", ";v", 0},
        {"headers merge, first key wins", "[A]\nk=1\n[B]\nx=2\n[a]\nK=3\nm=4\n", "[A]\nk=1\nK=3\nm=4\n\n[B]\nx=2\n",
         "a", "K", "1", 1},
        {"bad lines kept", "junk\n[A]\nnot a key\n[broken\n=v\nk=v\n", "junk\n\n[A]\nnot a key\n[broken\n=v\nk=v\n",
         "A", "k", "v", 4},
        {"remark after header", "[A]\n[B] ; note\nk=v\n", "[A]\n[B] ; note\nk=v\n", "A", "k", "v", 1},
        {"bom bytes kept off the start", "\xEF\xBB\xBF\xEF\xBB\xBFx\n[A]\nk=v\n", "\n\xEF\xBB\xBFx\n\n[A]\nk=v\n", "A",
         "k", "v", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemIniFile iniFile;
        iniFile.SetText(c.Input);
        EXPECT_EQ(iniFile.GetText(), c.Written);
        EXPECT_EQ(iniFile.ReadString(c.Section, c.Key, "<none>"), c.Value);
        EXPECT_EQ(iniFile.BadLines().size(), c.BadLineCount);

        // Loading the written text must give the same text again, so the canonical form is a fixed
        // point of load and write.
        TMemIniFile reloaded;
        reloaded.SetText(iniFile.GetText());
        EXPECT_EQ(reloaded.GetText(), c.Written);
    }
}

TEST(MemIniGrammarTest, BadLinesAreListedWithTheirLineNumbers)
{
    TMemIniFile iniFile;
    iniFile.SetText("k=before any section\r\n[A]\r\n\r\nk=1\r\nno equals\r\nK=2\r\n");
    ASSERT_EQ(iniFile.BadLines().size(), 3u);
    EXPECT_EQ(iniFile.BadLines()[0].LineNumber, 1);
    EXPECT_EQ(iniFile.BadLines()[0].Text, "k=before any section");
    EXPECT_EQ(iniFile.BadLines()[1].LineNumber, 5);
    EXPECT_EQ(iniFile.BadLines()[2].LineNumber, 6);
    EXPECT_EQ(iniFile.BadLines()[2].Text, "K=2");
}

TEST_F(IniFileTest, EveryValueWithoutLineBreaksOrNulRoundTripsThroughTheFile)
{
    // The values include blanks at either end, quotes at either end, '=', and ';' or '[' at the
    // start, as well as BOM bytes and control characters. Whatever the writer emits for each must
    // reload to the exact value despite trimming and quote stripping on read.
    const std::string values[] = {
        "", " ", "  lead", "trail\t", "\"quoted\"", "\"", "\"\"", "a\"", "\"a", "a=b=c", ";x", "[x]", "x ; y",
        "Привет, мир", " Ёлка ", "\xEF\xBB\xBF", "\xFF\xFE", "tab\tinside", "\x01\x7F", "$FF", "\"  \"",
    };
    const std::string path = PathOf("values.ini");
    {
        TMemIniFile iniFile(path);
        for (size_t i = 0; i < std::size(values); ++i)
            iniFile.WriteString("Значения", "key" + std::to_string(i), values[i]);
        iniFile.UpdateFile();
    }
    const TMemIniFile reloaded(path);
    // No written line may be set aside as bad on reload.
    EXPECT_TRUE(reloaded.BadLines().empty());
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(reloaded.ReadString("Значения", "key" + std::to_string(i), "<none>"), values[i]) << i;
}

TEST(MemIniGrammarTest, NamesFoldAsciiCaseOnlyAndKeepTheirFirstSpelling)
{
    TMemIniFile iniFile;
    iniFile.WriteString("Port", "Interface", "usb");
    iniFile.WriteString("PORT", "INTERFACE", "udp");
    iniFile.WriteString("Порт", "Ключ", "1");

    // Names match under ASCII case folding only. PORT/INTERFACE updates the Port/Interface entry,
    // and its first spelling stays in the text, while Cyrillic names must match exactly.
    EXPECT_EQ(iniFile.ReadString("port", "interface", ""), "udp");
    EXPECT_EQ(iniFile.GetText(), "[Port]\nInterface=udp\n\n[Порт]\nКлюч=1\n");
    EXPECT_TRUE(iniFile.SectionExists("Порт"));
    EXPECT_FALSE(iniFile.SectionExists("ПОРТ"));
    EXPECT_FALSE(iniFile.ValueExists("Порт", "КЛЮЧ"));
}

TEST(MemIniGrammarTest, SectionsAndKeysKeepTheirOrder)
{
    TMemIniFile iniFile;
    iniFile.SetText("[C]\nz=1\ny=2\n[A]\n[B]\nx=3\n");
    iniFile.WriteString("C", "a", "4");
    iniFile.WriteString("0", "k", "5");

    std::vector<std::string> sections{"kept"};
    // ReadSections appends to the vector rather than clearing it. It lists sections in order of
    // first appearance, and a newly written section comes last.
    iniFile.ReadSections(sections);
    EXPECT_EQ(sections, (std::vector<std::string>{"kept", "C", "A", "B", "0"}));
    std::vector<std::string> keys;
    // Looking up "c" finds section C; keys come back in file order, with appended keys last.
    iniFile.ReadSection("c", keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "y", "a"}));
    std::vector<std::string> values;
    iniFile.ReadSectionValues("C", values);
    EXPECT_EQ(values, (std::vector<std::string>{"z=1", "y=2", "a=4"}));

    // A section without keys exists: its header is in the file.
    EXPECT_TRUE(iniFile.SectionExists("A"));
    // Erasing drops the header and the section's lines, with the same case folding as lookups, and
    // leaves the neighbouring sections intact.
    iniFile.EraseSection("a");
    EXPECT_FALSE(iniFile.SectionExists("A"));
    EXPECT_EQ(iniFile.ReadString("B", "x", ""), "3");
    EXPECT_EQ(iniFile.GetText(), "[C]\nz=1\ny=2\na=4\n\n[B]\nx=3\n\n[0]\nk=5\n");
}

TEST(MemIniGrammarTest, NewKeyGoesBeforeTheTrailingComments)
{
    TMemIniFile iniFile;
    iniFile.SetText("[1]\nInterface=usb\n; [2] switched off\n;Interface=udp\n");
    iniFile.WriteString("1", "TechNumber", "12345678");
    // The new key lands after the section's last key, so trailing comments stay below it, even one
    // that looks like a commented-out key.
    EXPECT_EQ(iniFile.GetText(), "[1]\nInterface=usb\nTechNumber=12345678\n; [2] switched off\n;Interface=udp\n");
}

TEST(MemIniGrammarTest, DeleteKeyAlsoDropsIgnoredRepeatsSoNoneComesBack)
{
    TMemIniFile iniFile;
    iniFile.SetText("[A]\nk=1\nx=2\nK=3\n");
    // DeleteKey removes both the active k=1 and the ignored K=3 repeat, so no repeat resurfaces as
    // the value.
    iniFile.DeleteKey("A", "k");
    EXPECT_FALSE(iniFile.ValueExists("A", "k"));
    EXPECT_EQ(iniFile.GetText(), "[A]\nx=2\n");
    // The rewritten key is then the only k, and it reads back as 4 under either spelling.
    iniFile.WriteString("A", "k", "4");
    EXPECT_EQ(iniFile.ReadString("A", "x", ""), "2");
    EXPECT_EQ(iniFile.ReadString("A", "K", ""), "4");
}

struct TRefusedWrite {
    const char* Name;
    std::string Section;
    std::string Key;
    std::string Value;
};

// WriteString refuses the following: any CR, LF or NUL in the section, key or value; an empty key;
// a key containing '=' or starting with '[' or ';'; blanks or tabs at either end of a key; and
// blanks at either end of a section name. A line break in a value would otherwise begin a new
// header or key line in the file.
const TRefusedWrite CRefusedWrites[] = {
    {"CR in value", "A", "k", "1\r[Evil]"},
    {"LF in value", "A", "k", "1\n[Evil]\nk=2"},
    {"NUL in value", "A", "k", std::string("1\0x", 3)},
    {"LF in key", "A", "k\nx", "1"},
    {"NUL in key", "A", std::string("k\0", 2), "1"},
    {"CR in section", "A\r", "k", "1"},
    {"LF in section", "A]\n[B", "k", "1"},
    {"NUL in section", std::string("\0", 1), "k", "1"},
    {"empty key", "A", "", "1"},
    {"equals in key", "A", "k=x", "1"},
    {"key starts with [", "A", "[k]", "1"},
    {"key starts with ;", "A", ";k", "1"},
    {"blank before key", "A", " k", "1"},
    {"tab after key", "A", "k\t", "1"},
    {"blank before section", " A", "k", "1"},
    {"blank after section", "A ", "k", "1"},
};

TEST_F(IniFileTest, HostileTextIsRefusedAndLeavesTheFileByteIdentical)
{
    const std::string path = PathOf("port.ini");
    {
        TMemIniFile iniFile(path);
        iniFile.WriteString("A", "k", "0");
        iniFile.UpdateFile();
    }
    const std::string before = ReadBytes(path);

    TMemIniFile iniFile(path);
    for (const auto& c : CRefusedWrites) {
        SCOPED_TRACE(c.Name);
        // Each refused write throws Exception without touching the loaded text, so the UpdateFile
        // that follows writes exactly the bytes saved first.
        EXPECT_THROW(iniFile.WriteString(c.Section, c.Key, c.Value), Exception);
    }
    iniFile.UpdateFile();
    EXPECT_EQ(ReadBytes(path), before);
}

TEST_F(IniFileTest, MissingFileStartsEmptyAndIsNotCreated)
{
    // A missing file loads as empty text and keeps its name for a later UpdateFile; nothing is
    // created on disk by loading.
    const TMemIniFile iniFile(PathOf("missing.ini"));
    EXPECT_EQ(iniFile.GetText(), "");
    EXPECT_EQ(iniFile.FileName(), PathOf("missing.ini"));
    EXPECT_TRUE(DirectoryNames().empty());
}

TEST_F(IniFileTest, SomethingOtherThanAFileRaisesWhenLoaded)
{
    const std::string fifo = PathOf("fifo.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A directory and a FIFO at the path both make the constructor throw instead of loading.
    for (const auto& path : {Directory, fifo})
        EXPECT_THROW(TMemIniFile{path}, Exception) << path;
}

TEST_F(IniFileTest, UpdateFileKeepsTheModeOfTheOldFileAndLeavesNoTemporaryFile)
{
    const std::string path = PathOf("kept.ini");
    // The file starts with CRLF endings and blanks around '='. After UpdateFile it holds the
    // canonical LF form, keeps mode 0640, and no temporary file is left in the directory.
    WriteBytes(path, "[A]\r\nk = 1\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    TMemIniFile iniFile(path);
    iniFile.WriteString("A", "k", "2");
    iniFile.UpdateFile();

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadBytes(path), "[A]\nk=2\n");
    EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"kept.ini"});
}

TEST_F(IniFileTest, NewFileGetsAPlainCreatesModeNotThePrivateTemporaryMode)
{
    // Under umask 027 a new file comes out 0640, and SetNewFileMode(0664) masked by 027 also gives
    // 0640. An object with no writes still creates an empty file. The umask is restored before any
    // ASSERT can return early, so later tests see the old mask.
    const mode_t oldMask = ::umask(027);
    TMemIniFile iniFile(PathOf("new.ini"));
    iniFile.WriteString("A", "k", "1");
    iniFile.UpdateFile();
    TMemIniFile chosen(PathOf("chosen.ini"));
    chosen.SetNewFileMode(0664);
    chosen.UpdateFile();
    ::umask(oldMask);

    struct stat st {};
    ASSERT_EQ(::stat(PathOf("new.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat(PathOf("chosen.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u & 0664u);
    EXPECT_EQ(ReadBytes(PathOf("chosen.ini")), "");
}

TEST_F(IniFileTest, UpdateFileWritesThroughASymlink)
{
    std::filesystem::create_directory(PathOf("real"));
    const std::string target = PathOf("real/target.ini");
    WriteBytes(target, "[A]\nk=1\n");
    const std::string link = PathOf("link.ini");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    TMemIniFile iniFile(link);
    iniFile.WriteString("A", "k", "2");
    // The write replaces the target's contents and leaves the link itself in place, with nothing
    // new beside it.
    iniFile.UpdateFile();

    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadBytes(target), "[A]\nk=2\n");
    EXPECT_EQ(DirectoryNames(), (std::vector<std::string>{"link.ini", "real"}));
}

TEST_F(IniFileTest, SomethingOtherThanAFileAtThePathIsRefused)
{
    TMemIniFile iniFile(PathOf("dir.ini"));
    iniFile.WriteString("A", "k", "1");
    // The directory appears only after construction, so the refusal comes from UpdateFile; the
    // directory survives and no temporary file is left.
    std::filesystem::create_directory(PathOf("dir.ini"));
    EXPECT_THROW(iniFile.UpdateFile(), Exception);
    EXPECT_TRUE(std::filesystem::is_directory(PathOf("dir.ini")));
    EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"dir.ini"});
}

// The file size limit cuts the write part-way, as a full disk would.
TEST_F(IniFileTest, WriteFailingPartWayLeavesTheOldFileAndNoTemporaryFile)
{
    const std::string path = PathOf("limited.ini");
    // The old file is 3009 bytes, already past the 1024-byte limit, so it stays intact only if
    // UpdateFile never truncates or rewrites it in place.
    const std::string old = "[Old]\nk=" + std::string(3000, 'o') + "\n";
    WriteBytes(path, old);

    // The limit is set in a forked child so the test process itself keeps no file size limit.
    // Ignoring SIGXFSZ makes an over-limit write fail as a call instead of killing the child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Exit code 0 means UpdateFile threw Exception and 1 means it returned normally after the
        // cut write. _exit skips atexit handlers and the buffered output copied by fork.
        int status = 2;
        try {
            TMemIniFile iniFile(path);
            iniFile.WriteString("New", "k", std::string(8192, 'n'));
            iniFile.UpdateFile();
            status = 1;
        } catch (const Exception&) {
            status = 0;
        }
        ::_exit(status);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut write was not reported";
    // Unchanged old bytes, plus a directory holding only the original name, show that the failure
    // left no partial or temporary file.
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"limited.ini"});
}

struct TIntegerCase {
    const char* Text;
    bool Converts;
    int64_t Value;
};

TEST(IniIntegerSyntaxTest, Int32)
{
    // '$', '0x', '0X' and a bare 'x' or 'X' mark hexadecimal. Leading blanks and one sign are
    // accepted, but a tab, a trailing blank or any other stray character fails. Hex text may use
    // all 32 bits, so $FFFFFFFF gives -1, while decimal must fit the signed range, so 2147483648
    // fails.
    const TIntegerCase cases[] = {
        {"16", true, 16}, {"$0010", true, 16}, {"0x10", true, 16}, {"0X1f", true, 31}, {"x10", true, 16},
        {"X10", true, 16}, {"   5", true, 5}, {"+7", true, 7}, {"-7", true, -7}, {"-$10", true, -16},
        {"$FFFFFFFF", true, -1}, {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483648LL},
        {"0", true, 0}, {"007", true, 7},
        {"2147483648", false, 0}, {"-2147483649", false, 0}, {"$100000000", false, 0}, {"", false, 0},
        {"$", false, 0}, {"0x", false, 0}, {"-", false, 0}, {"5 ", false, 0}, {"\t5", false, 0},
        {"1a", false, 0}, {"$G", false, 0}, {"1.0", false, 0}, {"--1", false, 0}, {"- 1", false, 0},
    };
    for (const auto& c : cases) {
        // The 12345 sentinel shows that a failed conversion leaves the output untouched.
        int32_t value = 12345;
        EXPECT_EQ(TCustomIniFile::TryStrToInt(c.Text, value), c.Converts) << '"' << c.Text << '"';
        EXPECT_EQ(value, c.Converts ? c.Value : 12345) << '"' << c.Text << '"';
    }
}

TEST(IniIntegerSyntaxTest, Int64)
{
    // At 64 bits, $FFFFFFFF is 4294967295 and $FFFFFFFFFFFFFFFF is -1.
    const TIntegerCase cases[] = {
        {"9223372036854775807", true, INT64_MAX}, {"-9223372036854775808", true, INT64_MIN},
        {"$FFFFFFFFFFFFFFFF", true, -1}, {"$FFFFFFFF", true, 0xFFFFFFFFLL}, {"0x7fffffffffffffff", true, INT64_MAX},
        {"9223372036854775808", false, 0}, {"$10000000000000000", false, 0}, {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        int64_t value = 12345;
        EXPECT_EQ(TCustomIniFile::TryStrToInt64(c.Text, value), c.Converts) << c.Text;
        EXPECT_EQ(value, c.Converts ? c.Value : 12345) << c.Text;
    }
}

TEST(IniTypedReadTest, IntegersAndBooleansGoThroughTheSharedSyntax)
{
    TMemIniFile iniFile;
    iniFile.SetText("[A]\nhex=$0010\nbig=2147483648\none=1\nfive=5\nminus=-1\nzero=0\nyes=yes\n");
    EXPECT_EQ(iniFile.ReadInteger("A", "hex", 0), 16);
    // A value outside the int32 range makes ReadInteger return the default, while ReadInt64 reads
    // the same text.
    EXPECT_EQ(iniFile.ReadInteger("A", "big", 9), 9);
    EXPECT_EQ(iniFile.ReadInteger("A", "missing", 9), 9);
    EXPECT_EQ(iniFile.ReadInt64("A", "big", 9), 2147483648LL);
    // ReadBool treats any integer other than 0 as true; non-integer text such as "yes" returns the
    // default either way.
    EXPECT_TRUE(iniFile.ReadBool("A", "one", false));
    EXPECT_TRUE(iniFile.ReadBool("A", "five", false));
    EXPECT_TRUE(iniFile.ReadBool("A", "minus", false));
    EXPECT_FALSE(iniFile.ReadBool("A", "zero", true));
    EXPECT_TRUE(iniFile.ReadBool("A", "yes", true));
    EXPECT_FALSE(iniFile.ReadBool("A", "yes", false));

    iniFile.WriteInteger("B", "i", -42);
    iniFile.WriteInt64("B", "l", INT64_MIN);
    iniFile.WriteBool("B", "b", true);
    EXPECT_EQ(iniFile.ReadString("B", "i", ""), "-42");
    EXPECT_EQ(iniFile.ReadInt64("B", "l", 0), INT64_MIN);
    // WriteBool writes true as "1".
    EXPECT_EQ(iniFile.ReadString("B", "b", ""), "1");
}

// Runs the body under the C locale and, when one is installed, under a locale whose decimal
// separator is a comma; restores the C locale afterwards.
class IniFloatTest : public ::testing::Test {
protected:
    // Resetting LC_NUMERIC after each test keeps a comma locale from leaking into later tests.
    void TearDown() override { std::setlocale(LC_NUMERIC, "C"); }

    // Tries the names in order and keeps the first locale that exists and uses ',' as its decimal
    // point. If none qualifies, it restores the C locale and returns false so the caller can skip.
    static bool SetCommaLocale()
    {
        for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "uk_UA.UTF-8"})
            if (std::setlocale(LC_NUMERIC, name) != nullptr && std::string(std::localeconv()->decimal_point) == ",")
                return true;
        std::setlocale(LC_NUMERIC, "C");
        return false;
    }
};

struct TFloatCase {
    const char* Text;
    double Value;  // -99 stands for the default
};

constexpr double CDefaultFloat = -99;

// TMemIniFile's ReadFloat takes '.' or ',' as the separator, with an optional exponent. It refuses
// thousands grouping, a second separator, inf, nan, hexadecimal floats, overflow, a leading '+',
// trailing text and the empty string.
const TFloatCase CMemIniFloats[] = {
    {"2.75", 2.75}, {"2,75", 2.75}, {"-0,5", -0.5}, {"1e3", 1000}, {"1,5E-1", 0.15}, {"7", 7},
    {"abc", CDefaultFloat}, {"1.2.3", CDefaultFloat}, {"1,234.5", CDefaultFloat}, {"", CDefaultFloat},
    {"inf", CDefaultFloat}, {"nan", CDefaultFloat}, {"0x1p3", CDefaultFloat}, {"1e999", CDefaultFloat},
    {"+1.5", CDefaultFloat}, {"1.5x", CDefaultFloat},
};

void ExpectMemIniFloats()
{
    TMemIniFile iniFile;
    for (const auto& c : CMemIniFloats) {
        // One key is overwritten for every case, so each read sees only that case's text.
        iniFile.WriteString("F", "x", c.Text);
        EXPECT_EQ(iniFile.ReadFloat("F", "x", CDefaultFloat), c.Value) << '"' << c.Text << '"';
    }
    EXPECT_EQ(iniFile.ReadFloat("F", "missing", CDefaultFloat), CDefaultFloat);
    // Written with a point under every locale, so the file reads the same everywhere.
    iniFile.WriteFloat("F", "w", 0.1);
    EXPECT_EQ(iniFile.ReadString("F", "w", ""), "0.1");
}

TEST_F(IniFloatTest, MemIniFileTakesCommaAndPointUnderThePointLocale)
{
    std::setlocale(LC_NUMERIC, "C");
    ExpectMemIniFloats();
}

TEST_F(IniFloatTest, MemIniFileTakesCommaAndPointUnderACommaLocale)
{
    if (!SetCommaLocale())
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    ExpectMemIniFloats();
}

// The base reader takes the locale's separator only, as the scheme reader will; what its
// writer writes reads back.
TEST_F(IniFloatTest, BaseReaderFollowsTheLocale)
{
    TMemIniFile iniFile;
    iniFile.SetText("[F]\npoint=2.75\ncomma=2,75\n");
    const TCustomIniFile& base = iniFile;
    // The qualified name suppresses virtual dispatch, so the TCustomIniFile implementation runs
    // instead of the TMemIniFile override.
    EXPECT_EQ(base.TCustomIniFile::ReadFloat("F", "point", CDefaultFloat), 2.75);
    EXPECT_EQ(base.TCustomIniFile::ReadFloat("F", "comma", CDefaultFloat), CDefaultFloat);
    iniFile.TCustomIniFile::WriteFloat("F", "w", 0.1);
    EXPECT_EQ(iniFile.ReadString("F", "w", ""), "0.1");

    if (!SetCommaLocale())
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    // Under a comma locale the base reader flips: only the comma text converts, WriteFloat writes
    // "0,1", and that text reads back as 0.1.
    EXPECT_EQ(base.TCustomIniFile::ReadFloat("F", "point", CDefaultFloat), CDefaultFloat);
    EXPECT_EQ(base.TCustomIniFile::ReadFloat("F", "comma", CDefaultFloat), 2.75);
    iniFile.TCustomIniFile::WriteFloat("F", "w", 0.1);
    EXPECT_EQ(iniFile.ReadString("F", "w", ""), "0,1");
    EXPECT_EQ(base.TCustomIniFile::ReadFloat("F", "w", CDefaultFloat), 0.1);
}

}  // namespace
