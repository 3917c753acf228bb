// What cmake --install puts in place for running rd6d under systemd.
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace rd6test {
namespace {

// std::getline drops each '\n', so a trailing newline adds no empty last line, and empty text
// gives no lines.
std::vector<std::string> LinesOf(const std::string& aText)
{
    std::vector<std::string> lines;
    std::istringstream in(aText);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Matches whole lines only, so a line with extra spaces or a comment does not count.
bool HasLine(const std::vector<std::string>& aLines, const std::string& aLine)
{
    return std::find(aLines.begin(), aLines.end(), aLine) != aLines.end();
}

// Returns the first executable found in this fixed order, or an empty string. Callers skip their
// test on empty.
std::string FindProgram(const std::string& aName)
{
    for (const char* directory : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        const std::string path = std::string(directory) + "/" + aName;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

// SetUp installs the build into a fresh prefix for every test, with a 120-second limit. Unit and
// TmpFiles are paths inside that prefix.
class ServiceInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Scratch = std::make_unique<TScratchDirectory>();
        Prefix = *Scratch / "prefix";
        // CMAKE_COMMAND_PATH and RD6_BUILD_DIR are compile-time definitions.
        TChildProcess install({CMAKE_COMMAND_PATH, "--install", RD6_BUILD_DIR, "--prefix", Prefix});
        ASSERT_EQ(install.Wait(120s), 0);
        Unit = Prefix + "/lib/systemd/system/rd6d.service";
        TmpFiles = Prefix + "/lib/tmpfiles.d/rd6d.conf";
    }

    std::unique_ptr<TScratchDirectory> Scratch;
    std::string Prefix;
    std::string Unit;
    std::string TmpFiles;
};

TEST_F(ServiceInstallTest, InstallsProgramUnitAndDirectories)
{
    EXPECT_EQ(::access((Prefix + "/bin/rd6d").c_str(), X_OK), 0);
    const std::vector<std::string> unit = LinesOf(ReadFile(Unit));
    EXPECT_TRUE(HasLine(unit, "Type=forking"));
    // ExecStart must carry the install prefix, so the unit names the installed program.
    EXPECT_TRUE(HasLine(unit, "ExecStart=" + Prefix + "/bin/rd6d -e"));
    EXPECT_TRUE(HasLine(unit, "ExecReload=/bin/kill -HUP $MAINPID"));
    EXPECT_TRUE(HasLine(unit, "Restart=on-failure"));
    // Checked line by line, so any PIDFile= setting fails, whatever its value.
    for (const std::string& line : unit)
        EXPECT_FALSE(line.starts_with("PIDFile=")) << "the pid file stays empty until the service is ready";
    EXPECT_TRUE(PathExists(TmpFiles));
}

TEST_F(ServiceInstallTest, UnitPassesSystemdAnalyzeVerify)
{
    const std::string analyze = FindProgram("systemd-analyze");
    if (analyze.empty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    TChildProcess verify({analyze, "verify", Unit});
    // The output is gathered only as the failure message.
    const int status = verify.Wait(60s);
    verify.Drain(1s);
    std::string output;
    for (const std::string& line : verify.Lines())
        output += line + "\n";
    EXPECT_EQ(status, 0) << output;
}

TEST_F(ServiceInstallTest, TmpfilesMakeTheServiceDirectories)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give directories their owners";
    const std::string tmpfiles = FindProgram("systemd-tmpfiles");
    if (tmpfiles.empty())
        GTEST_SKIP() << "systemd-tmpfiles is not installed";
    // --root makes systemd-tmpfiles work inside this tree. Copying passwd and group lets the user
    // and group names in the config resolve there.
    const std::string root = *Scratch / "root";
    std::filesystem::create_directories(root + "/etc");
    std::filesystem::copy_file("/etc/passwd", root + "/etc/passwd");
    std::filesystem::copy_file("/etc/group", root + "/etc/group");
    TChildProcess create({tmpfiles, "--root=" + root, "--create", TmpFiles});
    ASSERT_EQ(create.Wait(60s), 0);

    // dialout is looked up in the host's group database, which was copied into the tree, so its
    // gid matches.
    const group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    struct TExpected {
        const char* Path;
        gid_t Group;
        mode_t Mode;
    };
    // Each directory must be a real directory, owned by uid 0, with exactly this group and mode.
    for (const TExpected& expected : {TExpected{"/run/rd6", dialout->gr_gid, 0750}, TExpected{"/dev/rd6", 0, 0755},
                                      TExpected{"/usr/etc", 0, 0755}}) {
        SCOPED_TRACE(expected.Path);
        struct stat status{};
        ASSERT_EQ(::lstat((root + expected.Path).c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_uid, 0u);
        EXPECT_EQ(status.st_gid, expected.Group);
        EXPECT_EQ(status.st_mode & 07777, expected.Mode);
    }
}

}  // namespace
}  // namespace rd6test
