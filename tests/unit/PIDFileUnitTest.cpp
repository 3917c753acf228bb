/*
 * Tests the PID file rules. GetRD6DPID returns a PID only when the path is a regular file that
 * another open file description holds under an exclusive flock, and only when its text is a
 * decimal above 1 with nothing after it. Otherwise it returns -1. SendRD6DReloadSignal sends
 * SIGHUP only to such a PID. TPIDFile acquires, writes, clears and releases the file in that
 * order. Each test gets a fresh temporary directory, its service log lines collect in Log, and
 * HoldLock's descriptors stay in Held until they are closed.
 */
#include "ExceptionUnit.h"
#include "PIDFileUnit.h"
#include "ServiceLogUnit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class PIDFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX of pattern in place, so the created directory's
        // name is read back from pattern.
        std::string pattern = ::testing::TempDir() + "rd6-pid-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Directory = pattern;
        Path = Directory + "/rd6d.pid";
        // Each log line becomes "<priority> <text>", so a priority-2 refusal is stored as "2
        // Cannot acquire ...".
        SetServiceLogSink([this](int aPriority, const std::string& aText) {
            Log.push_back(std::to_string(aPriority) + " " + aText);
        });
    }
    void TearDown() override
    {
        // Reset first, because the sink captures this and must not outlive the fixture.
        SetServiceLogSink({});
        // Closing the held descriptors drops their flock locks before the directory is removed.
        for (int descriptor : Held)
            ::close(descriptor);
        std::filesystem::remove_all(Directory);
    }

    // Binary mode keeps bytes such as the "\n" of the line-end row exactly as given.
    void WriteText(const std::string& aText) { std::ofstream(Path, std::ios::binary) << aText; }
    std::string ReadText() const
    {
        std::ifstream in(Path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    // Locks the file through its own open file description, as another process would.
    void HoldLock()
    {
        const int descriptor = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        // LOCK_NB makes a lock that is already held elsewhere fail the assertion instead of
        // blocking the test.
        ASSERT_EQ(::flock(descriptor, LOCK_EX | LOCK_NB), 0);
        Held.push_back(descriptor);
    }
    ino_t Inode() const
    {
        struct stat status{};
        // lstat describes the path itself, not a link target; 0 stands for no file.
        return ::lstat(Path.c_str(), &status) == 0 ? status.st_ino : 0;
    }

    std::string Directory;
    std::string Path;
    std::vector<std::string> Log;
    std::vector<int> Held;
};

struct TPIDRuleRow {
    const char* Name;
    std::optional<std::string> Text;  // none: no file
    bool Locked;
    // The PID GetRD6DPID must return; -1 means no running service.
    pid_t Expected;
};

TEST_F(PIDFileTest, OnlyALockedDecimalPidCounts)
{
    // Only a locked file counts. Leading blanks are skipped, but these give -1: a trailing
    // newline, any sign, 0, 1, a letter, and any value past the int range (2147483648 is one above
    // the largest int).
    const std::vector<TPIDRuleRow> rows = {
        {"no file", std::nullopt, false, -1},
        {"unlocked", "1234", false, -1},
        {"locked", "1234", true, 1234},
        {"leading blank", " 1234", true, 1234},
        {"line end", "1234\n", true, -1},
        {"empty", "", true, -1},
        {"negative", "-1", true, -1},
        {"zero", "0", true, -1},
        {"init", "1", true, -1},
        {"plus sign", "+5", true, -1},
        {"letter", "12a", true, -1},
        {"overflow", "99999999999999999999", true, -1},
        {"past int", "2147483648", true, -1},
        {"blanks only", "   ", true, -1},
    };
    for (const TPIDRuleRow& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each row starts with no lock and no file, so state left by the previous row cannot
        // decide this one.
        for (int descriptor : Held)
            ::close(descriptor);
        Held.clear();
        std::filesystem::remove(Path);
        if (row.Text)
            WriteText(*row.Text);
        if (row.Locked)
            HoldLock();
        EXPECT_EQ(GetRD6DPID(Path), row.Expected);
    }
}

TEST_F(PIDFileTest, NonRegularFilesAreNotRunning)
{
    // A FIFO, then a directory, at the pid path: neither is a regular file, so both give -1.
    ASSERT_EQ(::mkfifo(Path.c_str(), 0600), 0);
    EXPECT_EQ(GetRD6DPID(Path), -1);  // and no hang on the FIFO
    std::filesystem::remove(Path);
    std::filesystem::create_directory(Path);
    EXPECT_EQ(GetRD6DPID(Path), -1);
}

// A child that only waits; it dies of whatever signal reaches it.
pid_t StartSentinel()
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGHUP, SIG_DFL);
        for (;;)
            ::pause();
    }
    return child;
}

// The signal that ended aChild; SIGKILL is sent to it after a bounded wait.
int EndOf(pid_t aChild)
{
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every 5 ms. After 5 s the child is killed and reaped with a blocking wait, so a child
    // that never got its signal ends in SIGKILL instead of hanging the test.
    while (::waitpid(aChild, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(aChild, SIGKILL);
            ::waitpid(aChild, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

TEST_F(PIDFileTest, ReloadSignalReachesTheServiceOnlyWhileItsLockIsHeld)
{
    // The file names a live child but no lock is held, so the call throws and sends nothing. The
    // child then dies only of the SIGKILL sent next.
    const pid_t unlocked = StartSentinel();
    ASSERT_GT(unlocked, 0);
    WriteText(std::to_string(unlocked));
    try {
        SendRD6DReloadSignal(Path);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "Cannot get rd6d PID");
    }
    ::kill(unlocked, SIGKILL);
    EXPECT_EQ(EndOf(unlocked), SIGKILL);

    const pid_t locked = StartSentinel();
    ASSERT_GT(locked, 0);
    WriteText(std::to_string(locked));
    // With the lock held elsewhere the PID counts, and the child ends of the SIGHUP the call
    // sends.
    HoldLock();
    EXPECT_NO_THROW(SendRD6DReloadSignal(Path));
    EXPECT_EQ(EndOf(locked), SIGHUP);
}

TEST_F(PIDFileTest, ServiceLocksWritesAndReleasesItsFile)
{
    TPIDFile service(Path);
    // AcquirePIDFile alone leaves an empty 0644 file that does not yet count as running.
    service.AcquirePIDFile();
    struct stat status{};
    ASSERT_EQ(::stat(Path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadText(), "");
    EXPECT_EQ(GetRD6DPID(Path), -1) << "not ready until the pid is written";
    service.WritePIDFile();
    EXPECT_EQ(ReadText(), std::to_string(::getpid()));
    EXPECT_EQ(GetRD6DPID(Path), ::getpid());
    // Clearing makes GetRD6DPID report -1 while the file is still held; releasing then removes it,
    // all without a log line.
    service.ClearPIDFile();
    EXPECT_EQ(GetRD6DPID(Path), -1);
    service.ReleasePIDFile();
    EXPECT_FALSE(std::filesystem::exists(Path));
    EXPECT_TRUE(Log.empty());
}

TEST_F(PIDFileTest, SecondServiceStopsAndLeavesTheFirstUntouched)
{
    TPIDFile first(Path);
    first.AcquirePIDFile();
    first.WritePIDFile();
    // The first service's inode, kept to show that the refused second one neither deletes nor
    // recreates the file.
    const ino_t inode = Inode();

    TPIDFile second(Path);
    // The refused instance throws EAbort, holds nothing, and logs exactly one line at priority 2
    // naming the path.
    EXPECT_THROW(second.AcquirePIDFile(), EAbort);
    EXPECT_FALSE(second.Held());
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_EQ(Log[0], "2 Cannot acquire PID file (\"" + Path + "\")! (another rd6d holds its lock)");
    // Releasing a TPIDFile that never acquired leaves the first service's file, inode and content
    // as they were.
    second.ReleasePIDFile();
    EXPECT_EQ(Inode(), inode);
    EXPECT_EQ(ReadText(), std::to_string(::getpid()));
    EXPECT_EQ(GetRD6DPID(Path), ::getpid());
}

TEST_F(PIDFileTest, StaleFileIsTakenOverInPlace)
{
    // A stale file has content but no lock and a wider mode. Acquisition empties it and sets 0644
    // on the same inode.
    WriteText("999");
    ::chmod(Path.c_str(), 0666);
    const ino_t inode = Inode();
    TPIDFile service(Path);
    service.AcquirePIDFile();
    EXPECT_EQ(Inode(), inode) << "never deleted at start";
    EXPECT_EQ(ReadText(), "");
    struct stat status{};
    ASSERT_EQ(::stat(Path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST_F(PIDFileTest, RefusesWhatIsNotARegularFile)
{
    const std::string target = Directory + "/target";
    // Path becomes a symlink to an empty regular file; acquisition refuses it and the link stays.
    WriteText("");
    std::filesystem::rename(Path, target);
    std::filesystem::create_symlink(target, Path);
    {
        TPIDFile service(Path);
        EXPECT_THROW(service.AcquirePIDFile(), EAbort);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(Path));
    std::filesystem::remove(Path);
    ASSERT_EQ(::mkfifo(Path.c_str(), 0600), 0);
    {
        TPIDFile service(Path);
        EXPECT_THROW(service.AcquirePIDFile(), EAbort);
    }
    // One log line for each of the two refusals above, the symlink and the FIFO.
    EXPECT_EQ(Log.size(), 2u);
    {
        // A parent directory that does not exist also aborts acquisition.
        TPIDFile service(Directory + "/missing/rd6d.pid");
        EXPECT_THROW(service.AcquirePIDFile(), EAbort);
    }
}

TEST_F(PIDFileTest, ReleaseSparesAFileThatReplacedItsOwn)
{
    TPIDFile service(Path);
    service.AcquirePIDFile();
    const std::string other = Directory + "/other";
    std::ofstream(other) << "someone else's";
    // Another file is renamed over the held path; releasing must leave that file and its content
    // in place.
    std::filesystem::rename(other, Path);
    service.ReleasePIDFile();
    EXPECT_EQ(ReadText(), "someone else's");
}

} // namespace
