// What may be at the port path before set-up, and what teardown leaves behind.
#include "RelayTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

// Link kind "none": set-up deals only with the port path and the pseudo-terminal, with no
// converter.
const TPortSection CNoLink {"none"};

// Fills the row's %s with the path and %d with the error number to give the expected log line;
// snprintf cuts anything over 511 characters.
std::string Message(const char* aFormat, const std::string& aPath, int aErrno)
{
    char text[512];
    std::snprintf(text, sizeof text, aFormat, aPath.c_str(), aErrno);
    return text;
}

// One thing that may already be at the port path. Make creates it (null for an empty path), Works
// is the expected SetUp result, and Message and Errno matter only for rows that fail.
struct TExistingRow {
    std::string Name;
    std::function<void(const fs::path&)> Make;
    bool Works;
    std::string Message;  // with %s and %d
    int Errno;
};

// ctest's test names show the row's name, not its bytes.
void PrintTo(const TExistingRow& aRow, std::ostream* aStream)
{
    *aStream << aRow.Name;
}

class RelayPortPathTest : public testing::TestWithParam<TExistingRow> {
protected:
    TExchangeContext Context;
    TLogCapture Log;
    TPortDirectory Directory;
};

TEST_P(RelayPortPathTest, SetUpOverWhatIsThere)
{
    const TExistingRow& row = GetParam();
    const std::string port = Directory.Port();
    // The "Nothing" row has no Make, so the path stays empty.
    if (row.Make)
        row.Make(port);
    struct stat before {};
    // lstat records a symlink itself rather than its target, so the inode compared later is the
    // link's own.
    const bool existed = ::lstat(port.c_str(), &before) == 0;

    TRelayHost host(port, CNoLink);
    ASSERT_EQ(host.SetUp(), row.Works);
    if (row.Works) {
        ASSERT_TRUE(fs::is_symlink(port));
        // The link must point at the slave's name, CNCName.
        EXPECT_EQ(fs::read_symlink(port).string(), host.Device().CNCName());
        const int handle = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(handle, 0) << "the link leads to the port's slave";
        if (handle >= 0)
            ::close(handle);
        struct stat slave {};
        ASSERT_EQ(::stat(host.Device().CNCName().c_str(), &slave), 0);
        // Masking with 07777 drops the file-type bits, leaving permission bits that must be
        // exactly 0660.
        EXPECT_EQ(slave.st_mode & 07777, 0660u);
        EXPECT_EQ(slave.st_gid, CTestAccessGroup);
        return;
    }
    // A failing row must log exactly one line built from its format, path and error number.
    EXPECT_EQ(Log.Count(Message(row.Message.c_str(), port, row.Errno)), 1u) << testing::PrintToString(Log.Lines());
    // Every failing row creates something, so there is a before to compare with.
    ASSERT_TRUE(existed);
    struct stat after {};
    ASSERT_EQ(::lstat(port.c_str(), &after), 0);
    // Same inode and modification time: the entry was neither replaced nor rewritten.
    EXPECT_EQ(after.st_ino, before.st_ino) << "left untouched";
    EXPECT_EQ(after.st_mtime, before.st_mtime);
}

// Expected when something other than a pseudo-terminal link sits at the path.
const char* const CDeleteMessage = "Unable to delete old PTY symlink \"%s\" (%d)";
// Expected when the path is a directory.
const char* const CCreateMessage = "Unable to create PTY symlink \"%s\" (%d)";

// A stale link into /dev/pts is replaced; a link elsewhere and a regular file are refused with the
// delete message, a directory with the create message, each with EEXIST.
INSTANTIATE_TEST_SUITE_P(
    Table, RelayPortPathTest,
    testing::Values(
        TExistingRow {"Nothing", nullptr, true, "", 0},
        TExistingRow {"StalePseudoTerminalLink", [](const fs::path& aPath) { fs::create_symlink("/dev/pts/98765", aPath); },
                      true, "", 0},
        TExistingRow {"ForeignSymlink", [](const fs::path& aPath) { fs::create_symlink("/etc/passwd", aPath); }, false,
                      CDeleteMessage, EEXIST},
        TExistingRow {"RegularFile", [](const fs::path& aPath) { std::ofstream(aPath) << "keep"; }, false,
                      CDeleteMessage, EEXIST},
        TExistingRow {"Directory", [](const fs::path& aPath) { fs::create_directory(aPath); }, false, CCreateMessage,
                      EEXIST}),
    [](const testing::TestParamInfo<TExistingRow>& aInfo) { return aInfo.param.Name; });

// A parent directory set up so that SetUp must refuse the port path below it.
struct TParentRow {
    std::string Name;
    // Returns the port path to use, below a parent made unfit.
    std::function<std::string(const TPortDirectory&)> Make;
};

void PrintTo(const TParentRow& aRow, std::ostream* aStream)
{
    *aStream << aRow.Name;
}

class RelayPortParentTest : public testing::TestWithParam<TParentRow> {
protected:
    TExchangeContext Context;
    TLogCapture Log;
    TPortDirectory Directory;
};

// Refused with one create message, and nothing is left at the path; symlink_status also counts a
// dangling link as existing.
TEST_P(RelayPortParentTest, RefusedBeforeAnythingIsMade)
{
    const std::string port = GetParam().Make(Directory);
    TRelayHost host(port, CNoLink);
    EXPECT_FALSE(host.SetUp());
    EXPECT_EQ(Log.Count("Unable to create PTY symlink \"" + port + "\""), 1u) << testing::PrintToString(Log.Lines());
    EXPECT_FALSE(fs::exists(fs::symlink_status(port)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RelayPortParentTest,
    testing::Values(
        TParentRow {"MissingParent", [](const TPortDirectory& aDirectory) { return aDirectory.Path() + "/none/ttyS1"; }},
        TParentRow {"ParentWritableByGroup",
                    [](const TPortDirectory& aDirectory) {
                        // 0775 makes the parent writable by its group.
                        fs::create_directory(aDirectory.Path() + "/group");
                        ::chmod((aDirectory.Path() + "/group").c_str(), 0775);
                        return aDirectory.Path() + "/group/ttyS1";
                    }},
        TParentRow {"ParentWritableByOthers",
                    [](const TPortDirectory& aDirectory) {
                        // 0757 makes the parent writable by others.
                        fs::create_directory(aDirectory.Path() + "/others");
                        ::chmod((aDirectory.Path() + "/others").c_str(), 0757);
                        return aDirectory.Path() + "/others/ttyS1";
                    }},
        TParentRow {"ParentNotRoots",
                    [](const TPortDirectory& aDirectory) {
                        // Both the owner and the group become CTestUser.
                        fs::create_directory(aDirectory.Path() + "/nobody");
                        ::chown((aDirectory.Path() + "/nobody").c_str(), CTestUser, CTestUser);
                        return aDirectory.Path() + "/nobody/ttyS1";
                    }},
        TParentRow {"ParentThroughSymlink",
                    [](const TPortDirectory& aDirectory) {
                        fs::create_directory(aDirectory.Path() + "/real");
                        // The port's parent is reached through a directory symlink.
                        fs::create_directory_symlink(aDirectory.Path() + "/real", aDirectory.Path() + "/alias");
                        return aDirectory.Path() + "/alias/ttyS1";
                    }}),
    [](const testing::TestParamInfo<TParentRow>& aInfo) { return aInfo.param.Name; });

class RelayTeardownTest : public testing::Test {
protected:
    TExchangeContext Context;
    TLogCapture Log;
    TPortDirectory Directory;
};

TEST_F(RelayTeardownTest, LeavesNoLinkBlockOrLock)
{
    const std::string port = Directory.Port();
    {
        // Scoped so the host's destructor runs after the explicit Destroy, and before the second
        // host is built.
        TRelayHost host(port, CNoLink);
        ASSERT_TRUE(host.SetUp());
        ASSERT_TRUE(StatusBlockExists(port));
        ASSERT_TRUE(ReadServedStatus(port).has_value()) << "served while it runs";
        host.Destroy();
        // symlink_status, so a dangling link left behind would still fail the check.
        EXPECT_FALSE(fs::exists(fs::symlink_status(port)));
        EXPECT_FALSE(StatusBlockExists(port));
    }
    // The same port can be served again at once: nothing of the first run is in the way.
    TRelayHost again(port, CNoLink);
    // A fresh host on the same path must set up at once.
    EXPECT_TRUE(again.SetUp());
}

TEST_F(RelayTeardownTest, SparesALinkRepointedMeanwhile)
{
    const std::string port = Directory.Port();
    TRelayHost host(port, CNoLink);
    ASSERT_TRUE(host.SetUp());
    // The link is swapped, while the host runs, for one leading to another pseudo-terminal;
    // Destroy must leave a link it did not make.
    fs::remove(port);
    fs::create_symlink("/dev/pts/76543", port);
    host.Destroy();
    ASSERT_TRUE(fs::is_symlink(port));
    EXPECT_EQ(fs::read_symlink(port).string(), "/dev/pts/76543");
}

TEST_F(RelayTeardownTest, UnstartedPortIsReleasedToo)
{
    const std::string port = Directory.Port();
    TRelayHost host(port, CNoLink);
    // With false as the second argument, the port is set up and its status published, but
    // InfoConnected stays 0.
    ASSERT_TRUE(host.SetUp(CTestAccessGroup, false));
    const auto status = ReadServedStatus(port);
    ASSERT_TRUE(status.has_value());
    EXPECT_GE(status->CNCHandle, 0) << "set up: the master is published";
    EXPECT_EQ(status->InfoConnected, 0);
    host.Destroy();
    // Teardown of a set-up but unstarted port still removes both the link and the status block.
    EXPECT_FALSE(fs::exists(fs::symlink_status(port)));
    EXPECT_FALSE(StatusBlockExists(port));
}

}  // namespace
