/*
 * Tests the port symlinks. IsPseudoTerminalSlavePath accepts only /dev/pts/<digits>.
 * CreatePortLink makes the named link under a directory descriptor and replaces only an existing
 * link to a pseudo-terminal. RemovePortLink deletes the link only while it still points at the
 * expected target. Each test gets a fresh /tmp directory opened as FParent, and the functions take
 * that descriptor instead of a path. TPortLinkResult gives the failing step and its errno, or None
 * and 0.
 */
#include "PortLinkUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

class PortLinkTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/rd6-portlink-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        FDirectory = pattern;
        // O_PATH gives a descriptor that only names the directory; O_NOFOLLOW refuses it if the
        // path is a symlink.
        FParent = ::open(pattern, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ASSERT_GE(FParent, 0);
    }
    void TearDown() override
    {
        ::close(FParent);
        fs::remove_all(FDirectory);
    }
    fs::path Port() const { return FDirectory / "ttyS1"; }

    fs::path FDirectory;
    int FParent = -1;
};

TEST(PortLinkPathTest, OnlyNumberedPseudoTerminalSlaves)
{
    EXPECT_TRUE(IsPseudoTerminalSlavePath("/dev/pts/0"));
    EXPECT_TRUE(IsPseudoTerminalSlavePath("/dev/pts/123"));
    // Refused: no number, a non-numeric name, a trailing letter, a traversal, a relative path and
    // the empty string.
    for (const char* path : {"/dev/pts/", "/dev/pts/ptmx", "/dev/pts/1/../../etc", "/dev/pts/1a", "dev/pts/1",
                             "/dev/ttyS0", "/etc/passwd", ""})
        EXPECT_FALSE(IsPseudoTerminalSlavePath(path)) << path;
}

struct TExistingCase {
    std::string Name;
    std::function<void(const fs::path&)> Make;
    TPortLinkStep Step;  // None: the link replaces it
    // 0 on success, otherwise the errno of the failing step.
    int Errno;
};

// ctest's test names show the row's name, not its bytes.
void PrintTo(const TExistingCase& aRow, std::ostream* aStream)
{
    *aStream << aRow.Name;
}

class PortLinkExistingTest : public PortLinkTest, public testing::WithParamInterface<TExistingCase> {};

TEST_P(PortLinkExistingTest, ReplacesOnlyAStalePseudoTerminalLink)
{
    const TExistingCase& row = GetParam();
    if (row.Make)
        row.Make(Port());
    struct stat before {};
    // Recorded so that a refusal can be shown to leave the object in the way as it was.
    const bool existed = ::lstat(Port().c_str(), &before) == 0;

    // The target need not exist.
    const TPortLinkResult result = CreatePortLink(FParent, "ttyS1", "/dev/pts/77");
    EXPECT_EQ(result.Step, row.Step);
    EXPECT_EQ(result.Errno, row.Errno);
    if (row.Step == TPortLinkStep::None) {
        EXPECT_EQ(fs::read_symlink(Port()), "/dev/pts/77");
        return;
    }
    struct stat after {};
    ASSERT_EQ(::lstat(Port().c_str(), &after), 0);
    ASSERT_TRUE(existed);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the object in the way is untouched";
    EXPECT_EQ(after.st_mode, before.st_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortLinkExistingTest,
    testing::Values(
        TExistingCase {"Nothing", nullptr, TPortLinkStep::None, 0},
        TExistingCase {"StalePseudoTerminalLink", [](const fs::path& aPath) { fs::create_symlink("/dev/pts/9999", aPath); },
                       TPortLinkStep::None, 0},
        TExistingCase {"ForeignSymlink", [](const fs::path& aPath) { fs::create_symlink("/etc/passwd", aPath); },
                       TPortLinkStep::Delete, EEXIST},
        TExistingCase {"DanglingForeignSymlink",
                       [](const fs::path& aPath) { fs::create_symlink("/nonexistent/x", aPath); }, TPortLinkStep::Delete,
                       EEXIST},
        TExistingCase {"RegularFile", [](const fs::path& aPath) { std::ofstream(aPath) << "keep me"; },
                       TPortLinkStep::Delete, EEXIST},
        TExistingCase {"Directory", [](const fs::path& aPath) { fs::create_directory(aPath); }, TPortLinkStep::Create,
                       EEXIST}),
    [](const testing::TestParamInfo<TExistingCase>& aInfo) { return aInfo.param.Name; });

TEST_F(PortLinkTest, RemovesOnlyItsOwnLink)
{
    ASSERT_TRUE(CreatePortLink(FParent, "ttyS1", "/dev/pts/5").Ok());
    // ReadPortLink gives the target as it was written.
    EXPECT_EQ(ReadPortLink(FParent, "ttyS1"), "/dev/pts/5");

    // Repointed by someone else meanwhile: spared.
    fs::remove(Port());
    fs::create_symlink("/dev/pts/6", Port());
    EXPECT_FALSE(RemovePortLink(FParent, "ttyS1", "/dev/pts/5"));
    EXPECT_TRUE(fs::is_symlink(Port()));

    // A matching target removes the link and returns true; a second call finds nothing and returns
    // false.
    EXPECT_TRUE(RemovePortLink(FParent, "ttyS1", "/dev/pts/6"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Port())));
    EXPECT_FALSE(RemovePortLink(FParent, "ttyS1", "/dev/pts/6")) << "nothing left to remove";
}

TEST_F(PortLinkTest, NeverRemovesAFileEvenWithAMatchingName)
{
    std::ofstream(Port()) << "data";
    // Even an empty expected target never lets a regular file be removed.
    EXPECT_FALSE(RemovePortLink(FParent, "ttyS1", ""));
    EXPECT_TRUE(fs::is_regular_file(Port()));
}

}  // namespace
