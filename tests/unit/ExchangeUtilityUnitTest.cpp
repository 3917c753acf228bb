/*
 * Tests a named device lock, taken through the scoped TDeviceLockGuard or through paired
 * AcquireDeviceLock and ReleaseDeviceLock calls, and also the dotted-quad address check. The lock
 * tests run threads and forked processes against the lock file of one name. Processes coordinate
 * through pipes carrying one-byte signals read with bounded polls, so a broken lock shows up as a
 * wrong or missing signal rather than a hang. The cases cover exclusion inside and across
 * processes, names that don't block each other, the file's mode, the bounded wait, nested takes,
 * and a symlink, FIFO or slash-containing name at the lock path.
 */
#include "ExchangeContextUnit.h"
#include "ExchangeUtilityUnit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

class DeviceLockTest : public ::testing::Test {
protected:
    TExchangeContext Context;

    // Lock names unique to this test and process, so parallel runs never meet.
    static std::string UniqueName(const std::string& aSuffix)
    {
        return "test" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + aSuffix;
    }

    // Runs after every test, even one that stopped early, so each path a test pushed into Created
    // is unlinked; the result is ignored, so a path that was never created does no harm.
    void TearDown() override
    {
        for (const auto& path : Created)
            ::unlink(path.c_str());
    }

    std::vector<std::string> Created;
};

// Waits for one byte on a pipe; false when none came within aMilliseconds.
bool ReadSignal(int aFile, int aMilliseconds)
{
    pollfd entry {aFile, POLLIN, 0};
    // poll returns 1 only when the single entry is readable; a time-out gives 0 and an error -1,
    // and both count as no signal.
    if (::poll(&entry, 1, aMilliseconds) != 1)
        return false;
    char byte = 0;
    // Reading the byte consumes the signal, so the next ReadSignal on the same pipe waits for a
    // fresh one.
    return ::read(aFile, &byte, 1) == 1;
}

// The write's result is dropped; a lost byte surfaces as a ReadSignal time-out on the other side.
void SendSignal(int aFile)
{
    char byte = 1;
    (void)!::write(aFile, &byte, 1);
}

int WaitChild(pid_t aChild)
{
    int status = 0;
    ::waitpid(aChild, &status, 0);
    // Folds the status into one number: the exit code after a normal exit, else 128 plus the
    // signal number, so a child killed by signal 9 gives 137 and never passes as 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(DeviceLockTest, ThreadsOnOneNameLoseNoUpdate)
{
    const std::string name = UniqueName("counter");
    Created.push_back(DeviceLockFilePath(name));
    long counter = 0;  // deliberately plain: only the lock protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                TDeviceLockGuard lock(name);
                ASSERT_TRUE(lock.Held());
                // The read, yield and write split the increment so interleaved threads would
                // overwrite each other's updates; only exclusion makes 4 threads times 200 rounds
                // reach 800.
                long seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 800);
}

TEST_F(DeviceLockTest, DifferentNamesRunSideBySide)
{
    const std::string first = UniqueName("a");
    const std::string second = UniqueName("b");
    Created.push_back(DeviceLockFilePath(first));
    Created.push_back(DeviceLockFilePath(second));
    // Each thread counts down only after taking its own name's lock, so try_wait turns true once
    // both threads have counted down; the wait loop is bounded at 1000 rounds of 5 ms.
    std::latch bothInside(2);
    std::atomic<bool> met {false};
    auto worker = [&](const std::string& aName) {
        TDeviceLockGuard lock(aName);
        bothInside.count_down();
        // Each thread holds its own name while waiting for the other to be inside too.
        for (int i = 0; i < 1000 && !bothInside.try_wait(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (bothInside.try_wait())
            met = true;
    };
    std::thread a(worker, first);
    std::thread b(worker, second);
    a.join();
    b.join();
    EXPECT_TRUE(met);
}

TEST_F(DeviceLockTest, LockFileIsSharedModeWhateverTheUmask)
{
    const std::string name = UniqueName("mode");
    const std::string path = DeviceLockFilePath(name);
    Created.push_back(path);
    // With umask 077 a plain create would drop every group and other bit, so the 0666 check below
    // shows the mode is set regardless of the umask.
    const mode_t old = ::umask(077);
    {
        TDeviceLockGuard lock(name);
        ASSERT_TRUE(lock.Held());
        EXPECT_GE(lock.Lock().SharedFile, 0);
        EXPECT_EQ(lock.Lock().SharedLock, 0);
    }
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);

    // A process of another user opens and locks the same file.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch users";
    pid_t child = ::fork();
    if (child == 0) {
        // Switches to another group and user; exit code 3 marks a failed switch, kept apart from
        // 1, a failed lock.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            _exit(3);
        TSynchronizationObject lock = AcquireDeviceLock(name);
        const bool locked = lock.Acquired() && lock.SharedFile >= 0 && lock.SharedLock == 0;
        ReleaseDeviceLock(lock);
        _exit(locked ? 0 : 1);
    }
    EXPECT_EQ(WaitChild(child), 0);
}

TEST_F(DeviceLockTest, SecondProcessWaitsForTheFirstsRelease)
{
    const std::string name = UniqueName("processes");
    Created.push_back(DeviceLockFilePath(name));
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(toParent, O_CLOEXEC), 0);
    // Fork before anything is held: the child's copy of the lock table is then free.
    pid_t child = ::fork();
    if (child == 0) {
        // The child waits up to 10 s for the parent's go and exits with 2 if it never comes.
        if (!ReadSignal(toChild[0], 10000))
            _exit(2);
        TSynchronizationObject lock = AcquireDeviceLock(name);
        SendSignal(toParent[1]);
        ReleaseDeviceLock(lock);
        // The verdict is taken after the release, from the fields the object still holds.
        _exit(lock.Acquired() && lock.SharedLock == 0 ? 0 : 1);
    }
    {
        TDeviceLockGuard lock(name);
        ASSERT_TRUE(lock.Held());
        SendSignal(toChild[1]);
        // While the parent holds the lock, 500 ms must pass without the child's signal.
        EXPECT_FALSE(ReadSignal(toParent[0], 500)) << "the child got the lock while this process held it";
    }
    // Leaving the guard's scope releases the lock, so the child's signal must now arrive.
    EXPECT_TRUE(ReadSignal(toParent[0], 10000));
    EXPECT_EQ(WaitChild(child), 0);
}

TEST_F(DeviceLockTest, WaiterGivesUpAfterTheBound)
{
    const std::string name = UniqueName("bound");
    Created.push_back(DeviceLockFilePath(name));
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe2(toParent, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    pid_t child = ::fork();
    if (child == 0) {
        TSynchronizationObject lock = AcquireDeviceLock(name);
        SendSignal(toParent[1]);
        // The child keeps the lock until the parent signals, or for at most 30 s.
        ReadSignal(toChild[0], 30000);  // hold until the parent has given up
        ReleaseDeviceLock(lock);
        _exit(0);
    }
    ASSERT_TRUE(ReadSignal(toParent[0], 10000));
    // The child still holds the name, so this call has to return unacquired after its bounded
    // wait.
    TSynchronizationObject lock = AcquireDeviceLock(name);
    EXPECT_FALSE(lock.Acquired());
    ReleaseDeviceLock(lock);  // releasing a failed acquisition is harmless
    SendSignal(toChild[1]);
    EXPECT_EQ(WaitChild(child), 0);

    // Nothing was left held: the name can be taken again at once.
    TDeviceLockGuard again(name);
    EXPECT_TRUE(again.Held());
}

TEST_F(DeviceLockTest, NestedTakeKeepsTheOuterFileLock)
{
    const std::string name = UniqueName("nested");
    const std::string path = DeviceLockFilePath(name);
    Created.push_back(path);
    TDeviceLockGuard outer(name);
    ASSERT_EQ(outer.Lock().SharedLock, 0);
    {
        TDeviceLockGuard inner(name);
        EXPECT_TRUE(inner.Held());
        // The inner take of a name already held in this process opens no file of its own.
        EXPECT_LT(inner.Lock().SharedFile, 0);
    }
    pid_t child = ::fork();
    if (child == 0) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        // Exit code 0 means the child could not lock the file: lockf with F_TLOCK fails at once
        // instead of waiting, and needs the file open for writing.
        _exit(fd >= 0 && ::lockf(fd, F_TLOCK, 0) != 0 ? 0 : 1);
    }
    EXPECT_EQ(WaitChild(child), 0) << "the inner release dropped the process's file lock";
}

TEST_F(DeviceLockTest, PlantedSymlinkIsNeitherTruncatedNorRemoded)
{
    const std::string name = UniqueName("symlink");
    const std::string path = DeviceLockFilePath(name);
    const std::string target = path + ".target";
    Created.push_back(path);
    Created.push_back(target);
    std::ofstream(target) << "precious";
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // The lock path becomes a symlink to a 0600 file with known content; after the guard, both the
    // content and the mode must be unchanged.
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    {
        TDeviceLockGuard lock(name);
        EXPECT_TRUE(lock.Held());
        EXPECT_LT(lock.Lock().SharedFile, 0);
        // The lock is still held, but without the file: no descriptor and CNoSharedLock.
        EXPECT_EQ(lock.Lock().SharedLock, CNoSharedLock);
    }
    std::string content;
    std::getline(std::ifstream(target), content);
    EXPECT_EQ(content, "precious");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(DeviceLockTest, PlantedFifoDoesNotHang)
{
    const std::string name = UniqueName("fifo");
    const std::string path = DeviceLockFilePath(name);
    Created.push_back(path);
    // A FIFO at the lock path; the test passes only if the guard returns at all, held and without
    // a descriptor.
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    TDeviceLockGuard lock(name);
    EXPECT_TRUE(lock.Held());
    EXPECT_LT(lock.Lock().SharedFile, 0);
}

TEST_F(DeviceLockTest, NameWithSlashCreatesNothing)
{
    const std::string name = "/dev/" + UniqueName("tty");
    TDeviceLockGuard lock(name);
    EXPECT_TRUE(lock.Held());
    // For a name containing a slash, SharedFile carries -ENOENT instead of a descriptor, and the
    // lstat below confirms nothing was created at the derived path.
    EXPECT_EQ(lock.Lock().SharedFile, -ENOENT);
    EXPECT_EQ(lock.Lock().SharedLock, CNoSharedLock);
    struct stat st {};
    EXPECT_NE(::lstat(DeviceLockFilePath(name).c_str(), &st), 0);
}

TEST(IsValidIPAddressTest, AcceptsOnlyCanonicalDottedQuads)
{
    // Only four decimal octets from 0 to 255, without leading zeros, signs, hex, blanks or extra
    // parts, are accepted.
    const struct {
        const char* Text;
        bool Valid;
    } cases[] = {
        {"192.168.0.1", true},   {"0.0.0.0", true},        {"255.255.255.255", true}, {"127.0.0.1", true},
        {"192.168.000.1", false}, {"192.168.0", false},     {"192.168.0.256", false},  {" 192.168.0.1", false},
        {"192.168.0.1 ", false}, {"", false},              {"1", false},              {"1.2.3.4.5", false},
        {"0x7f.0.0.1", false},   {"::1", false},           {"192.168.0.-1", false},   {"a.b.c.d", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidIPAddress(c.Text), c.Valid) << '"' << c.Text << '"';
}

}  // namespace
