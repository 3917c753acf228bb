/*
 * Tests ValidatePortPath, which checks a port path's text and its parent directory. It returns a
 * TPortPathValidation holding a fault, a reason, the final name and a parent descriptor. Refusals
 * carry a non-empty reason and descriptor -1. Acceptances carry a close-on-exec descriptor to the
 * checked parent, which still refers to that directory after the path is swapped for a symlink;
 * ReleaseParentDescriptor hands it over. The fixture needs root, since parents must be root-owned.
 * It builds directories with other owners and modes, and symlinks, beside a clean one.
 */
#include "PortPathValidatorUnit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A root-owned 0755 directory per test, as /dev/rd6 is, with a few hostile neighbours.
class PortPathValidatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skipped test leaves Base empty, so TearDown removes nothing.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: the parent must be owned by root";
        std::string pattern = "/tmp/rd6-ports-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Base = pattern;
        // mkdtemp creates the directory 0700; the base must read 0755 like the other parents.
        ASSERT_EQ(chmod(Base.c_str(), 0755), 0);
        MakeDirectory("ports", 0755);
        MakeDirectory("портов", 0755);
        MakeDirectory("nobody", 0755);
        // A non-root owner makes nobody/ fail only the root-ownership check.
        ASSERT_EQ(chown(PathOf("nobody").c_str(), 65534, 65534), 0);
        MakeDirectory("group", 0775);
        // A sticky bit does not excuse a directory that others can write.
        MakeDirectory("sticky", 01777);
        std::ofstream(PathOf("file")) << "x";
        // link/ points at ports and up/ at Base itself, so up/ports/ttyS1 reaches a real directory
        // only through a symlink component.
        std::filesystem::create_directory_symlink(PathOf("ports"), PathOf("link"));
        std::filesystem::create_directory_symlink(Base, PathOf("up"));
    }
    void TearDown() override
    {
        if (!Base.empty())
            std::filesystem::remove_all(Base);
    }

    void MakeDirectory(const std::string& aName, mode_t aMode)
    {
        // Created 0700 and then set by chmod, so the umask cannot narrow the wanted mode.
        ASSERT_EQ(mkdir(PathOf(aName).c_str(), 0700), 0);
        ASSERT_EQ(chmod(PathOf(aName).c_str(), aMode), 0);
    }
    std::string PathOf(const std::string& aName) const { return Base + "/" + aName; }

    std::string Base;
};

TEST_F(PortPathValidatorTest, RefusesEachKindOfBadPath)
{
    struct TCase {
        std::string Path;
        TPortPathFault Fault;
    };
    const std::string ports = PathOf("ports");
    // A text fault wins over a missing directory, as with [x]. "/" and ".." count as dot or empty
    // components. A name may have at most 64 characters, so 65 is refused. A non-ASCII letter is
    // accepted in a directory but not in the name.
    const TCase cases[] = {
        {"ttyS1", TPortPathFault::NotAbsolute},
        {"", TPortPathFault::NotAbsolute},
        {"dev/rd6/ttyS1", TPortPathFault::NotAbsolute},
        {"/", TPortPathFault::DotOrEmptyComponent},
        {ports + "//ttyS1", TPortPathFault::DotOrEmptyComponent},
        {ports + "/", TPortPathFault::DotOrEmptyComponent},
        {ports + "/./ttyS1", TPortPathFault::DotOrEmptyComponent},
        {ports + "/../ports/ttyS1", TPortPathFault::DotOrEmptyComponent},
        {ports + "/..", TPortPathFault::DotOrEmptyComponent},
        {ports + "/tty\x01S1", TPortPathFault::ControlCharacter},
        {ports + "/ttyS1\n", TPortPathFault::ControlCharacter},
        {ports + "/\tttyS1", TPortPathFault::ControlCharacter},
        {" " + ports + "/ttyS1", TPortPathFault::OuterBlank},
        {ports + "/ttyS1 ", TPortPathFault::OuterBlank},
        {ports + "/tty[S1", TPortPathFault::Bracket},
        {PathOf("[x]/ttyS1"), TPortPathFault::Bracket},
        {ports + "/" + std::string(65, 'a'), TPortPathFault::BadName},
        {ports + "/tty S1", TPortPathFault::BadName},
        {ports + "/ttyЖ", TPortPathFault::BadName},
        {ports + "/tty*", TPortPathFault::BadName},
        {PathOf("missing/ttyS1"), TPortPathFault::ParentMissing},
        {PathOf("missing/deeper/ttyS1"), TPortPathFault::ParentMissing},
        {PathOf("file/ttyS1"), TPortPathFault::ParentNotDirectory},
        {PathOf("link/ttyS1"), TPortPathFault::ParentSymlink},
        {PathOf("up/ports/ttyS1"), TPortPathFault::ParentSymlink},
        {PathOf("nobody/ttyS1"), TPortPathFault::ParentNotOwnedByRoot},
        {PathOf("group/ttyS1"), TPortPathFault::ParentWritableByOthers},
        {PathOf("sticky/ttyS1"), TPortPathFault::ParentWritableByOthers},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        const TPortPathValidation validation = ValidatePortPath(c.Path);
        EXPECT_EQ(validation.Fault(), c.Fault) << validation.Reason();
        EXPECT_FALSE(validation.Valid());
        EXPECT_FALSE(validation.Reason().empty());
        // No refusal leaves a descriptor open.
        EXPECT_EQ(validation.ParentDescriptor(), -1);
    }
}

TEST_F(PortPathValidatorTest, AcceptsPortsInARootOwnedDirectory)
{
    struct TCase {
        std::string Path;
        std::string Parent;
        std::string Name;
    };
    const TCase cases[] = {
        {PathOf("ports/ttyS1"), PathOf("ports"), "ttyS1"},
        {PathOf("портов/ttyS1"), PathOf("портов"), "ttyS1"},
        {PathOf("ports/" + std::string(64, 'z')), PathOf("ports"), std::string(64, 'z')},
        {PathOf("ports/A-z_0.9"), PathOf("ports"), "A-z_0.9"},
        {"/ttyRD6", "/", "ttyRD6"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        const TPortPathValidation validation = ValidatePortPath(c.Path);
        ASSERT_TRUE(validation.Valid()) << validation.Reason();
        EXPECT_EQ(validation.Name(), c.Name);
        struct stat byDescriptor, byPath;
        ASSERT_EQ(fstat(validation.ParentDescriptor(), &byDescriptor), 0);
        ASSERT_EQ(stat(c.Parent.c_str(), &byPath), 0);
        // The same inode shows the descriptor is the parent directory that was checked.
        EXPECT_EQ(byDescriptor.st_ino, byPath.st_ino);
        EXPECT_NE(fcntl(validation.ParentDescriptor(), F_GETFD) & FD_CLOEXEC, 0);
    }
}

TEST_F(PortPathValidatorTest, TheDescriptorIsTheCheckedDirectoryEvenAfterASwap)
{
    TPortPathValidation validation = ValidatePortPath(PathOf("ports/ttyS1"));
    ASSERT_TRUE(validation.Valid()) << validation.Reason();
    // Someone replaces the directory by a symlink after the check.
    std::filesystem::rename(PathOf("ports"), PathOf("ports.old"));
    std::filesystem::create_directory_symlink(PathOf("nobody"), PathOf("ports"));

    // The link made through the descriptor lands in the renamed original directory, not in the new
    // symlink's target.
    ASSERT_EQ(symlinkat("/dev/pts/0", validation.ParentDescriptor(), validation.Name().c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(PathOf("ports.old/ttyS1")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(PathOf("nobody/ttyS1"))));

    // Release hands the descriptor to the caller, who must close it; the validation then holds -1.
    const int descriptor = validation.ReleaseParentDescriptor();
    EXPECT_EQ(validation.ParentDescriptor(), -1);
    EXPECT_EQ(close(descriptor), 0);
}

} // namespace
