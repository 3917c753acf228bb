// The report log: blocks are appended in order; a failed append raises and changes nothing,
// or says what it may have left.
#include "ReportFileUnit.h"

#include "ExceptionUnit.h"
#include "IniFileEditLockUnit.h"
#include "TemporaryFolder.h"
#include "TextFileUnit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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

// Every ftruncate of this process fails with EIO from now on, as a file system may refuse it.
// Only for a child of the test: the filter cannot be taken back.
bool RefuseTruncation()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ftruncate, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program {static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// What aAction raises in a child process whose files may not grow past aSizeLimit bytes (a
// write stops there, as on a full disk), and which cannot cut files back when aRefuseCutBack.
std::string FailureTextOfALimitedWriter(const std::function<void()>& aAction, rlim_t aSizeLimit, bool aRefuseCutBack)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return "(no pipe)";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit {aSizeLimit, aSizeLimit};
        std::string text = "(the child could not be limited)";
        if (::setrlimit(RLIMIT_FSIZE, &limit) == 0 && (!aRefuseCutBack || RefuseTruncation()))
            text = FailureText(aAction);
        // A pipe is not a file: the size limit does not cut this.
        const bool sent = ::write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[512];
    for (ssize_t count; (count = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (count > 0)
            text.append(buffer, static_cast<size_t>(count));
        else if (errno != EINTR)
            break;
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

// A write the file system stops part-way: the block is cut off again and the text says the
// file was left as it was; when the cut is refused too, the text says a partial block may be
// there. A file the append made is removed again unless part of the block is in it.
TEST_F(ReportFileTest, AFailedWriteSaysWhatItLeft)
{
    const std::string left = "Не удалось записать файл отчёта \"" + FPath + "\" (errno " + std::to_string(EFBIG) +
                             "); файл оставлен прежним";
    const std::string partial = "Не удалось записать файл отчёта \"" + FPath + "\" (errno " +
                                std::to_string(EFBIG) + "); файл мог остаться с неполной записью";
    const struct {
        const char* Name;
        std::optional<std::string> Old;  // nothing: no file
        rlim_t SizeLimit;
        bool RefuseCutBack;
        const std::string& Text;
        std::optional<std::string> Left;  // nothing: no file
    } cases[] = {
        {"cut back", "old\n", 6, false, left, "old\n"},
        {"cut back refused", "old\n", 6, true, partial, "old\n\n["},
        {"nothing written, cut back refused", "old\n", 4, true, left, "old\n"},
        {"new file, cut back", std::nullopt, 2, false, left, std::nullopt},
        {"new file, cut back refused", std::nullopt, 2, true, partial, "[a"},
        {"new file, nothing written, cut back refused", std::nullopt, 0, true, left, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(FPath);
        if (c.Old)
            std::ofstream(FPath) << *c.Old;
        const std::string text = FailureTextOfALimitedWriter(
            [&] { ReportFileUnit::AppendReportBlock(FPath, {"[a]", "x"}); }, c.SizeLimit, c.RefuseCutBack);
        EXPECT_EQ(text, c.Text);
        EXPECT_EQ(std::filesystem::exists(FPath), c.Left.has_value());
        if (c.Left) {
            EXPECT_EQ(Content(), *c.Left);
        }
    }
}

}  // namespace
