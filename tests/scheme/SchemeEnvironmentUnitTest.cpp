// Where the scheme engine's files go: home, program name, documents folder.
#include "SchemeEnvironmentUnit.h"

#include "EnvironmentVariable.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

// Sets or unsets an environment variable for one test and restores it afterwards.
class SchemeEnvironmentTest : public ::testing::Test {
protected:
    // HOME points at an existing folder inside the temporary folder, and XDG_CONFIG_HOME is
    // removed. Each test therefore starts from the same environment, whatever the machine has set.
    void SetUp() override
    {
        std::filesystem::create_directories(FFolder.Path() / "home");
        FHome.Set(Home());
        FConfigHome.Unset();
    }

    std::string Home() const { return FFolder.File("home"); }
    // Writes user-dirs.dirs, the file DocumentsFolder reads, creating its folder first.
    void WriteUserDirs(const std::filesystem::path& aFolder, const std::string& aText)
    {
        std::filesystem::create_directories(aFolder);
        std::ofstream(aFolder / "user-dirs.dirs") << aText;
    }

    TTemporaryFolder FFolder;
    TEnvironmentVariable FHome{"HOME"};
    TEnvironmentVariable FConfigHome{"XDG_CONFIG_HOME"};
};

TEST_F(SchemeEnvironmentTest, HomeIsHOMEElseTheAccountEntry)
{
    // A non-empty absolute HOME is returned as is. An empty or unset HOME falls back to the passwd
    // entry for the real user id.
    EXPECT_EQ(HomeFolder(), Home());
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    FHome.Set("");
    EXPECT_EQ(HomeFolder(), account->pw_dir);
    FHome.Unset();
    EXPECT_EQ(HomeFolder(), account->pw_dir);
    // A relative HOME would put the folders wherever the program was started: as unset.
    for (const char* relative : {"home", "./home", "~", "../x"}) {
        FHome.Set(relative);
        EXPECT_EQ(HomeFolder(), account->pw_dir) << relative;
    }
}

TEST_F(SchemeEnvironmentTest, ProgramNameIsTheLastPathElement)
{
    const struct {
        const char* Path;
        const char* Name;
        const char* BaseName;
    } cases[] = {
        {"RD6L", "RD6L", "RD6L"},
        {"/usr/local/bin/RD6L", "RD6L", "RD6L"},
        {"./build/RD6L.bin", "RD6L.bin", "RD6L"},
    };
    // ProgramName keeps the extension, while ProgramBaseName drops it: "./build/RD6L.bin" gives
    // "RD6L.bin" and "RD6L".
    for (const auto& c : cases) {
        SetProgramPath(c.Path);
        EXPECT_EQ(ProgramName(), c.Name) << c.Path;
        EXPECT_EQ(ProgramBaseName(), c.BaseName) << c.Path;
    }
    // The program path is process-wide state, so it is left as a bare name for later tests.
    SetProgramPath("RD6L");
}

struct TDocumentsCase {
    const char* UserDirs;  // the file's text; nullptr: no file
    const char* Expected;  // "~" stands for the home folder; "" for none
};

// $HOME is expanded whether the value is quoted or not, and a CRLF line ending is tolerated. A
// missing documents key, a relative value or no file at all gives an empty result.
const TDocumentsCase CDocumentsCases[] = {
    {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\nXDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n",
     "~/Документы"},
    {"XDG_DOCUMENTS_DIR=\"/srv/docs\"", "/srv/docs"},
    {"XDG_DOCUMENTS_DIR=$HOME/Docs\r\n", "~/Docs"},
    {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", ""},
    {"XDG_DOCUMENTS_DIR=\"Documents\"\n", ""},  // relative: not a place to write to
    {nullptr, ""},
};

TEST_F(SchemeEnvironmentTest, DocumentsFolderComesFromUserDirsUnderXdgConfigHomeOrDotConfig)
{
    // Each case runs twice: once with the file under XDG_CONFIG_HOME, and once under
    // <home>/.config while that variable is unset.
    for (const bool withConfigHome : {false, true}) {
        const std::filesystem::path configFolder =
            withConfigHome ? FFolder.Path() / "xdg" : std::filesystem::path(Home()) / ".config";
        if (withConfigHome)
            FConfigHome.Set(configFolder.string());
        for (const auto& c : CDocumentsCases) {
            // Clears the previous case's file, so the nullptr case really has no file to read.
            std::filesystem::remove_all(configFolder);
            if (c.UserDirs != nullptr)
                WriteUserDirs(configFolder, c.UserDirs);
            std::string expected = c.Expected;
            // "~" is the test's own shorthand, expanded here, not by the code under test.
            if (expected.starts_with('~'))
                expected = Home() + expected.substr(1);
            EXPECT_EQ(DocumentsFolder(), expected) << withConfigHome << ' ' << (c.UserDirs ? c.UserDirs : "(none)");
        }
    }
    // A relative XDG_CONFIG_HOME is ignored: <home>/.config counts.
    WriteUserDirs(std::filesystem::path(Home()) / ".config", "XDG_DOCUMENTS_DIR=\"$HOME/D\"\n");
    FConfigHome.Set("relative");
    EXPECT_EQ(DocumentsFolder(), Home() + "/D");
}

TEST_F(SchemeEnvironmentTest, ForceDirectoriesMakesParentsAndReportsFailure)
{
    const std::filesystem::path nested = FFolder.Path() / "a" / "b" / "c";
    EXPECT_TRUE(ForceDirectories(nested.string()));
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    // A second call on a folder that already exists still reports success.
    EXPECT_TRUE(ForceDirectories(nested.string()));
    std::ofstream(FFolder.Path() / "file").flush();
    // A regular file in the way makes creation impossible, and this is reported as false.
    EXPECT_FALSE(ForceDirectories((FFolder.Path() / "file" / "x").string()));
}

}  // namespace
