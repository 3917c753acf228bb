// Where a scheme puts its report, configuration and preferences files, with HOME and the
// desktop's folders in a temporary folder, and the configuration files it writes and reads.
#include "EnvironmentVariable.h"
#include "SchemeTestVariables.h"
#include "TemporaryFolder.h"

#include "CMSchemeUnit.h"
#include "ExceptionUnit.h"
#include "IniFilesUnit.h"
#include "SchemeEnvironmentUnit.h"
#include "VariableUnit.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

class SchemeFilesTest : public ::testing::Test {
protected:
    // HOME is a fresh folder, and XDG_CONFIG_HOME names a folder that does not exist yet. The
    // program path makes every file name use "RD6L", its last path element.
    void SetUp() override
    {
        Root = Folder.Path().string();
        Home = Root + "/home";
        fs::create_directories(Home);
        HomeVariable.Set(Home);
        ConfigVariable.Set(Root + "/config");
        SetProgramPath("/usr/bin/RD6L");
    }

    // Loads a scheme with only the tech-number section plus aExtra. It then sets the tech number's
    // value directly, bypassing any default.
    std::unique_ptr<TCMScheme> Scheme(const std::string& aTechNumber, bool aProtected = false,
                                      const std::string& aExtra = "")
    {
        auto scheme = LoadTestScheme("[TechNumber]\nName=Технологический номер\nMemory=R\nAddr=$10\nSize=8\n" + aExtra,
                                     aProtected);
        dynamic_cast<TTestStringVariable&>(*scheme->FTechNumber).FValue = aTechNumber;
        return scheme;
    }

    TTemporaryFolder Folder;
    std::string Root;
    std::string Home;
    TEnvironmentVariable HomeVariable {"HOME"};
    TEnvironmentVariable ConfigVariable {"XDG_CONFIG_HOME"};
};

TEST_F(SchemeFilesTest, ReportAndConfigurationFilesAreNamedByTheTechNumber)
{
    struct TCase {
        std::string TechNumber;
        std::string Report;
        std::string Config;
    };
    // A tech number with any non-digit character (slash, "..", a letter or a space) is replaced by
    // "invalid_technum", so it can never steer the path. An empty one passes through and leaves
    // only the suffix. The report name is "<tech>.<program name>.log".
    const TCase cases[] = {
        {"12345678", "12345678.RD6L.log", "12345678.cmconfig"},
        {"/", "invalid_technum.RD6L.log", "invalid_technum.cmconfig"},
        {"../../x", "invalid_technum.RD6L.log", "invalid_technum.cmconfig"},
        {"1234567A", "invalid_technum.RD6L.log", "invalid_technum.cmconfig"},
        {"1234 678", "invalid_technum.RD6L.log", "invalid_technum.cmconfig"},
        {"", ".RD6L.log", ".cmconfig"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.TechNumber);
        auto scheme = Scheme(c.TechNumber);
        EXPECT_EQ(scheme->GetReportFile(), Home + "/RD6L/" + c.Report);
        EXPECT_EQ(scheme->GetConfigFile(), Home + "/RD6L/" + c.Config);
        // Asking for a file name creates <home>/RD6L as a side effect.
        EXPECT_TRUE(fs::is_directory(Home + "/RD6L"));
    }
}

TEST_F(SchemeFilesTest, GivenFoldersCountOnlyInUnprotectedSchemes)
{
    // The trailing slash on ConfigsL does not double, and ConfigExtension replaces "cmconfig".
    const std::string folders =
        "[Folders]\nReportsL=" + Root + "/reports\nConfigsL=" + Root + "/configs/\nConfigExtension=cfg\n";
    auto plain = Scheme("12345678", false, folders);
    EXPECT_EQ(plain->GetReportFile(), Root + "/reports/12345678.RD6L.log");
    EXPECT_EQ(plain->GetConfigFile(), Root + "/configs/12345678.cfg");
    EXPECT_TRUE(fs::is_directory(Root + "/reports"));
    EXPECT_TRUE(fs::is_directory(Root + "/configs"));

    // A protected scheme ignores the given folders and uses <home>/RD6L, yet still takes
    // ConfigExtension, giving "12345678.cfg".
    auto protectedScheme = Scheme("12345678", true, folders);
    EXPECT_EQ(protectedScheme->GetReportFile(), Home + "/RD6L/12345678.RD6L.log");
    EXPECT_EQ(protectedScheme->GetConfigFile(), Home + "/RD6L/12345678.cfg");
}

TEST_F(SchemeFilesTest, PreferencesGoToTheDocumentsFolderOrHome)
{
    const std::string schemeFile = Root + "/my.scheme";
    std::ofstream(schemeFile) << "[TechNumber]\nName=t\nMemory=R\nAddr=0\nSize=8\n";

    // No user-directories file: home stands in, never the root folder.
    auto scheme = TCMScheme::FromFile(schemeFile, false, TestVariableRegistry());
    // FSchemeFileName is the file name without folder or extension.
    EXPECT_EQ(scheme->FSchemeFileName, "my");
    EXPECT_EQ(scheme->FSchemeFilePath, schemeFile);
    // No user-dirs.dirs exists yet under XDG_CONFIG_HOME, so preferences go to <home>/RD6L/<scheme
    // name>.ini.
    EXPECT_EQ(scheme->GetPreferencesFile(), Home + "/RD6L/my.ini");
    EXPECT_TRUE(fs::is_directory(Home + "/RD6L"));

    fs::create_directories(Root + "/config");
    // The same scheme object picks up the new file on its next call, so the folder is worked out
    // on each call.
    std::ofstream(Root + "/config/user-dirs.dirs") << "# written by the desktop\nXDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n";
    EXPECT_EQ(scheme->GetPreferencesFile(), Home + "/Документы/RD6L/my.ini");
    EXPECT_TRUE(fs::is_directory(Home + "/Документы/RD6L"));

    auto protectedScheme = TCMScheme::FromFile(schemeFile, true, TestVariableRegistry());
    fs::remove_all(Home);
    // A protected scheme uses a fixed preferences.ini. With home removed, it returns the name
    // without creating anything.
    EXPECT_EQ(protectedScheme->GetPreferencesFile(), Home + "/RD6L/preferences.ini");
    EXPECT_FALSE(fs::exists(Home));
}

// Run in a child that has no home at all: HOME unset and an account with no entry.
TEST_F(SchemeFilesTest, NoHomeRaisesAndCreatesNothing)
{
    auto scheme = Scheme("12345678");
    // Unsetting HOME and dropping ids happen in a child so the test process keeps its environment.
    // The exit code reports back: 0 if all three calls threw, 1 otherwise, and 3 if ids could not
    // be changed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("HOME");
        if (::setgid(54321) != 0 || ::setuid(54321) != 0)
            ::_exit(3);
        int raised = 0;
        for (int operation = 0; operation < 3; ++operation) {
            try {
                if (operation == 0)
                    scheme->GetReportFile();
                else if (operation == 1)
                    scheme->GetConfigFile();
                else
                    scheme->GetPreferencesFile();
            } catch (const Exception&) {
                ++raised;
            }
        }
        ::_exit(raised == 3 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "needs root to drop to an account without an entry";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Nothing was created at the root, so a missing home did not fall back to "/".
    EXPECT_FALSE(fs::exists("/RD6L"));
}

TEST_F(SchemeFilesTest, ConfigurationFilesRoundTrip)
{
    // The third variable shares the name a with the first. The saved section still lists a only
    // once.
    const std::string variables =
        "[Variable]\nType=raw\nName=a\nMemory=R\nAddr=0\nSize=2\nDefault=0102\n"
        "[Variable]\nType=string\nName=Имя\nMemory=R\nAddr=2\nSize=4\nDefault=abc\n"
        "[Variable]\nType=special\nName=a\n";
    auto scheme = Scheme("12345678", false, variables);
    dynamic_cast<TTestRawVariable&>(*scheme->FVariables[0]).FValue = {0xAB, 0xCD};
    scheme->FChanged = true;
    const std::string file = Root + "/device.cmconfig";
    {
        // A section that SaveConfig does not own is written first, to check that it survives.
        std::ofstream(file) << "[Other]\nkept=1\n";
    }
    // Saving records the file as FConfigFilePath and clears FChanged.
    scheme->SaveConfig(file);
    EXPECT_EQ(scheme->FConfigFilePath, file);
    EXPECT_FALSE(scheme->FChanged);
    const TMemIniFile saved(file);
    EXPECT_EQ(saved.ReadString("Other", "kept", ""), "1");
    std::vector<std::string> keys;
    saved.ReadSection("Config", keys);
    // Keys follow scheme order, with the tech number first.
    EXPECT_EQ(keys, (std::vector<std::string> {"Технологический номер", "a", "Имя"}));

    auto loaded = Scheme("", false, variables);
    loaded->FChanged = true;
    loaded->LoadConfig(file);
    EXPECT_EQ(loaded->FTechNumber->GetValueForList(), "12345678");
    // The raw value is shown as space-separated hex bytes. Имя reads back as its default, since
    // that is what was saved.
    EXPECT_EQ(loaded->FVariables[0]->GetValueForList(), "AB CD");
    EXPECT_EQ(loaded->FVariables[1]->GetValueForList(), "abc");
    EXPECT_EQ(loaded->FConfigFilePath, file);
    EXPECT_FALSE(loaded->FChanged);
}

// Variables that share a name share its key: the later one's value is saved, and loading
// gives it to both, also from a file another copy of the program wrote.
TEST_F(SchemeFilesTest, SharedNamesShareOneKey)
{
    const std::string variables = "[Variable]\nType=raw\nName=Скорость\nMemory=R\nAddr=0\nSize=1\nDefault=01\n"
                                  "[Variable]\nType=raw\nName=b\nMemory=R\nAddr=1\nSize=1\nDefault=03\n"
                                  "[Variable]\nType=raw\nName=Скорость\nMemory=R\nAddr=2\nSize=1\nDefault=02\n";
    auto scheme = Scheme("12345678", false, variables);
    dynamic_cast<TTestRawVariable&>(*scheme->FVariables[0]).FValue = {0x11};
    dynamic_cast<TTestRawVariable&>(*scheme->FVariables[2]).FValue = {0x22};
    const std::string file = Root + "/device.cmconfig";
    scheme->FChanged = true;
    scheme->SaveConfig(file);
    EXPECT_FALSE(scheme->FChanged);
    const TMemIniFile saved(file);
    std::vector<std::string> keys;
    saved.ReadSection("Config", keys);
    EXPECT_EQ(keys, (std::vector<std::string> {"Технологический номер", "Скорость", "b"}));
    // The key sits at the first variable's position, but the value saved is the later variable's,
    // 22.
    EXPECT_EQ(saved.ReadString("Config", "Скорость", ""), "22");

    auto loaded = Scheme("", false, variables);
    loaded->LoadConfig(file);
    EXPECT_EQ(loaded->FVariables[0]->GetValueForList(), "22");
    EXPECT_EQ(loaded->FVariables[2]->GetValueForList(), "22");
    EXPECT_EQ(loaded->FConfigFilePath, file);

    // Written elsewhere, in another order and with a key of its own.
    std::ofstream(file, std::ios::trunc) << "[Config]\nextra=1\nСкорость=7F\nТехнологический номер=87654321\n";
    loaded->LoadConfig(file);
    EXPECT_EQ(loaded->FTechNumber->GetValueForList(), "87654321");
    EXPECT_EQ(loaded->FVariables[0]->GetValueForList(), "7F");
    EXPECT_EQ(loaded->FVariables[1]->GetValueForList(), "03");
    EXPECT_EQ(loaded->FVariables[2]->GetValueForList(), "7F");
}

} // namespace
