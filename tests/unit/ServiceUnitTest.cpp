/*
 * Tests CarryOutControlRequest against a real TPortSet whose ports are TQuietPort fakes; they
 * start unless their path is in the factory's Failing set. The fixture makes a root-owned 0755
 * temporary directory for ports and configuration and routes service log lines into Log as
 * "priority text". Add and Delete build the requests, and Refused also checks that the file is
 * unchanged byte for byte. ControlSocketAccessGroup is checked last, against /tmp.
 */
#include "ExceptionUnit.h"
#include "IniFileEditLockUnit.h"
#include "PortSetUnit.h"
#include "ServiceLogUnit.h"
#include "ServiceUnit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Ports that start unless their path is listed.
class TQuietPort : public IRD6Port {
public:
    // Holds a reference to the factory's set, so paths added later still decide; the factory must
    // outlive the port.
    explicit TQuietPort(const std::set<std::string>& aFailing) : FFailing(aFailing) {}
    void Load(const TMemIniFile&, const std::string& aVCPNumber) override { FVCP = aVCPNumber; }
    bool InitializeDevice(gid_t) override { return FFailing.count(FVCP) == 0; }
    void Start() override { FStarted = true; }
    void Terminate() override {}
    void WaitFor() override {}
    bool Started() const override { return FStarted; }

private:
    const std::set<std::string>& FFailing;
    std::string FVCP;
    bool FStarted = false;
};

class TQuietFactory : public IRD6PortFactory {
public:
    std::unique_ptr<IRD6Port> CreatePort(TServiceLogTarget) override { return std::make_unique<TQuietPort>(Failing); }
    // Port paths whose initialization fails.
    std::set<std::string> Failing;
};

class ControlRequestHandlingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path rules want root-owned directories, which only root can make here.
        if (::geteuid() != 0)
            GTEST_SKIP() << "port directories must be owned by root";
        std::string pattern = "/tmp/rd6-hd-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Directory = pattern;
        ASSERT_EQ(::chmod(Directory.c_str(), 0755), 0);
        ConfigFile = Directory + "/rd6d.conf";
        // Each line goes into Log as "<priority> <text>", so tests check both.
        SetServiceLogSink([this](int aPriority, const std::string& aText) {
            Log.push_back(std::to_string(aPriority) + " " + aText);
        });
        // Made after the sink is set, so whatever the set logs reaches Log.
        Ports = std::make_unique<TPortSet>(Factory, ConfigFile, static_cast<gid_t>(-1));
    }
    void TearDown() override
    {
        // The set goes first, so stopping ports still log into Log and still see Factory; then the
        // sink is cleared before the fixture it writes into is destroyed.
        Ports.reset();
        SetServiceLogSink({});
        for (const std::string& extra : Extra)
            std::filesystem::remove_all(extra);
        if (!Directory.empty())
            std::filesystem::remove_all(Directory);
    }

    std::string Port(const std::string& aName) const { return Directory + "/" + aName; }
    std::string ReadConfig() const
    {
        std::ifstream in(ConfigFile, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    // aLine becomes RD6Interface and aKind Interface; the tests below show 2 written as usb and 3
    // as udp.
    TControlReply Add(const std::string& aVCP, int aLine, int aKind, const std::string& aTech, const std::string& aIP)
    {
        TControlRequest request;
        request.Command = TControlCommand::Add;
        request.VCP = aVCP;
        request.RD6Interface = aLine;
        request.Interface = aKind;
        request.TechNumber = aTech;
        request.IPAddress = aIP;
        return CarryOutControlRequest(request, ConfigFile, Requester, *Ports);
    }
    TControlReply Delete(const std::string& aVCP)
    {
        TControlRequest request;
        request.Command = TControlCommand::Delete;
        request.VCP = aVCP;
        return CarryOutControlRequest(request, ConfigFile, Requester, *Ports);
    }
    // The reply of an add that must change nothing.
    std::string Refused(const std::string& aVCP, int aLine, int aKind, const std::string& aTech, const std::string& aIP)
    {
        // Read before and compared after, so a refused add that still wrote fails here.
        const std::string before = ReadConfig();
        const TControlReply reply = Add(aVCP, aLine, aKind, aTech, aIP);
        EXPECT_FALSE(reply.Success);
        EXPECT_EQ(ReadConfig(), before);
        return reply.Message;
    }

    std::string Directory;
    std::string ConfigFile;
    std::vector<std::string> Log;
    std::vector<std::string> Extra;
    TPortRequester Requester;
    // Declared before Ports, so it is destroyed after the set that holds its ports.
    TQuietFactory Factory;
    std::unique_ptr<TPortSet> Ports;
};

TEST_F(ControlRequestHandlingTest, AddWritesTheSectionAndServesThePort)
{
    const TControlReply reply = Add(Port("ttyS3"), 0, 2, "12345678", "192.168.1.240");
    EXPECT_TRUE(reply.Success) << reply.Message;
    // The IP address is written even for a usb port, and UDPPort defaults to 0.
    EXPECT_EQ(ReadConfig(), "[" + Port("ttyS3") +
                                "]\nInterface=usb\nTechNumber=12345678\nIPAddress=192.168.1.240\nUDPPort=0\nRD6Interface=0\n");
    EXPECT_TRUE(Ports->IsRunning(Port("ttyS3")));

    // The same path again replaces the port's settings (the configurator's edit).
    EXPECT_TRUE(Add(Port("ttyS3"), 1, 3, "", "127.0.0.2").Success);
    // TechNumber is written empty when none is given.
    EXPECT_EQ(ReadConfig(),
              "[" + Port("ttyS3") + "]\nInterface=udp\nTechNumber=\nIPAddress=127.0.0.2\nUDPPort=0\nRD6Interface=1\n");
    EXPECT_TRUE(Ports->IsRunning(Port("ttyS3")));
}

TEST_F(ControlRequestHandlingTest, AddOfAPortThatDoesNotStartSaysSoAndKeepsTheSection)
{
    Factory.Failing.insert(Port("ttyS1"));
    const TControlReply reply = Add(Port("ttyS1"), 0, 2, "12345678", "");
    EXPECT_FALSE(reply.Success);
    // The reply carries the set's init message, while the section stays in the file.
    EXPECT_EQ(reply.Message, "Could not initialize device \"" + Port("ttyS1") + "\"");
    EXPECT_NE(ReadConfig().find("[" + Port("ttyS1") + "]"), std::string::npos);
}

// The port rules decide (their own table tests them): one refusal of each kind shows they are
// used, for the requester the socket names.
TEST_F(ControlRequestHandlingTest, RefusedAddsChangeNothing)
{
    ASSERT_TRUE(Add(Port("ttyS1"), 0, 2, "12345678", "").Success);
    const std::string group = Directory + "/group";
    std::filesystem::create_directory(group);
    ::chmod(group.c_str(), 0775);

    const std::string invalid = "invalid path (/<dir>/.../<name>)";
    EXPECT_EQ(Refused("/etc/passwd", 0, 2, "33333333", ""), "\"/etc/passwd\": " + invalid);
    EXPECT_EQ(Refused(group + "/p", 0, 2, "33333333", ""),
              "\"" + group + "/p\": " + invalid + ": directory " + group + " is writable by others than root");
    EXPECT_EQ(Refused(Port("ttyS2"), 0, 2, "12345678", ""), "\"usb:12345678 232\": device with such parameters already present");
    // Directory + "-a" starts with Directory's characters but lies outside it, so the check is by
    // directory, not by string prefix.
    const std::string sibling = Directory + "-a";
    Extra.push_back(sibling);
    std::filesystem::create_directory(sibling);
    ::chmod(sibling.c_str(), 0755);
    // A requester who is not root and is limited to Directory.
    Requester = {false, Directory};
    EXPECT_EQ(Refused(sibling + "/b", 0, 2, "33333333", ""),
              "\"" + sibling + "/b\": " + invalid + ": only root may name a port outside " + Directory);

    // The port added again as it is: the configurator's edit that changed nothing.
    EXPECT_TRUE(Add(Port("ttyS1"), 0, 2, "12345678", "").Success);
    EXPECT_TRUE(Add(Port("ttyS2"), 1, 2, "12345678", "").Success);
}

TEST_F(ControlRequestHandlingTest, AddWaitsForTheConfigurationLockThenGivesUp)
{
    // The file exists and is empty, so any write would show.
    std::ofstream(ConfigFile) << "";
    const TIniFileEditLock held(ConfigFile);
    // With the lock held elsewhere the add gives up by raising, writes nothing and starts no port.
    EXPECT_THROW(Add(Port("ttyS1"), 0, 2, "12345678", ""), Exception);
    EXPECT_EQ(ReadConfig(), "");
    EXPECT_TRUE(Ports->VCPs().empty());
}

TEST_F(ControlRequestHandlingTest, DeleteRemovesExactlyThatSection)
{
    ASSERT_TRUE(Add(Port("ttyS1"), 0, 2, "12345678", "").Success);
    const std::string before = ReadConfig();
    // No such section: the error -d gives, and the file stays as it was.
    for (const std::string& missing : {Port("TTYS1"), std::string("/nonexistent/dir/ttyS1")}) {
        const TControlReply reply = Delete(missing);
        EXPECT_FALSE(reply.Success);
        EXPECT_EQ(reply.Message, "\"" + missing + "\": device not found");
    }
    EXPECT_EQ(ReadConfig(), before);
    EXPECT_TRUE(Ports->IsRunning(Port("ttyS1")));
    EXPECT_TRUE(Delete(Port("ttyS1")).Success);
    // Deleting the only section leaves an empty file and an empty set.
    EXPECT_EQ(ReadConfig(), "");
    EXPECT_TRUE(Ports->VCPs().empty());
}

TEST_F(ControlRequestHandlingTest, ReloadLogsAndReconciles)
{
    // The section lacks TechNumber, UDPPort and RD6Interface, yet the port still starts.
    std::ofstream(ConfigFile) << "[" + Port("ttyS1") + "]\nInterface=udp\nIPAddress=127.0.0.2\n";
    Log.clear();
    TControlRequest request;
    request.Command = TControlCommand::Reload;
    EXPECT_TRUE(CarryOutControlRequest(request, ConfigFile, Requester, *Ports).Success);
    ASSERT_EQ(Log.size(), 2u);
    // Both lines have priority 5.
    EXPECT_EQ(Log[0], "5 Reloading config...");
    EXPECT_EQ(Log[1], "5 Device \"" + Port("ttyS1") + "\" started");
}

TEST(ControlSocketAccessGroupTest, IsTheGroupOfTheSocketsDirectory)
{
    struct stat status{};
    ASSERT_EQ(::stat("/tmp", &status), 0);
    // The answer is the group of the socket's directory; the socket itself need not exist.
    EXPECT_EQ(ControlSocketAccessGroup("/tmp/rd6d.socket"), status.st_gid);
    // For a directory that does not exist the answer is (gid_t)-1.
    EXPECT_EQ(ControlSocketAccessGroup("/nonexistent/rd6d.socket"), static_cast<gid_t>(-1));
}

} // namespace
