/*
 * Tests TCustomIniClassHelper: typed reads and writes on an in-memory TMemIniFile (GUID, a single
 * character through code page 1251, unsigned 64-bit), lookups across lists of sections and keys,
 * loading from bytes by their BOM, and edits made directly on file paths. The file tests use a
 * fresh mkdtemp directory per test, removed whole in TearDown. Temporary files are checked for
 * their place under TMPDIR, their name, mode 0600 and close-on-exec. The last test forks two
 * writers that add keys through the locked read-modify-write while this process keeps rereading
 * the file, checking that each read is a whole file and that no write is lost.
 */
#include "ExceptionUnit.h"
#include "IniFileEditLockUnit.h"
#include "IniFilesClassHelperUnit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using TStrings = std::vector<std::string>;

// CSampleGUID is what the valid texts below spell; CDefaultGUID differs from it, so a rejected
// text shows up as the default being returned.
const TGUID CSampleGUID{0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
const TGUID CDefaultGUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

TEST(IniClassHelperTest, GUIDTextForms)
{
    struct TCase {
        const char* Text;
        bool Valid;
    };
    // Braces are required, hex digits may be either case, and group lengths and dash places must
    // match exactly; a trailing blank or a sign is refused.
    const TCase cases[] = {
        {"{0123ABCD-4567-89EF-FEDC-BA9876543210}", true},
        {"{0123abcd-4567-89ef-fedc-ba9876543210}", true},
        {"{0123ABCD-4567-89EF-FEDC-BA987654321G}", false},
        {"0123ABCD-4567-89EF-FEDC-BA9876543210", false},
        {"{0123ABCD-4567-89EF-FEDC-BA987654321}", false},
        {"{0123ABCD-4567-89EF-FEDCBA9876543210-}", false},
        {"{0123ABCD-4567-89EF-FEDC-BA9876543210} ", false},
        {"{+123ABCD-4567-89EF-FEDC-BA9876543210}", false},
        {"", false},
    };
    TMemIniFile iniFile;
    for (const auto& c : cases) {
        // Each case overwrites the same key, so every read sees only that case's text.
        iniFile.WriteString("G", "id", c.Text);
        EXPECT_EQ(TCustomIniClassHelper::ReadGUID(iniFile, "G", "id", CDefaultGUID), c.Valid ? CSampleGUID : CDefaultGUID)
            << c.Text;
    }
    EXPECT_EQ(TCustomIniClassHelper::ReadGUID(iniFile, "G", "missing", CDefaultGUID), CDefaultGUID);

    TCustomIniClassHelper::WriteGUID(iniFile, "G", "id", CSampleGUID);
    EXPECT_EQ(iniFile.ReadString("G", "id", ""), "{0123ABCD-4567-89EF-FEDC-BA9876543210}");
    EXPECT_EQ(TCustomIniClassHelper::ReadGUID(iniFile, "G", "id", CDefaultGUID), CSampleGUID);
}

TEST(IniClassHelperTest, AnsiCharGoesThroughCodePage1251)
{
    TMemIniFile iniFile;
    iniFile.SetText("[C]\nya=Я\nword=ab\nempty=\nchinese=漢\n");
    // The UTF-8 "Я" comes back as byte 0xDF, its code page 1251 value; a longer value gives its
    // first character, an empty or missing value the default, and a character outside the code
    // page '?'.
    EXPECT_EQ(TCustomIniClassHelper::ReadAnsiChar(iniFile, "C", "ya", '-'), '\xDF');
    EXPECT_EQ(TCustomIniClassHelper::ReadAnsiChar(iniFile, "C", "word", '-'), 'a');
    EXPECT_EQ(TCustomIniClassHelper::ReadAnsiChar(iniFile, "C", "empty", '-'), '-');
    EXPECT_EQ(TCustomIniClassHelper::ReadAnsiChar(iniFile, "C", "missing", '-'), '-');
    EXPECT_EQ(TCustomIniClassHelper::ReadAnsiChar(iniFile, "C", "chinese", '-'), '?');

    // Writing goes the other way: byte 0xB9 is stored as the UTF-8 "№".
    TCustomIniClassHelper::WriteAnsiChar(iniFile, "C", "w", '\xB9');
    EXPECT_EQ(iniFile.ReadString("C", "w", ""), "№");
    // A newline or NUL is refused with Exception, and the previous value stays.
    EXPECT_THROW(TCustomIniClassHelper::WriteAnsiChar(iniFile, "C", "w", '\n'), Exception);
    EXPECT_THROW(TCustomIniClassHelper::WriteAnsiChar(iniFile, "C", "w", '\0'), Exception);
    EXPECT_EQ(iniFile.ReadString("C", "w", ""), "№");
}

TEST(IniClassHelperTest, UInt64TakesDecimalDigitsOnly)
{
    struct TCase {
        const char* Text;
        uint64_t Value;
    };
    constexpr uint64_t CDefault = 77;
    // Only plain decimal digits up to UINT64_MAX are read; one past it overflows, and a sign, a
    // '$' prefix, letters, an inner blank or an empty value give the default; leading zeros are
    // allowed.
    const TCase cases[] = {
        {"18446744073709551615", UINT64_MAX}, {"0", 0}, {"0012", 12},
        {"18446744073709551616", CDefault}, {"-1", CDefault}, {"+1", CDefault}, {"$10", CDefault},
        {"12a", CDefault}, {"1 2", CDefault}, {"", CDefault},
    };
    TMemIniFile iniFile;
    for (const auto& c : cases) {
        iniFile.WriteString("U", "n", c.Text);
        EXPECT_EQ(TCustomIniClassHelper::ReadUInt64(iniFile, "U", "n", CDefault), c.Value) << '"' << c.Text << '"';
    }
    EXPECT_EQ(TCustomIniClassHelper::ReadUInt64(iniFile, "U", "missing", UINT64_MAX), UINT64_MAX);
    TCustomIniClassHelper::WriteUInt64(iniFile, "U", "n", UINT64_MAX);
    EXPECT_EQ(iniFile.ReadString("U", "n", ""), "18446744073709551615");
}

TEST(IniClassHelperTest, FirstPresentKeyTakesSectionsAsTheOuterLoop)
{
    TMemIniFile iniFile;
    iniFile.SetText("[A]\ny=from A\n[B]\nx=from B\n[E]\ne=\n");
    struct TCase {
        const char* Name;
        TStrings Sections;
        TStrings Idents;
        std::string Default;
        std::string Value;
        bool Exists;
    };
    // Sections form the outer loop: in the first case A has no x but has y, so "from A" is found
    // before B's x is tried. An empty value still counts as present.
    const TCase cases[] = {
        {"earlier section wins over earlier key", {"A", "B"}, {"x", "y"}, "d", "from A", true},
        {"missing section skipped", {"none", "B"}, {"x"}, "d", "from B", true},
        {"no listed section exists", {"none", "other"}, {"x", "y"}, "d", "d", false},
        {"no listed section exists, empty default", {"none"}, {"x"}, "", "", false},
        {"no listed key", {"A", "B"}, {"z"}, "d", "d", false},
        {"empty value counts as present", {"E", "A"}, {"e", "y"}, "d", "", true},
        {"empty lists", {}, {}, "d", "d", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TCustomIniClassHelper::ReadString(iniFile, c.Sections, c.Idents, c.Default), c.Value) << c.Name;
        EXPECT_EQ(TCustomIniClassHelper::ValueExists(iniFile, c.Sections, c.Idents), c.Exists) << c.Name;
    }
    // The overloads take a single section or a single key with the same outer-section order: y is
    // not in B, so A's value is returned.
    EXPECT_EQ(TCustomIniClassHelper::ReadString(iniFile, TStrings{"B", "A"}, "y", "d"), "from A");
    EXPECT_EQ(TCustomIniClassHelper::ReadString(iniFile, "B", {"y", "x"}, "d"), "from B");
    EXPECT_TRUE(TCustomIniClassHelper::ValueExists(iniFile, "A", {"x", "y"}));
    EXPECT_FALSE(TCustomIniClassHelper::ValueExists(iniFile, "A", {"x"}));
}

TEST(IniClassHelperTest, ValuesExistsNeedsEveryKeyAndAtLeastOne)
{
    TMemIniFile iniFile;
    iniFile.SetText("[A]\nx=1\ny=2\n");
    // Key lookup ignores case, so "Y" finds y; an empty key list is false, not vacuously true.
    EXPECT_TRUE(TCustomIniClassHelper::ValuesExists(iniFile, "A", {"x", "Y"}));
    EXPECT_FALSE(TCustomIniClassHelper::ValuesExists(iniFile, "A", {"x", "z"}));
    EXPECT_FALSE(TCustomIniClassHelper::ValuesExists(iniFile, "A", {}));
    EXPECT_FALSE(TCustomIniClassHelper::ValuesExists(iniFile, "none", {"x"}));
}

TEST(IniClassHelperTest, LoadFromMemoryStreamHonoursTheBom)
{
    // FF FE marks UTF-16 little-endian; each 16-bit unit then spells "[A]\nk=" and 0x042F is "Я".
    const std::vector<uint8_t> bytes = {0xFF, 0xFE, '[', 0, 'A', 0, ']', 0, '\n', 0, 'k', 0, '=', 0, 0x2F, 0x04};
    const auto iniFile = TCustomIniClassHelper::LoadFromMemoryStream(bytes);
    EXPECT_EQ(iniFile->ReadString("A", "k", ""), "Я");
    EXPECT_EQ(iniFile->FileName(), "");
    // A file loaded from bytes has no file name, and UpdateFile on it does not throw.
    EXPECT_NO_THROW(iniFile->UpdateFile());
}

class IniClassHelperFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "rd6-inihelper-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Directory = pattern;
        File = Directory + "/rd6d.ini";
    }
    void TearDown() override { std::filesystem::remove_all(Directory); }

    static std::string ReadBytes(const std::string& aPath)
    {
        std::ifstream in(aPath, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    std::string Directory;
    std::string File;
};

TEST_F(IniClassHelperFileTest, MissingFileIsReadAsEmptyAndNotCreated)
{
    EXPECT_FALSE(TCustomIniClassHelper::CheckSectionExists(File, "A"));
    EXPECT_EQ(TCustomIniClassHelper::ReadInteger(File, "A", "k", 5), 5);
    EXPECT_TRUE(TCustomIniClassHelper::ReadSections(File).empty());
    // An empty directory shows that reading a missing file did not create it.
    EXPECT_TRUE(std::filesystem::is_empty(Directory));
}

TEST_F(IniClassHelperFileTest, FileOperations)
{
    // CRLF line ends and blanks around '=' are read; CheckSectionExists finds "A" through "a".
    std::ofstream(File) << "[B]\r\nk = 1\r\n[A]\r\n";
    EXPECT_EQ(TCustomIniClassHelper::ReadSections(File), (TStrings{"B", "A"}));
    EXPECT_TRUE(TCustomIniClassHelper::CheckSectionExists(File, "a"));
    EXPECT_EQ(TCustomIniClassHelper::ReadInteger(File, "B", "k", 5), 1);

    // Deleting an absent section still rewrites the file.
    TCustomIniClassHelper::DeleteSection(File, "none");
    // The rewrite uses LF line ends and no blanks around '=', and puts a blank line between
    // sections.
    EXPECT_EQ(ReadBytes(File), "[B]\nk=1\n\n[A]\n");

    TCustomIniClassHelper::WriteInteger(File, "A", "n", -3);
    TCustomIniClassHelper::DeleteSection(File, "B");
    EXPECT_EQ(ReadBytes(File), "[A]\nn=-3\n");
    // A section name that would inject a new section line is refused with Exception, and the file
    // bytes stay as they were.
    EXPECT_THROW(TCustomIniClassHelper::WriteInteger(File, "A\n[B]", "n", 1), Exception);
    EXPECT_EQ(ReadBytes(File), "[A]\nn=-3\n");
}

TEST_F(IniClassHelperFileTest, DeleteSectionCreatesAMissingFileEmpty)
{
    // Deleting a section from a missing file creates it, empty.
    TCustomIniClassHelper::DeleteSection(File, "A");
    ASSERT_TRUE(std::filesystem::exists(File));
    EXPECT_EQ(ReadBytes(File), "");
}

TEST_F(IniClassHelperFileTest, CreateTempFileMakesAPrivateEmptyIniFile)
{
    const char* oldTemporaryFolder = std::getenv("TMPDIR");
    const std::string saved = oldTemporaryFolder != nullptr ? oldTemporaryFolder : "";
    ::setenv("TMPDIR", Directory.c_str(), 1);
    const std::string first = TCustomIniClassHelper::CreateTempFile();
    const std::string second = TCustomIniClassHelper::CreateTempFile("exchange");
    if (oldTemporaryFolder != nullptr)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");

    EXPECT_NE(first, second);
    for (const auto& path : {first, second}) {
        EXPECT_EQ(path.rfind(Directory + "/", 0), 0u) << path;
        EXPECT_TRUE(path.ends_with(".ini")) << path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_size, 0);
    }
    // With a prefix given, the file name starts with it.
    EXPECT_EQ(std::filesystem::path(second).filename().string().rfind("exchange", 0), 0u);

    // Rewriting keeps the private mode.
    TMemIniFile iniFile(first);
    iniFile.WriteString("ExchangeInterface", "Interface", "usb");
    iniFile.UpdateFile();
    struct stat st {};
    ASSERT_EQ(::stat(first.c_str(), &st), 0);
    // Rewriting the file through TMemIniFile keeps the 0600 mode.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(IniClassHelperFileTest, CreateTempFileWithASuffixHandsOverTheOpenFile)
{
    const char* oldTemporaryFolder = std::getenv("TMPDIR");
    const std::string saved = oldTemporaryFolder != nullptr ? oldTemporaryFolder : "";
    ::setenv("TMPDIR", Directory.c_str(), 1);
    std::string path;
    // This overload returns the open descriptor and fills path with the created name, which ends
    // in the given suffix.
    const int file = TCustomIniClassHelper::CreateTempFile("picture", ".bmp", path);
    if (oldTemporaryFolder != nullptr)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");

    ASSERT_GE(file, 0);
    EXPECT_EQ(path.rfind(Directory + "/picture", 0), 0u) << path;
    EXPECT_TRUE(path.ends_with(".bmp")) << path;
    // The handed-over descriptor must carry close-on-exec.
    EXPECT_EQ(::fcntl(file, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ASSERT_EQ(::write(file, "BM", 2), 2);
    ::close(file);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadBytes(path), "BM");
}

// Two writer processes add keys through the locked read-modify-write while this process
// reads in a loop: every read is a whole file, and no write is lost.
TEST_F(IniClassHelperFileTest, ConcurrentWritersLoseNothingAndReadersSeeWholeFiles)
{
    constexpr int CKeysPerWriter = 40;
    std::ofstream(File) << "[Keys]\n";

    pid_t writers[2] = {};
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        // The child adds its keys and exits with 1 on Exception; _exit skips atexit handlers and
        // static destructors in the forked copy.
        if (writers[w] == 0) {
            int status = 0;
            try {
                for (int i = 0; i < CKeysPerWriter; ++i)
                    TCustomIniClassHelper::WriteInteger(File, "Keys", "w" + std::to_string(w) + "_" + std::to_string(i), i);
            } catch (const Exception&) {
                status = 1;
            }
            ::_exit(status);
        }
    }

    // Each writer adds its keys in order, so a whole file holds a prefix of each writer's keys.
    const auto checkSnapshot = [&](const TMemIniFile& aIniFile, bool aFinal) {
        EXPECT_TRUE(aIniFile.BadLines().empty());
        EXPECT_TRUE(aIniFile.SectionExists("Keys"));
        for (int w = 0; w < 2; ++w) {
            int present = 0;
            // Counts the unbroken run of this writer's keys from index 0.
            while (present < CKeysPerWriter &&
                   aIniFile.ValueExists("Keys", "w" + std::to_string(w) + "_" + std::to_string(present)))
                ++present;
            // No key may follow a gap: a later key without an earlier one would mean a lost write
            // or a torn read.
            for (int i = present; i < CKeysPerWriter; ++i)
                ASSERT_FALSE(aIniFile.ValueExists("Keys", "w" + std::to_string(w) + "_" + std::to_string(i)))
                    << "writer " << w << " key " << i << " without key " << present;
            if (aFinal) {
                EXPECT_EQ(present, CKeysPerWriter) << "writer " << w;
            }
        }
    };

    int running = 2;
    int reads = 0;
    int statuses[2] = {-1, -1};
    // The loop rereads until both writers are reaped, or a fatal failure inside checkSnapshot
    // stops it.
    while (running > 0 && !HasFatalFailure()) {
        const TMemIniFile snapshot(File);
        checkSnapshot(snapshot, false);
        ++reads;
        for (int w = 0; w < 2; ++w) {
            int status = 0;
            // WNOHANG reaps without blocking; -1 marks a writer not yet reaped.
            if (statuses[w] == -1 && ::waitpid(writers[w], &status, WNOHANG) == writers[w]) {
                statuses[w] = status;
                --running;
            }
        }
    }
    for (int w = 0; w < 2; ++w) {
        // After a stop on fatal failure, the remaining writers are waited for here.
        if (statuses[w] == -1)
            ::waitpid(writers[w], &statuses[w], 0);
        EXPECT_TRUE(WIFEXITED(statuses[w]) && WEXITSTATUS(statuses[w]) == 0) << "writer " << w;
    }
    // After both writers exit, every one of the 2 × 40 keys must be present.
    checkSnapshot(TMemIniFile(File), true);
    EXPECT_GT(reads, 0);
}

}  // namespace
