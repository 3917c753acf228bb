/*
 * Tests for the logging helpers: time and line formatting, program name extraction, the traffic
 * switches, and AppendLineToLogFile. AppendLineToLogFile appends one line per call to a file it
 * creates with private permissions. It does not write through symlinked files or folders, drops
 * lines it cannot write without raising, and keeps lines from concurrent callers whole. File tests
 * run in a fresh folder under /tmp that is removed afterwards.
 */
#include "ExchangeContextUnit.h"
#include "LogUnit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Returns the whole file as raw bytes; a missing file reads as empty.
std::string ReadFile(const std::string& aPath)
{
    std::ifstream in(aPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/rd6-logtest-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(Folder); }

    TExchangeContext Context;
    std::string Folder;
};

// Builds a local time of day on a fixed calendar day. A tm_isdst of -1 lets mktime decide daylight
// saving, so the hour passed in is the hour formatted back.
std::chrono::system_clock::time_point LocalTime(int aHour, int aMinute, int aSecond, int aMillisecond)
{
    std::tm local {};
    local.tm_year = 124;
    local.tm_mon = 5;
    local.tm_mday = 1;
    local.tm_hour = aHour;
    local.tm_min = aMinute;
    local.tm_sec = aSecond;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(aMillisecond);
}

TEST(LogLineTest, TimeIsLocal24HourWithMilliseconds)
{
    EXPECT_EQ(FormatLogTime(LocalTime(12, 0, 1, 5)), "12:00:01.005");
    EXPECT_EQ(FormatLogTime(LocalTime(23, 59, 59, 999)), "23:59:59.999");
    EXPECT_EQ(FormatLogTime(LocalTime(0, 7, 0, 0)), "00:07:00.000");
    // The live clock must also fit the 24-hour HH:MM:SS.mmm shape.
    EXPECT_TRUE(std::regex_match(FormatLogTime(std::chrono::system_clock::now()),
                                 std::regex(R"(([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{3})")));
}

TEST(LogLineTest, Formats)
{
    const uint8_t bytes[] = {0x01, 0xAB, 0x10};
    // Bytes appear as uppercase hex pairs with no separator, after the bracketed time, host:port
    // and the direction.
    EXPECT_EQ(FormatNetLogLine("12:00:01.005", "192.168.0.1", 502, ">>", bytes), "[12:00:01.005] 192.168.0.1:502: >> 01AB10");
    // Without bytes the blank after the direction stays.
    EXPECT_EQ(FormatNetLogLine("12:00:01.005", "127.0.0.2", 1337, "<connected>", {}),
              "[12:00:01.005] 127.0.0.2:1337: <connected> ");
    EXPECT_EQ(FormatCOMLogLine("12:00:01.005", ">>", "#01RD"), "[12:00:01.005]: >> #01RD");
}

TEST(LogLineTest, ProgramNameLosesFolderAndExtension)
{
    // Only the folder and the last extension are removed. A dot in a folder name is ignored,
    // "archive.tar.gz" keeps ".tar", and a name starting with a dot is kept whole.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/rd6d", "rd6d"},
        {"/opt/x/RD6L.bin", "RD6L"},
        {"/a.b/prog", "prog"},
        {"/x/archive.tar.gz", "archive.tar"},
        {"/x/.hidden", ".hidden"},
        {"plain", "plain"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(LogProgramName(path), name) << path;
}

TEST(LogLineTest, SwitchesStartOff)
{
    EXPECT_FALSE(COMTrafficLogEnabled);
    EXPECT_FALSE(TCPTrafficLogEnabled);
    EXPECT_FALSE(UDPTrafficLogEnabled);
}

TEST_F(LogFileTest, AppendsPrivateFileWhateverTheUmask)
{
    const std::string path = Folder + "/prog_exchange_udp.txt";
    // With umask 0 the file still comes out 0600, so its mode does not depend on the mask.
    const mode_t old = ::umask(0);
    AppendLineToLogFile(path, "first");
    AppendLineToLogFile(path, "second line");
    ::umask(old);
    EXPECT_EQ(ReadFile(path), "first\nsecond line\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFileTest, LinksAreNotFollowed)
{
    const std::string target = Folder + "/target";
    std::ofstream(target) << "keep";
    std::filesystem::create_directory(Folder + "/real");
    std::filesystem::create_symlink(target, Folder + "/link.txt");
    std::filesystem::create_directory_symlink(Folder + "/real", Folder + "/debug");

    // Neither a symlinked file nor a path through a symlinked folder is written: the target keeps
    // its text and the real folder stays empty.
    AppendLineToLogFile(Folder + "/link.txt", "line");
    AppendLineToLogFile(Folder + "/debug/file.txt", "line");
    EXPECT_EQ(ReadFile(target), "keep");
    EXPECT_TRUE(std::filesystem::is_empty(Folder + "/real"));
}

TEST_F(LogFileTest, UnwritablePlacesLoseTheLineQuietly)
{
    std::ofstream(Folder + "/debug") << "a file where the folder should be";
    // A file in place of the folder and a missing folder both lose the line without an exception,
    // and no folder is created.
    AppendLineToLogFile(Folder + "/debug/x.txt", "line");
    AppendLineToLogFile(Folder + "/missing/x.txt", "line");
    EXPECT_FALSE(std::filesystem::exists(Folder + "/missing"));
    EXPECT_EQ(ReadFile(Folder + "/debug"), "a file where the folder should be");
}

TEST_F(LogFileTest, LinesFromManyThreadsStayWhole)
{
    const std::string path = Folder + "/lines.txt";
    // Eight threads each append 200 copies of one line, whose length grows by 997 per thread, up
    // to 7029 characters for thread 7.
    constexpr int CThreads = 8;
    constexpr int CLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < CThreads; ++t)
        threads.emplace_back([&, t] {
            // Lines of different lengths, some long, so a torn write would show.
            const std::string line = "thread" + std::to_string(t) + ":" + std::string(50 + 997 * t, char('a' + t));
            for (int i = 0; i < CLines; ++i)
                AppendLineToLogFile(path, line);
        });
    for (auto& thread : threads)
        thread.join();

    std::ifstream in(path);
    std::string line;
    std::map<int, int> counts;
    while (std::getline(in, line)) {
        ASSERT_EQ(line.rfind("thread", 0), 0u) << "torn line";
        // The character after "thread" is the thread's single digit, since indexes run from 0 to
        // 7.
        const int t = line[6] - '0';
        ASSERT_EQ(line, "thread" + std::to_string(t) + ":" + std::string(50 + 997 * t, char('a' + t)));
        ++counts[t];
    }
    // Each thread must have exactly 200 whole lines, so none was lost or merged into another.
    for (int t = 0; t < CThreads; ++t)
        EXPECT_EQ(counts[t], CLines);
}

}  // namespace
