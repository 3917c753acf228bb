// Traffic logs, each from a copy of the probe program in a fresh folder: the logs go to the
// folder "debug" beside the program's file.
#include "NetTestSupport.h"

#include "NetProcess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

// Matches a bracketed 24-hour time with milliseconds, such as [09:05:59.123]. Its hour alternation
// is capture group 1 of every regex built from it.
const std::string CTime = R"(\[([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{3}\])";

// Reads a file line by line. A missing file gives an empty vector.
std::vector<std::string> Lines(const fs::path& aPath)
{
    std::ifstream in(aPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Escaped(const std::string& aText)
{
    return std::regex_replace(aText, std::regex(R"([.\[\]])"), R"(\$&)");
}

class NetLogTest : public NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        if (HasFatalFailure())
            return;
        char folder[] = "/tmp/rd6-netlog-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        Folder = folder;
        // The copy's name has an extension: the log files are named without it.
        Program = Folder / "netprobe.bin";
        // The probe runs from this copy, so its debug folder lands inside this test's temporary
        // folder. owner_all makes the copy executable.
        fs::copy_file(RD6_NET_PROBE_PATH, Program);
        fs::permissions(Program, fs::perms::owner_all);
        // Sixteen pattern bytes at address 0x10 are what every read below expects back.
        Converter->WriteMemory(0, 0x10, PatternBytes(16, 1));
        ServeUdp();
        ServeTcp();
    }
    void TearDown() override
    {
        if (!Folder.empty())
            fs::remove_all(Folder);
    }

    int Run(std::vector<std::string> aArguments)
    {
        // The program path is both the file executed and argv[0]. The result is the exit status,
        // or -1 when the run takes longer than 30 s.
        aArguments.insert(aArguments.begin(), Program.string());
        TChildProcess probe(aArguments);
        return probe.Wait(30000);
    }
    // Arguments for a 16-byte read at 0x10 over UDP port 1337. With an empty aLog no --log switch
    // is passed, so nothing is logged.
    std::vector<std::string> UdpRead(const std::string& aLog = "")
    {
        std::vector<std::string> arguments;
        if (!aLog.empty())
            arguments = {"--log", aLog};
        for (const char* word : {"udp-read", Address.c_str(), "1337", "0x10", "16"})
            arguments.push_back(word);
        return arguments;
    }
    std::vector<std::string> TcpRead(const std::string& aLog, uint16_t aPort)
    {
        std::vector<std::string> arguments = {"--log", aLog, "tcp-read", Address, std::to_string(aPort), "0x10", "16"};
        return arguments;
    }

    fs::path Folder;
    fs::path Program;
};

// Without --log, no exchange, not even com, creates the debug folder.
TEST_F(NetLogTest, SwitchesOffLeaveNoFolder)
{
    EXPECT_EQ(Run(UdpRead()), 0);
    EXPECT_EQ(Run({"tcp-read", Address, std::to_string(Port), "0x10", "16"}), 0);
    EXPECT_EQ(Run({"com", "#01RD"}), 0);
    EXPECT_FALSE(fs::exists(Folder / "debug"));
}

TEST_F(NetLogTest, UdpLines)
{
    ASSERT_EQ(Run(UdpRead("udp")), 0);
    const fs::path file = Folder / "debug" / "netprobe_exchange_udp.txt";
    const auto lines = Lines(file);
    ASSERT_EQ(lines.size(), 2u);
    const std::string endpoint = " " + Escaped(Address) + ":1337: ";
    // Expects one sent line and one received line. The received line holds four zero bytes
    // followed by the 16 bytes read.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(CTime + endpoint + ">> 1000000010008000"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(CTime + endpoint + "<< 00000000" + Hex(PatternBytes(16, 1)))))
        << lines[1];
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The log file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(Folder / "debug" / "netprobe_exchange_tcp.txt"));
}

TEST_F(NetLogTest, TcpLines)
{
    ASSERT_EQ(Run(TcpRead("tcp", Port)), 0);
    const auto lines = Lines(Folder / "debug" / "netprobe_exchange_tcp.txt");
    ASSERT_EQ(lines.size(), 3u);
    const std::string endpoint = " " + Escaped(Address) + ":" + std::to_string(Port) + ": ";
    // TCP logs the connection before the request and the answer.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(CTime + endpoint + "<connected> "))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(CTime + endpoint + ">> 1000000010008000"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(CTime + endpoint + "<< 00000000" + Hex(PatternBytes(16, 1)))))
        << lines[2];
}

TEST_F(NetLogTest, RefusedConnectionIsATimeoutLine)
{
    const uint16_t closed = TestPort("closed");
    // No listener is set up on this port here, so the read fails with exit 1 and every logged line
    // is a timeout.
    EXPECT_EQ(Run(TcpRead("tcp", closed)), 1);
    const auto lines = Lines(Folder / "debug" / "netprobe_exchange_tcp.txt");
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_match(line, std::regex(CTime + " " + Escaped(Address) + ":" + std::to_string(closed) +
                                                      ": <timeout> ")))
            << line;
}

TEST_F(NetLogTest, ComLine)
{
    ASSERT_EQ(Run({"--log", "com", "com", "#01RD 0A"}), 0);
    const auto lines = Lines(Folder / "debug" / "netprobe_exchange_com.txt");
    ASSERT_EQ(lines.size(), 1u);
    // A COM line has no endpoint, only the time and the sent text.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(CTime + ": >> #01RD 0A"))) << lines[0];
}

TEST_F(NetLogTest, FileNamedDebugDoesNotStopExchanges)
{
    // A regular file takes the name debug and the folder is made read-only, so no debug folder can
    // be created. Both reads must still succeed.
    std::ofstream(Folder / "debug") << "not a folder";
    ::chmod((Folder / "debug").c_str(), 0444);
    ::chmod(Folder.c_str(), 0555);  // root ignores it; an ordinary user could not create the folder either
    EXPECT_EQ(Run(UdpRead("udp")), 0);
    EXPECT_EQ(Run(TcpRead("tcp", Port)), 0);
    ::chmod(Folder.c_str(), 0700);
    EXPECT_TRUE(fs::is_regular_file(Folder / "debug"));
}

TEST_F(NetLogTest, ThreadsLoggingAtOnceKeepLinesWhole)
{
    ASSERT_EQ(Run({"--log", "udp", "log-threads"}), 0);
    std::map<int, int> counts;
    for (const auto& line : Lines(Folder / "debug" / "netprobe_exchange_udp.txt")) {
        std::smatch match;
        // Group 2 is the address's last digit, which equals the thread number t. Group 3 is the
        // hex payload, which must be 40 + 300 t bytes of value t (for t = 7: 2140 bytes, 4280 hex
        // digits).
        ASSERT_TRUE(std::regex_match(line, match, std::regex(CTime + R"( 127\.0\.0\.(\d):100\d: >> ((..)*))"))) << line;
        const int t = std::stoi(match[2]);
        EXPECT_EQ(match[3].str(), Hex(TBytes(40 + 300 * t, static_cast<uint8_t>(t))));
        ++counts[t];
    }
    // Each of the 8 threads must leave exactly 100 whole lines.
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(counts[t], 100);
}

}  // namespace
