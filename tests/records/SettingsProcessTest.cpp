// Two processes saving different ports into one configuration file at the same time: the
// file's edit lock spans each read-modify-write, so neither loses the other's section.
#include "TRD6SettingsUnit.h"

#include "IniFilesUnit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(SettingsProcessTest, TwoProcessesSavingDifferentSectionsLoseNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: port directories must be owned by root";
    // mkdtemp rewrites the XXXXXX in place, so the string then holds the created directory's path.
    std::string pattern = "/tmp/rd6-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string base = pattern;
    // mkdtemp creates the directory with mode 0700; it is widened to 0755 before any port paths
    // are placed under it.
    ASSERT_EQ(chmod(base.c_str(), 0755), 0);
    const std::string configFile = base + "/rd6d.conf";
    constexpr int CRounds = 40;

    // Each process adds its own ports, one save per port.
    auto saveRounds = [&](const std::string& aPrefix, int aLine) {
        for (int round = 0; round < CRounds; ++round) {
            TRD6Settings settings;
            settings.ExchangeInterface.FInterface = CExchangeInterfaceUSB;
            // A per-round number, such as 10000005 for round 5, lets the final check tell which
            // round a section came from.
            settings.ExchangeInterface.FTechNumber = std::to_string(10000000 + round);
            settings.RD6Interface = aLine;
            // The port path differs per process and round, so every save adds a section under its
            // own VCP.
            settings.VCP = base + "/" + aPrefix + std::to_string(round);
            settings.Save(configFile);
        }
    };
    // Both processes save into the same file at once; the child leaves through _exit so it never
    // runs the test framework's teardown in its copy of the process.
    const pid_t child = fork();
    if (child == 0) {
        try {
            saveRounds("ttyA", 0);
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    EXPECT_NO_THROW(saveRounds("ttyB", 1));
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const TMemIniFile ini(configFile);
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    // 40 rounds in each of 2 processes give 80 sections; a save that wrote back a stale read would
    // leave fewer.
    EXPECT_EQ(sections.size(), size_t(2 * CRounds));
    for (int round = 0; round < CRounds; ++round) {
        for (const auto& [prefix, line] : {std::pair{"ttyA", 0}, std::pair{"ttyB", 1}}) {
            TRD6Settings loaded;
            // -1 is a line no save wrote, so a section that Load fails to find cannot pass the
            // line check.
            loaded.RD6Interface = -1;
            loaded.Load(ini, base + "/" + prefix + std::to_string(round));
            EXPECT_EQ(loaded.ExchangeInterface.FTechNumber, std::to_string(10000000 + round));
            EXPECT_EQ(loaded.RD6Interface, line);
        }
    }
    std::filesystem::remove_all(base);
}

} // namespace
