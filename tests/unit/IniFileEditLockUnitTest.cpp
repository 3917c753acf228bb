/*
 * Tests TIniFileEditLock, which locks a side file named by LockFileName for an ini path, and the
 * TCustomIniClassHelper edits that take it. Each test gets a fresh temporary directory holding an
 * ini file with "[A]\nk=1\n", removed whole in TearDown. The cases check that the lock file has
 * mode 0600 and its bytes are kept, that a released lock can be taken again, that a symlink or
 * FIFO at the lock path makes the constructor throw, and that edits blocked by a held lock or a
 * refused lock path leave the ini file unchanged.
 */
#include "ExceptionUnit.h"
#include "IniFileEditLockUnit.h"
#include "IniFilesClassHelperUnit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class IniFileEditLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "rd6-inilock-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, hence pattern.data(); if it fails, SetUp stops
        // here.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Directory = pattern;
        File = Directory + "/rd6d.ini";
        std::ofstream(File) << "[A]\nk=1\n";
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

TEST_F(IniFileEditLockTest, LockFileIsPrivateAndNeitherTruncatedNorRemoved)
{
    const std::string lockFile = TIniFileEditLock::LockFileName(File);
    {
        const TIniFileEditLock lock(File);
        struct stat st {};
        ASSERT_EQ(::stat(lockFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    // The lock file now holds foreign text, which a later take must neither truncate nor remove.
    std::ofstream(lockFile) << "left by someone";
    {
        const TIniFileEditLock lock(File);
    }
    EXPECT_EQ(ReadBytes(lockFile), "left by someone");
}

TEST_F(IniFileEditLockTest, ReleasedLockCanBeTakenAgain)
{
    { const TIniFileEditLock lock(File); }
    EXPECT_NO_THROW({ const TIniFileEditLock lock(File); });
}

TEST_F(IniFileEditLockTest, SymlinkedLockFileIsRefusedAndNothingIsWritten)
{
    const std::string victim = Directory + "/victim";
    ASSERT_EQ(::symlink(victim.c_str(), TIniFileEditLock::LockFileName(File).c_str()), 0);

    EXPECT_THROW(TIniFileEditLock{File}, Exception);
    EXPECT_THROW(TCustomIniClassHelper::WriteInteger(File, "A", "k", 2), Exception);
    EXPECT_THROW(TCustomIniClassHelper::DeleteSection(File, "A"), Exception);
    // The missing victim shows that neither the lock nor the edits created a file through the
    // link.
    EXPECT_FALSE(std::filesystem::exists(victim));
    EXPECT_EQ(ReadBytes(File), "[A]\nk=1\n");
}

TEST_F(IniFileEditLockTest, FifoAtTheLockPathIsRefused)
{
    ASSERT_EQ(::mkfifo(TIniFileEditLock::LockFileName(File).c_str(), 0600), 0);
    EXPECT_THROW(TIniFileEditLock{File}, Exception);
}

// flock belongs to the open file, so a second lock conflicts even inside one process. The
// wait is bounded: the edit fails with nothing written.
TEST_F(IniFileEditLockTest, EditWaitingTooLongFailsAndWritesNothing)
{
    const TIniFileEditLock held(File);
    EXPECT_THROW(TCustomIniClassHelper::WriteInteger(File, "A", "k", 2), Exception);
    EXPECT_EQ(ReadBytes(File), "[A]\nk=1\n");
}

}  // namespace
