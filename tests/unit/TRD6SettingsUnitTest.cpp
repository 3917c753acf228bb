/*
 * These tests cover how a port record is saved to and loaded from an INI configuration file, how a
 * new record picks a free port name, how its link is described, and which values Save refuses. The
 * fixture makes a fresh root-owned 0755 directory with a port directory and a config file path,
 * and skips when not run as root. UsbPort and EthernetPort build minimal records, and AsLoaded
 * adds the link defaults Load fills in so records can be compared field by field. The refusal test
 * checks that a rejected Save leaves the file's bytes, inode and directory listing unchanged.
 */
#include "TRD6SettingsUnit.h"

#include "ExceptionUnit.h"
#include "IniFilesUnit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A root-owned 0755 directory per test, holding the port directory and the configuration file.
class TRD6SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: port directories must be owned by root";
        std::string pattern = "/tmp/rd6-settings-XXXXXX";
        // mkdtemp replaces the XXXXXX in place and creates the directory with mode 0700, hence the
        // chmod to 0755 that the parent checks need.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Base = pattern;
        ASSERT_EQ(chmod(Base.c_str(), 0755), 0);
        Ports = Base + "/ports";
        ConfigFile = Base + "/rd6d.conf";
        ASSERT_EQ(mkdir(Ports.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        // Base stays empty when SetUp skipped before mkdtemp, so nothing is removed then.
        if (!Base.empty())
            std::filesystem::remove_all(Base);
    }

    static std::string ReadBytes(const std::string& aPath)
    {
        std::ifstream in(aPath, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    static void WriteBytes(const std::string& aPath, const std::string& aBytes)
    {
        // Truncates, so the file holds exactly the given bytes.
        std::ofstream(aPath, std::ios::binary | std::ios::trunc) << aBytes;
    }
    std::vector<std::string> BaseNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Base))
            names.push_back(entry.path().filename().string());
        // Sorted so that two listings compare equal whatever order the directory returns.
        std::sort(names.begin(), names.end());
        return names;
    }

    // A record as "rd6d -a" builds it: everything empty or 0 but what the command sets.
    TRD6Settings UsbPort(const std::string& aName, const std::string& aTechNumber, int aLine) const
    {
        TRD6Settings settings;
        settings.ExchangeInterface.FInterface = CExchangeInterfaceUSB;
        settings.ExchangeInterface.FTechNumber = aTechNumber;
        settings.RD6Interface = aLine;
        settings.VCP = Ports + "/" + aName;
        return settings;
    }
    TRD6Settings EthernetPort(const std::string& aName, const std::string& aIPAddress, int aLine) const
    {
        TRD6Settings settings;
        settings.ExchangeInterface.FInterface = CExchangeInterfaceEthernetUDP;
        settings.ExchangeInterface.FIPAddress = aIPAddress;
        settings.RD6Interface = aLine;
        settings.VCP = Ports + "/" + aName;
        return settings;
    }

    std::string Base, Ports, ConfigFile;
};

// What a record looks like after Load: the link defaults, and UDP port 1337.
TRD6Settings AsLoaded(TRD6Settings aSettings)
{
    TExchangeInterface& link = aSettings.ExchangeInterface;
    // Load sets UDP port 1337 even when the file holds another value, as the 5000 in LoadCases
    // shows; the COM and TCP fields get these defaults.
    link.FUDPPort = 1337;
    link.FCOMPort = "/dev/ttyS0";
    link.FCOMSpeed = 9600;
    link.FCOMAddress = 1;
    link.FTCPPort = 502;
    return aSettings;
}

void ExpectSameSettings(const TRD6Settings& aActual, const TRD6Settings& aExpected)
{
    const TExchangeInterface& actual = aActual.ExchangeInterface;
    const TExchangeInterface& expected = aExpected.ExchangeInterface;
    EXPECT_EQ(actual.FInterface, expected.FInterface);
    EXPECT_EQ(actual.FTechNumber, expected.FTechNumber);
    EXPECT_EQ(actual.FCOMPort, expected.FCOMPort);
    EXPECT_EQ(actual.FCOMSpeed, expected.FCOMSpeed);
    EXPECT_EQ(actual.FCOMAddress, expected.FCOMAddress);
    EXPECT_EQ(actual.FIPAddress, expected.FIPAddress);
    EXPECT_EQ(actual.FTCPPort, expected.FTCPPort);
    EXPECT_EQ(actual.FUDPPort, expected.FUDPPort);
    EXPECT_EQ(aActual.RD6Interface, aExpected.RD6Interface);
    EXPECT_EQ(aActual.VCP, aExpected.VCP);
    EXPECT_EQ(aActual.VCPInitialized, aExpected.VCPInitialized);
}

TEST_F(TRD6SettingsTest, AUsbPortAsTheAddCommandBuildsItGivesTheGoldenSection)
{
    UsbPort("ttyS2", "12345678", 1).Save(ConfigFile);
    // Every key is written even when empty or 0, in this order, under a section named by the full
    // port path.
    EXPECT_EQ(ReadBytes(ConfigFile), "[" + Ports + "/ttyS2]\n"
                                     "Interface=usb\n"
                                     "TechNumber=12345678\n"
                                     "IPAddress=\n"
                                     "UDPPort=0\n"
                                     "RD6Interface=1\n");
}

TEST_F(TRD6SettingsTest, SavedPortsLoadBack)
{
    // A non-ASCII directory name checks that the path survives as bytes in the section name.
    ASSERT_EQ(mkdir((Base + "/порты").c_str(), 0755), 0);
    TRD6Settings cyrillic = EthernetPort("ttyS9", "10.0.0.5", 0);
    cyrillic.VCP = Base + "/порты/ttyS9";
    TRD6Settings both = UsbPort("ttyS3", "87654321", 0);  // as RD6L sends it: both fields
    both.ExchangeInterface.FIPAddress = "192.168.1.240";
    both.ExchangeInterface.FUDPPort = 4000;
    const TRD6Settings cases[] = {UsbPort("ttyS1", "12345678", 1), EthernetPort("ttyS2", "10.0.0.5", 1), both,
                                  cyrillic};
    for (const TRD6Settings& saved : cases) {
        SCOPED_TRACE(saved.VCP);
        saved.Save(ConfigFile);
        TRD6Settings loaded;
        loaded.VCPInitialized = 1;  // never touched by Load
        loaded.Load(ConfigFile, saved.VCP);
        TRD6Settings expected = AsLoaded(saved);
        expected.VCPInitialized = 1;
        ExpectSameSettings(loaded, expected);
    }
    std::vector<std::string> sections;
    TMemIniFile(ConfigFile).ReadSections(sections);
    // Each of the four paths makes its own section, so repeated saves add one section per path and
    // never a second one.
    EXPECT_EQ(sections.size(), std::size(cases));
}

TEST_F(TRD6SettingsTest, SaveKeepsOtherSectionsAndForeignKeys)
{
    const std::string vcp = Ports + "/ttyS1";
    // The section already holds an unknown key plus an old interface and tech number.
    WriteBytes(ConfigFile, "[other]\nkey=value\n\n[" + vcp + "]\nForeign=1\nInterface=udp\nTechNumber=11111111\n");
    // Save replaces only its own keys: the other section and Foreign survive, while Interface and
    // TechNumber take the new values.
    UsbPort("ttyS1", "12345678", 0).Save(ConfigFile);
    const TMemIniFile ini(ConfigFile);
    EXPECT_EQ(ini.ReadString("other", "key", ""), "value");
    EXPECT_EQ(ini.ReadString(vcp, "Foreign", ""), "1");
    EXPECT_EQ(ini.ReadString(vcp, "Interface", ""), "usb");
    EXPECT_EQ(ini.ReadString(vcp, "TechNumber", ""), "12345678");
    // Saving the same path again is no case twin.
    EXPECT_NO_THROW(UsbPort("ttyS1", "12345678", 1).Save(ConfigFile));
}

TEST_F(TRD6SettingsTest, LoadCases)
{
    TMemIniFile ini;
    // Interface values ignore case ("UDP"). "serial" is not a known kind, so it reads as
    // CExchangeInterfaceNull.
    ini.SetText("[/p/a]\nInterface=UDP\nIPAddress=10.1.2.3\nUDPPort=5000\nRD6Interface=1\n"
                "[/p/b]\nInterface=usb\nTechNumber=12345678\n"
                "[/p/c]\nInterface=serial\nRD6Interface=7\n");
    struct TCase {
        const char* Section;
        int LineBefore;
        int32_t Kind;
        const char* TechNumber;
        const char* IPAddress;
        int Line;
    };
    const TCase cases[] = {
        {"/p/a", 0, CExchangeInterfaceEthernetUDP, "10000000", "10.1.2.3", 1},
        {"/p/b", 1, CExchangeInterfaceUSB, "12345678", "192.168.0.1", 1},  // no key: kept
        {"/p/b", 0, CExchangeInterfaceUSB, "12345678", "192.168.0.1", 0},
        {"/p/c", 0, CExchangeInterfaceNull, "10000000", "192.168.0.1", 7},  // stored as read
        {"/p/missing", 1, CExchangeInterfaceNull, "10000000", "192.168.0.1", 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Section);
        TRD6Settings settings;
        settings.RD6Interface = c.LineBefore;
        settings.VCPInitialized = 1;
        settings.Load(ini, c.Section);
        EXPECT_EQ(settings.ExchangeInterface.FInterface, c.Kind);
        EXPECT_EQ(settings.ExchangeInterface.FTechNumber, c.TechNumber);
        EXPECT_EQ(settings.ExchangeInterface.FIPAddress, c.IPAddress);
        EXPECT_EQ(settings.ExchangeInterface.FUDPPort, 1337);
        EXPECT_EQ(settings.RD6Interface, c.Line);
        EXPECT_EQ(settings.VCP, c.Section);
        EXPECT_EQ(settings.VCPInitialized, 1);
    }
}

TEST_F(TRD6SettingsTest, InitializeTakesTheFirstFreePortName)
{
    struct TCase {
        const char* Name;
        std::function<void(const std::string&)> Prepare;  // given the port directory
        const char* Port;
    };
    // Numbering starts at 1. A regular file or a symlink, dangling or not, takes a name, while a
    // directory called ttyS1 does not.
    const TCase cases[] = {
        {"empty directory", [](const std::string&) {}, "ttyS1"},
        {"file and dangling link",
         [](const std::string& aDir) {
             std::ofstream(aDir + "/ttyS1") << "x";
             std::filesystem::create_symlink(aDir + "/nowhere", aDir + "/ttyS2");
         },
         "ttyS3"},
        {"link to a file",
         [](const std::string& aDir) {
             std::ofstream(aDir + "/target") << "x";
             std::filesystem::create_symlink(aDir + "/target", aDir + "/ttyS1");
         },
         "ttyS2"},
        {"directory", [](const std::string& aDir) { std::filesystem::create_directory(aDir + "/ttyS1"); }, "ttyS1"},
    };
    int round = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string dir = Base + "/init" + std::to_string(++round);
        std::filesystem::create_directory(dir);
        c.Prepare(dir);
        TRD6Settings settings;
        settings.ExchangeInterface.FCOMPort = "/dev/ttyUSB9";
        settings.ExchangeInterface.FCOMSpeed = 19200;
        settings.ExchangeInterface.FTCPPort = 777;
        settings.RD6Interface = 1;
        settings.VCPInitialized = 1;
        // Initialize resets the link to Ethernet UDP with its defaults, sets the line and
        // VCPInitialized to 0, and keeps the COM port, COM speed and TCP port set before.
        settings.Initialize(dir);
        EXPECT_EQ(settings.VCP, dir + "/" + c.Port);
        EXPECT_EQ(settings.ExchangeInterface.FInterface, CExchangeInterfaceEthernetUDP);
        EXPECT_EQ(settings.ExchangeInterface.FTechNumber, "10000000");
        EXPECT_EQ(settings.ExchangeInterface.FIPAddress, "192.168.1.240");
        EXPECT_EQ(settings.ExchangeInterface.FUDPPort, 1337);
        EXPECT_EQ(settings.ExchangeInterface.FCOMPort, "/dev/ttyUSB9");
        EXPECT_EQ(settings.ExchangeInterface.FCOMSpeed, 19200u);
        EXPECT_EQ(settings.ExchangeInterface.FTCPPort, 777);
        EXPECT_EQ(settings.RD6Interface, 0);
        EXPECT_EQ(settings.VCPInitialized, 0);
    }
}

TEST(TRD6SettingsDescriptionTest, ByKind)
{
    struct TCase {
        int32_t Kind;
        const char* Full;
        const char* Brief;
    };
    // Only USB and Ethernet UDP are described. WiFi TCP, Null and an unknown -1 all give "---" in
    // both forms.
    const TCase cases[] = {
        {CExchangeInterfaceUSB, "[USB] 12345678", "usb: 12345678"},
        {CExchangeInterfaceEthernetUDP, "[Ethernet] 10.0.0.5", "eth: 10.0.0.5"},
        {CExchangeInterfaceWiFiTCP, "---", "---"},
        {CExchangeInterfaceNull, "---", "---"},
        {-1, "---", "---"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Kind);
        TRD6Settings settings;
        settings.ExchangeInterface.FInterface = c.Kind;
        settings.ExchangeInterface.FTechNumber = "12345678";
        settings.ExchangeInterface.FIPAddress = "10.0.0.5";
        EXPECT_EQ(settings.CreateExchangeInterfaceDescription(), c.Full);
        EXPECT_EQ(settings.CreateBriefExchangeInterfaceDescription(), c.Brief);
    }
}

// Each refusal raises the text "rd6d -a" gives for the field and leaves the file as it was:
// same bytes, same inode, no temporary file beside it.
TEST_F(TRD6SettingsTest, HostileValuesAreRefusedAndTheFileIsUntouched)
{
    UsbPort("ttyS1", "11111111", 0).Save(ConfigFile);
    // mkdir's mode is reduced by the umask, so chmod sets group write explicitly.
    ASSERT_EQ(mkdir((Base + "/open").c_str(), 0775), 0);
    ASSERT_EQ(chmod((Base + "/open").c_str(), 0775), 0);

    struct TCase {
        const char* Name;
        TRD6Settings Settings;
        std::string Text;
    };
    // Each builder starts from a valid record and spoils one field, so the refusal text names that
    // field.
    auto usb = [&](const std::string& aTechNumber) { return UsbPort("ttyS5", aTechNumber, 0); };
    auto ethernet = [&](const std::string& aIPAddress) { return EthernetPort("ttyS5", aIPAddress, 1); };
    auto withKind = [&](int32_t aKind) {
        TRD6Settings settings = UsbPort("ttyS5", "12345678", 0);
        settings.ExchangeInterface.FInterface = aKind;
        return settings;
    };
    auto withLine = [&](int aLine) { return UsbPort("ttyS5", "12345678", aLine); };
    auto withPath = [&](const std::string& aPath) {
        TRD6Settings settings = UsbPort("ttyS5", "12345678", 0);
        settings.VCP = aPath;
        return settings;
    };
    TRD6Settings usbWithBadIP = usb("12345678");
    usbWithBadIP.ExchangeInterface.FIPAddress = "1.2.3";
    TRD6Settings ethernetWithBadTechNumber = ethernet("10.0.0.5");
    ethernetWithBadTechNumber.ExchangeInterface.FTechNumber = "1234";

    const std::string twin = Ports + "/TTYS1";
    // Tech numbers must be exactly 8 ASCII digits and addresses strict dotted quads, and both are
    // checked whatever the kind. Only the USB and Ethernet UDP kinds pass; the text names the
    // known kinds (none, com, wifi) and prints others as numbers. Lines must be 0 or 1. Paths must
    // be absolute, contain no ']', differ from existing sections by more than letter case, and sit
    // in an existing parent that is not group-writable and not a symlink.
    const TCase cases[] = {
        {"7 digits", usb("1234567"), InvalidTechNumberText("1234567")},
        {"9 digits", usb("123456789"), InvalidTechNumberText("123456789")},
        {"a letter", usb("1234567a"), InvalidTechNumberText("1234567a")},
        {"a new section", usb("1234\n[x]"), InvalidTechNumberText("1234\n[x]")},
        {"full-width digits", usb("１２３４５６７８"), InvalidTechNumberText("１２３４５６７８")},
        {"empty tech number", usb(""), InvalidTechNumberText("")},
        {"leading zeros", ethernet("192.168.000.1"), InvalidIPAddressText("192.168.000.1")},
        {"leading blank", ethernet(" 192.168.0.1"), InvalidIPAddressText(" 192.168.0.1")},
        {"trailing CR", ethernet("1.2.3.4\r"), InvalidIPAddressText("1.2.3.4\r")},
        {"empty IP", ethernet(""), InvalidIPAddressText("")},
        {"USB with a bad IP", usbWithBadIP, InvalidIPAddressText("1.2.3")},
        {"Ethernet with a bad tech number", ethernetWithBadTechNumber, InvalidTechNumberText("1234")},
        {"kind 0", withKind(0), InvalidExchangeInterfaceText("none")},
        {"kind 1", withKind(1), InvalidExchangeInterfaceText("com")},
        {"kind 4", withKind(4), InvalidExchangeInterfaceText("wifi")},
        {"kind 8", withKind(8), InvalidExchangeInterfaceText("8")},
        {"kind -1", withKind(-1), InvalidExchangeInterfaceText("-1")},
        {"line 2", withLine(2), InvalidRemoteInterfaceText("2")},
        {"line -1", withLine(-1), InvalidRemoteInterfaceText("-1")},
        {"case twin", withPath(twin), CaseTwinPathText(twin)},
        {"relative path", withPath("ttyS5"), InvalidPathText("ttyS5")},
        {"bracket", withPath(Ports + "/tty]S5"), InvalidPathText(Ports + "/tty]S5")},
        {"parent missing", withPath(Base + "/none/ttyS5"), InvalidPathText(Base + "/none/ttyS5")},
        {"parent writable by group", withPath(Base + "/open/ttyS5"), InvalidPathText(Base + "/open/ttyS5")},
        {"parent a symlink", withPath("/proc/self/cwd/ttyS5"), InvalidPathText("/proc/self/cwd/ttyS5")},
    };
    // Bytes, inode and directory listing are captured once, and every case is compared against
    // them.
    const std::string before = ReadBytes(ConfigFile);
    struct stat old;
    ASSERT_EQ(stat(ConfigFile.c_str(), &old), 0);
    const std::vector<std::string> names = BaseNames();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            c.Settings.Save(ConfigFile);
            ADD_FAILURE() << "saved";
        } catch (const Exception& e) {
            EXPECT_EQ(e.what(), c.Text);
        }
        // The twin is the only refusal that needs the file; loaders use the rest.
        EXPECT_EQ(c.Settings.InvalidFieldText().empty(), c.Text == CaseTwinPathText(twin));
        struct stat now;
        ASSERT_EQ(stat(ConfigFile.c_str(), &now), 0);
        // The same inode shows the file was not replaced, not even by an identical copy.
        EXPECT_EQ(now.st_ino, old.st_ino);
        EXPECT_EQ(ReadBytes(ConfigFile), before);
        EXPECT_EQ(BaseNames(), names);
    }
}

} // namespace
