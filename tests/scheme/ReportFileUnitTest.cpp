// The report log: blocks are appended in order; a failed append raises and changes nothing.
#include "ReportFileUnit.h"

#include "ExceptionUnit.h"
#include "IniFileEditLockUnit.h"
#include "TemporaryFolder.h"
#include "TextFileUnit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

namespace {

class ReportFileTest : public ::testing::Test {
protected:
    void SetUp() override { FPath = FFolder.File("12345678.RD6L.log"); }

    std::string Content() const
    {
        std::string content;
        EXPECT_TRUE(ReadWholeFile(FPath, content));
        return content;
    }

    std::set<std::string> FolderEntries() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(FFolder.Path()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // True when aAction raises Exception while the folder cannot be written: as another user
    // when this runs as root (root writes anywhere), else with the folder made read-only.
    bool RaisesInAReadOnlyFolder(const std::function<void()>& aAction)
    {
        const auto raises = [&] {
            try {
                aAction();
            } catch (const Exception&) {
                return true;
            }
            return false;
        };
        ::chmod(FFolder.Path().c_str(), 0555);
        if (::geteuid() != 0)
            return raises();
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                _exit(3);
            _exit(raises() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    TTemporaryFolder FFolder;
    std::string FPath;
};

TEST_F(ReportFileTest, BlocksAreAppendedInOrder)
{
    ReportFileUnit::AppendReportLines(FPath, {"a @ R:0x10 (2) = 01 00 {1} -> OK", "b @ R:0x12 (1) -> ошибка!"});
    ReportFileUnit::AppendReportLines(FPath, {});
    ReportFileUnit::AppendReportLines(FPath, {"c"});
    EXPECT_EQ(Content(), "a @ R:0x10 (2) = 01 00 {1} -> OK\nb @ R:0x12 (1) -> ошибка!\nc\n");
    EXPECT_EQ(FolderEntries(), (std::set<std::string>{"12345678.RD6L.log", "12345678.RD6L.log.lock"}));
}

TEST_F(ReportFileTest, AnOldLastLineWithoutLineEndIsEndedFirst)
{
    std::ofstream(FPath) << "old";
    ReportFileUnit::AppendReportLines(FPath, {"new"});
    EXPECT_EQ(Content(), "old\nnew\n");
}

TEST_F(ReportFileTest, ABlockFollowsAnEmptyLineUnlessTheFileIsNewOrEmpty)
{
    const struct {
        const char* name;
        const char* old;  // nullptr: no file
        const char* expected;
    } cases[] = {
        {"new file", nullptr, "[a]\nx\n"},
        {"empty file", "", "[a]\nx\n"},
        {"a block before", "[0]\ny\n", "[0]\ny\n\n[a]\nx\n"},
        {"a last line without line end", "[0]", "[0]\n\n[a]\nx\n"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(FPath);
        if (c.old != nullptr)
            std::ofstream(FPath) << c.old;
        ReportFileUnit::AppendReportBlock(FPath, {"[a]", "x"});
        EXPECT_EQ(Content(), c.expected) << c.name;
    }
}

TEST_F(ReportFileTest, AFailedAppendRaisesAndLeavesTheOldFileAndNoTemporary)
{
    // Without and with the lock file already there: the lock fails, or the append does (the
    // file is appended to in place, so it must be read-only too).
    for (const bool lockFileExists : {false, true}) {
        std::ofstream(FPath, std::ios::trunc) << "old\n";
        ::chmod(FPath.c_str(), 0444);
        const std::string lockFile = TIniFileEditLock::LockFileName(FPath);
        std::filesystem::remove(lockFile);
        if (lockFileExists) {
            std::ofstream(lockFile).flush();
            ::chmod(lockFile.c_str(), 0666);
        }
        const std::set<std::string> before = FolderEntries();
        EXPECT_TRUE(RaisesInAReadOnlyFolder([&] { ReportFileUnit::AppendReportLines(FPath, {"new"}); }))
            << lockFileExists;
        ::chmod(FFolder.Path().c_str(), 0700);
        EXPECT_EQ(Content(), "old\n") << lockFileExists;
        EXPECT_EQ(FolderEntries(), before) << lockFileExists;
    }
}

TEST_F(ReportFileTest, AFolderAtThePathIsRefused)
{
    std::filesystem::create_directories(FPath);
    EXPECT_THROW(ReportFileUnit::AppendReportLines(FPath, {"x"}), Exception);
    EXPECT_TRUE(std::filesystem::is_directory(FPath));
}

// The text the user reads when an append raises.
std::string FailureText(const std::function<void()>& aAction)
{
    try {
        aAction();
    } catch (const Exception& failure) {
        return failure.what();
    }
    return "(nothing raised)";
}

TEST_F(ReportFileTest, ASymlinkAtThePathIsRefusedAndItsTargetKept)
{
    const std::string target = FFolder.File("elsewhere.log");
    std::ofstream(target) << "old\n";
    std::filesystem::create_symlink(target, FPath);
    const std::string text = FailureText([&] { ReportFileUnit::AppendReportBlock(FPath, {"[a]", "x"}); });
    EXPECT_NE(text.find("символической ссылкой"), std::string::npos) << text;
    EXPECT_EQ(Content(), "old\n");
    EXPECT_TRUE(std::filesystem::is_symlink(FPath));
    EXPECT_EQ(FolderEntries(), (std::set<std::string>{"12345678.RD6L.log", "elsewhere.log"}));
}

TEST_F(ReportFileTest, ABlockIsAppendedInPlaceAndTheOldBytesStay)
{
    // A byte-order mark and CR LF line ends of another writer stay as they are.
    const std::string old = "\xEF\xBB\xBF[0]\r\ny";
    std::ofstream(FPath, std::ios::binary) << old;
    std::filesystem::create_hard_link(FPath, FFolder.File("same-file"));
    struct stat before {};
    ASSERT_EQ(::stat(FPath.c_str(), &before), 0);
    ReportFileUnit::AppendReportBlock(FPath, {"[a]", "x"});
    struct stat after {};
    ASSERT_EQ(::stat(FPath.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Content(), old + "\n\n[a]\nx\n");
}

TEST_F(ReportFileTest, ALockHeldElsewhereIsToldInRussian)
{
    const std::string lockFile = TIniFileEditLock::LockFileName(FPath);
    const int holder = ::open(lockFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // A separate open file description: this process's own append waits as another's would.
    const std::string text = FailureText([&] { ReportFileUnit::AppendReportLines(FPath, {"x"}); });
    ::close(holder);
    EXPECT_EQ(text, "Файл отчёта \"" + FPath + "\" изменяет другая программа; отчёт не записан");
    EXPECT_FALSE(std::filesystem::exists(FPath));
}

}  // namespace
