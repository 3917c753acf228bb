/*
 * Tests the link record TExchangeInterface and its list TExchangeInterfaces: the description text,
 * the kind predicates, INI load and save, the temp-file and home-file paths, and the device
 * front-end calls. Link builds a fully filled record whose values all differ from those Defaults
 * returns, so a test can tell a field read from the INI apart from one left over or reset. The
 * front-end tests without a device check which calls raise, which return false and what failure
 * kind is recorded. SerialFrontEndTest connects the links to a TPtyDevice that answers frames from
 * TSerialMemoryDevice areas and records them. It also binds loopback UDP and TCP sockets that must
 * receive nothing.
 */
#include "ExceptionUnit.h"
#include "ExchangeCOMUnit.h"
#include "ExchangeContextUnit.h"
#include "ExchangeFailureUnit.h"
#include "ExchangeInterfaceLinuxUnit.h"
#include "IniFilesUnit.h"
#include "SerialTestDevice.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every field gets a value unlike Defaults, for example speed 115200 against 9600 and TCP port
// 5020 against 502, so a load that skips or resets a field fails SameLink. The kind is stored as
// given, including the out-of-table values 8 and -1.
TExchangeInterface Link(int32_t aKind)
{
    TExchangeInterface link;
    link.FInterface = aKind;
    link.FTechNumber = "12345678";
    link.FCOMPort = "/dev/ttyACM0";
    link.FCOMSpeed = 115200;
    link.FCOMAddress = 3;
    link.FIPAddress = "127.0.0.5";
    link.FTCPPort = 5020;
    link.FUDPPort = 13370;
    return link;
}

// Compares all eight stored fields one by one; on failure the tests stream CreateDescription to
// show what was loaded.
bool SameLink(const TExchangeInterface& a, const TExchangeInterface& b)
{
    return a.FInterface == b.FInterface && a.FTechNumber == b.FTechNumber && a.FCOMPort == b.FCOMPort &&
           a.FCOMSpeed == b.FCOMSpeed && a.FCOMAddress == b.FCOMAddress && a.FIPAddress == b.FIPAddress &&
           a.FTCPPort == b.FTCPPort && a.FUDPPort == b.FUDPPort;
}

// Reads in binary mode, so line endings are compared byte for byte against the expected INI text.
std::string ReadFile(const std::string& aPath)
{
    std::ifstream file(aPath, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A folder of its own for each test, removed afterwards.
class TTempFolder {
public:
    // mkdtemp replaces the six X with a unique suffix and creates the folder; it writes into the
    // string's own buffer, which is why data() of a non-const string is passed.
    TTempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "rd6linkXXXXXX").string();
        Path = ::mkdtemp(pattern.data());
    }
    // remove_all also deletes whatever the test wrote inside, such as links.ini or the
    // program-named subfolder.
    ~TTempFolder() { std::filesystem::remove_all(Path); }

    std::string Path;
};

// ---- Description ---------------------------------------------------------------------------

struct TDescriptionCase {
    // Kind goes into FInterface unchanged; Text is the exact CreateDescription result expected for
    // Link(Kind).
    int32_t Kind;
    std::string Text;
};

class LinkDescriptionTest : public testing::TestWithParam<TDescriptionCase> {};

TEST_P(LinkDescriptionTest, Formats)
{
    EXPECT_EQ(Link(GetParam().Kind).CreateDescription(), GetParam().Text);
}

// Each kind prints a bracketed label and then the fields it uses. Serial kinds show port:speed
// with the address in parentheses, switch kinds 5 and 6 show the address after #, and UDP and TCP
// each show their own port. The out-of-table kinds 8 and -1 give an empty text.
INSTANTIATE_TEST_SUITE_P(
    Kinds, LinkDescriptionTest,
    testing::Values(TDescriptionCase {0, "Отсутствует"}, TDescriptionCase {1, "[RS-232] /dev/ttyACM0:115200 (3)"},
                    TDescriptionCase {2, "[USB (HID)] 12345678"},
                    TDescriptionCase {3, "[Ethernet (UDP/IP)] 127.0.0.5:13370"},
                    TDescriptionCase {4, "[Wi-Fi (TCP/IP)] 127.0.0.5:5020"},
                    TDescriptionCase {5, "[RS-232 (Коммутатор RS-485)] /dev/ttyACM0:115200 #3"},
                    TDescriptionCase {6, "[RS-232 (Коммутатор RS-232)] /dev/ttyACM0:115200 #3"},
                    TDescriptionCase {7, "[USB (VCP-туннель)] /dev/ttyACM0 @ 12345678 (3)"},
                    TDescriptionCase {8, ""}, TDescriptionCase {-1, ""}));

// Changes the serial fields to show they come from the record. The list joins descriptions with a
// newline and adds none after the last; an empty list gives an empty text.
TEST(LinkDescriptionTest, SerialExampleAndList)
{
    TExchangeInterface serial = Link(CExchangeInterfaceCOM);
    serial.FCOMPort = "/dev/ttyS0";
    serial.FCOMSpeed = 9600;
    serial.FCOMAddress = 1;
    EXPECT_EQ(serial.CreateDescription(), "[RS-232] /dev/ttyS0:9600 (1)");

    TExchangeInterfaces list;
    EXPECT_EQ(list.CreateDescription(), "");
    list.FExchangeInterfaces = {serial, Link(CExchangeInterfaceUSB)};
    EXPECT_EQ(list.CreateDescription(), "[RS-232] /dev/ttyS0:9600 (1)\n[USB (HID)] 12345678");
}

// Only kind 0 counts as unset, so 8 and -1 still report IsSet. The serial kinds are 1 and 5..7,
// the tech-number kinds 2 and 7, and the IP kinds 3 and 4.
TEST(LinkDescriptionTest, KindTests)
{
    for (int32_t kind = -1; kind <= 8; ++kind) {
        const TExchangeInterface link = Link(kind);
        EXPECT_EQ(link.IsSet(), kind != 0) << kind;
        EXPECT_EQ(link.ComPortBased(), kind == 1 || (kind >= 5 && kind <= 7)) << kind;
        EXPECT_EQ(link.TechNumberBased(), kind == 2 || kind == 7) << kind;
        EXPECT_EQ(link.IPAddressBased(), kind == 3 || kind == 4) << kind;
    }
}

// ---- INI form -----------------------------------------------------------------------------

struct TLoadCase {
    // Also becomes the generated test name, through the suffix lambda and PrintTo.
    const char* Name;
    std::string Section;  // the lines of section [L]
    TExchangeInterface Expected;
};

// Prints only the name, so gtest does not dump the record's raw bytes when a case fails.
void PrintTo(const TLoadCase& aCase, std::ostream* aStream)
{
    *aStream << aCase.Name;
}

// The value each key takes when it is missing from the section or rejected; the tests vary the
// kind.
TExchangeInterface Defaults(int32_t aKind)
{
    TExchangeInterface link;
    link.FInterface = aKind;
    link.FTechNumber = "10000000";
    link.FCOMPort = "/dev/ttyS0";
    link.FCOMSpeed = 9600;
    link.FCOMAddress = 1;
    link.FIPAddress = "192.168.0.1";
    link.FTCPPort = 502;
    link.FUDPPort = 1337;
    return link;
}

// Takes the record by value and changes the copy, so a case can state its expectation as the
// defaults with a few fields altered.
TExchangeInterface With(TExchangeInterface aLink, const std::function<void(TExchangeInterface&)>& aChange)
{
    aChange(aLink);
    return aLink;
}

class LinkLoadTest : public testing::TestWithParam<TLoadCase> {};

// Builds a one-section INI from the case text and loads section L over a filled record. On failure
// the description shows the loaded fields.
TEST_P(LinkLoadTest, ReadsTheRecord)
{
    TMemIniFile iniFile;
    iniFile.SetText("[L]\n" + GetParam().Section);
    TExchangeInterface link = Link(4);  // every field is replaced
    link.LoadExchangeInterface(iniFile, "L");
    EXPECT_TRUE(SameLink(link, GetParam().Expected)) << link.CreateDescription();
}

// The Interface symbol is matched without regard to case, and an unknown symbol reads as kind 0. A
// $ prefix reads as hexadecimal, so $FFFF gives 65535 and is kept, while 70000 falls back to 1.
// UDPPort 65535 is kept but 65536 falls back to 1337. TCPPort 0 and COMSpeed 0 are accepted,
// negative values are not, and text that is not an integer reads as the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkLoadTest,
    testing::Values(
        TLoadCase {"EmptySection", "", Defaults(0)},
        TLoadCase {"UpperCase", "Interface=USB\n", Defaults(2)},
        TLoadCase {"MixedCase", "Interface=Udp\n", Defaults(3)},
        TLoadCase {"UnknownSymbol", "Interface=serial\n", Defaults(0)},
        TLoadCase {"Switch", "Interface=broker485\nCOMPort=/dev/ttyUSB1\nCOMSpeed=57600\nCOMAddress=16\n",
                   With(Defaults(5), [](auto& l) { l.FCOMPort = "/dev/ttyUSB1"; l.FCOMSpeed = 57600; l.FCOMAddress = 16; })},
        // Out of range reads as the default, never as another endpoint.
        TLoadCase {"OutOfRange", "COMAddress=70000\nTCPPort=-1\nUDPPort=65536\nCOMSpeed=-5\n", Defaults(0)},
        TLoadCase {"AllBitsHex", "COMAddress=$FFFFFFFF\nCOMSpeed=$FFFFFFFF\n", Defaults(0)},
        TLoadCase {"Edges", "COMAddress=$FFFF\nTCPPort=0\nUDPPort=65535\nCOMSpeed=0\n",
                   With(Defaults(0), [](auto& l) { l.FCOMAddress = 0xFFFF; l.FTCPPort = 0; l.FUDPPort = 65535; l.FCOMSpeed = 0; })},
        TLoadCase {"NotNumbers", "COMSpeed=fast\nCOMAddress=1.5\n", Defaults(0)}),
    [](const testing::TestParamInfo<TLoadCase>& aInfo) { return std::string(aInfo.param.Name); });

struct TSaveCase {
    const char* Name;
    int32_t Kind;
    // The kinds whose keys are written besides Interface; an empty set writes the keys of every
    // kind.
    TExchangeInterfaceKinds Available;
    std::string Text;
};

void PrintTo(const TSaveCase& aCase, std::ostream* aStream)
{
    *aStream << aCase.Name;
}

class LinkSaveTest : public testing::TestWithParam<TSaveCase> {};

// Interface is saved as a lower-case symbol. After it come only the keys the Available kinds use,
// in a fixed order: COMPort, COMSpeed, COMAddress, TechNumber, IPAddress, UDPPort, TCPPort. The
// saved kind need not be among them, as wifi saved with only TechNumber shows. Loading back still
// restores the kind.
TEST_P(LinkSaveTest, WritesTheKeysOfTheAvailableKinds)
{
    const TSaveCase& c = GetParam();
    TMemIniFile iniFile;
    const TExchangeInterface link = Link(c.Kind);
    link.SaveExchangeInterface(iniFile, "L", c.Available);
    EXPECT_EQ(iniFile.GetText(), "[L]\n" + c.Text);

    TExchangeInterface loaded;
    loaded.LoadExchangeInterface(iniFile, "L");
    EXPECT_EQ(loaded.FInterface, c.Kind);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkSaveTest,
    testing::Values(
        TSaveCase {"USBWithUSBAndUDP", 2, {2, 3}, "Interface=usb\nTechNumber=12345678\nIPAddress=127.0.0.5\nUDPPort=13370\n"},
        TSaveCase {"SerialOnly", 1, {1}, "Interface=com\nCOMPort=/dev/ttyACM0\nCOMSpeed=115200\nCOMAddress=3\n"},
        TSaveCase {"TunnelKeepsItsSpeed", 7, {7},
                   "Interface=brokervcp\nCOMPort=/dev/ttyACM0\nCOMSpeed=115200\nCOMAddress=3\nTechNumber=12345678\n"},
        TSaveCase {"KindNotAmongTheKeys", 4, {2}, "Interface=wifi\nTechNumber=12345678\n"},
        TSaveCase {"Everything", 0, {},
                   "Interface=none\nCOMPort=/dev/ttyACM0\nCOMSpeed=115200\nCOMAddress=3\nTechNumber=12345678\n"
                   "IPAddress=127.0.0.5\nUDPPort=13370\nTCPPort=5020\n"}),
    [](const testing::TestParamInfo<TSaveCase>& aInfo) { return std::string(aInfo.param.Name); });

// With no kind filter every key is written, so each table kind from 0 to CExchangeInterfaceCount-1
// loads back equal field for field.
TEST(LinkIniTest, EveryKindRoundTrips)
{
    for (int32_t kind = 0; kind < CExchangeInterfaceCount; ++kind) {
        TMemIniFile iniFile;
        Link(kind).SaveExchangeInterface(iniFile, "L", {});
        TExchangeInterface loaded;
        loaded.LoadExchangeInterface(iniFile, "L");
        EXPECT_TRUE(SameLink(loaded, Link(kind))) << kind;
    }
}

// The file is first written with a valid link so there are bytes to compare. For kinds 8 and -1,
// both the in-memory save and the file save raise Exception and change neither the section text
// nor the file.
TEST(LinkIniTest, KindOutsideTheTableIsNotSaved)
{
    TTempFolder folder;
    const std::string file = folder.Path + "/links.ini";
    Link(2).SaveExchangeInterface(file);
    const std::string before = ReadFile(file);
    for (int32_t kind : {8, -1}) {
        TMemIniFile iniFile;
        iniFile.SetText("[L]\nInterface=usb\n");
        EXPECT_THROW(Link(kind).SaveExchangeInterface(iniFile, "L", {}), Exception);
        EXPECT_EQ(iniFile.GetText(), "[L]\nInterface=usb\n");
        EXPECT_THROW(Link(kind).SaveExchangeInterface(file), Exception);
        EXPECT_EQ(ReadFile(file), before);
    }
}

// The overload with a section and kinds writes just those keys. The one-argument overload writes
// section ExchangeInterface with every key. Both sections land in one file in write order,
// separated by a blank line. Loading a missing file resets the record to Defaults(0) rather than
// keeping the Link(7) values.
TEST(LinkIniTest, FileOverloads)
{
    TTempFolder folder;
    const std::string file = folder.Path + "/links.ini";
    Link(3).SaveExchangeInterface(file, "Port1", TExchangeInterfaceKinds {2, 3});
    Link(7).SaveExchangeInterface(file);
    EXPECT_EQ(ReadFile(file), "[Port1]\nInterface=udp\nTechNumber=12345678\nIPAddress=127.0.0.5\nUDPPort=13370\n\n"
                              "[ExchangeInterface]\nInterface=brokervcp\nCOMPort=/dev/ttyACM0\nCOMSpeed=115200\n"
                              "COMAddress=3\nTechNumber=12345678\nIPAddress=127.0.0.5\nUDPPort=13370\nTCPPort=5020\n");
    TExchangeInterface loaded;
    loaded.LoadExchangeInterface(file, "ExchangeInterface");
    EXPECT_TRUE(SameLink(loaded, Link(7)));
    loaded.LoadExchangeInterface(folder.Path + "/missing.ini", "ExchangeInterface");
    EXPECT_TRUE(SameLink(loaded, Defaults(0)));
}

struct TListCase {
    const char* Name;
    std::string Text;
    // The kinds expected in FExchangeInterfaces after the load, in order.
    std::vector<int32_t> Kinds;
};

class LinkListTest : public testing::TestWithParam<TListCase> {};

TEST_P(LinkListTest, LoadsSectionAndNumberedSections)
{
    TMemIniFile iniFile;
    iniFile.SetText(GetParam().Text);
    TExchangeInterfaces list;
    // Five stale entries show that loading replaces the list rather than appending to it.
    list.FExchangeInterfaces.resize(5);
    list.LoadExchangeInterfaces(iniFile, "S");
    std::vector<int32_t> kinds;
    for (const auto& link : list.FExchangeInterfaces)
        kinds.push_back(link.FInterface);
    EXPECT_EQ(kinds, GetParam().Kinds);
}

// Numbered sections S0, S1, ... are read while they follow without a gap, so S3 is dropped after a
// missing S2 and S1 alone gives nothing. When S0 exists the plain section S is ignored; S alone
// gives one link.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkListTest,
    testing::Values(TListCase {"None", "[Other]\nInterface=usb\n", {}},
                    TListCase {"SectionAlone", "[S]\nInterface=usb\n", {2}},
                    TListCase {"NumberedReplacesPlain", "[S]\nInterface=usb\n[S0]\nInterface=udp\n", {3}},
                    TListCase {"Numbered", "[S0]\nInterface=com\n[S1]\nInterface=wifi\n[S3]\nInterface=usb\n", {1, 4}},
                    TListCase {"NumberingMustStartAtZero", "[S1]\nInterface=usb\n", {}}),
    [](const testing::TestParamInfo<TListCase>& aInfo) { return std::string(aInfo.param.Name); });

// True only for a non-empty list whose links are all set: an empty list gives false, and so does
// one unset link among set ones.
TEST(LinkListTest, IsSetNeedsEveryLinkSet)
{
    TExchangeInterfaces list;
    EXPECT_FALSE(list.IsSet());
    list.FExchangeInterfaces = {Link(2)};
    EXPECT_TRUE(list.IsSet());
    list.FExchangeInterfaces.push_back(Link(0));
    EXPECT_FALSE(list.IsSet());
}

// Each call writes a new .ini file with permissions 0600. An empty list gives an empty file, one
// link goes to section ExchangeInterface, and two go to ExchangeInterface0 and ExchangeInterface1.
// Kind 9 raises Exception. The files lie outside a TTempFolder, so they are unlinked at the end.
TEST(LinkListTest, TempFileHoldsTheList)
{
    TExchangeInterfaces list;
    const std::string empty = list.CreateTempFile();
    EXPECT_EQ(ReadFile(empty), "");
    struct stat status {};
    ASSERT_EQ(::stat(empty.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(empty.substr(empty.size() - 4), ".ini");

    list.FExchangeInterfaces = {Link(2)};
    const std::string one = list.CreateTempFile();
    EXPECT_NE(one, empty);
    TExchangeInterfaces loaded;
    loaded.LoadExchangeInterfaces(one, "ExchangeInterface");
    ASSERT_EQ(loaded.FExchangeInterfaces.size(), 1u);
    EXPECT_TRUE(SameLink(loaded.FExchangeInterfaces[0], Link(2)));

    list.FExchangeInterfaces = {Link(2), Link(3)};
    const std::string two = list.CreateTempFile();
    TMemIniFile iniFile(two);
    std::vector<std::string> sections;
    iniFile.ReadSections(sections);
    EXPECT_EQ(sections, (std::vector<std::string> {"ExchangeInterface0", "ExchangeInterface1"}));
    ASSERT_EQ(::stat(two.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    list.FExchangeInterfaces = {Link(2), Link(9)};
    EXPECT_THROW(list.CreateTempFile(), Exception);
    for (const auto& path : {empty, one, two})
        ::unlink(path.c_str());
}

// HOME points at a temporary folder only for the call and is then restored, or unset if it was
// absent. The expected path is HOME/<executable name>/<prefix>Exchange.ini, and the call creates
// that folder.
TEST(LinkListTest, HomeIniFileLiesInTheProgramFolder)
{
    TTempFolder home;
    const char* saved = std::getenv("HOME");
    // Copied now, because setenv may overwrite the storage that getenv's pointer refers to.
    const std::string savedHome = saved != nullptr ? saved : "";
    ::setenv("HOME", home.Path.c_str(), 1);
    const std::string path = TExchangeInterfaces::GetHomeIniFile("Pre");
    if (saved != nullptr)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");

    // /proc/self/exe links to the running test binary; its file name is the folder expected under
    // HOME.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    EXPECT_EQ(path, home.Path + "/" + program + "/PreExchange.ini");
    EXPECT_TRUE(std::filesystem::is_directory(home.Path + "/" + program));
}

// ---- Front end without devices ----------------------------------------------------------------

class FrontEndTest : public testing::Test {
protected:
    // Built before and destroyed after each test body, so every front-end call runs inside it.
    TExchangeContext Context;
};

// Runs every front-end operation on the link.
void RunEveryOperation(PExchangeInterface aLink, const std::function<void(const char*, const std::function<bool()>&)>& aCheck)
{
    uint8_t buffer[16] = {};
    uint16_t answerSize = 0;
    // Starts non-empty so the check below can see that ReadDeviceID cleared it before returning.
    std::string id = "old";
    // Empty, so the cached read has nothing to serve and must go to the link.
    TUlvasMemoryCaches caches;
    aCheck("read", [&] { return ReadDeviceMemory(aLink, 'R', 0, buffer, 16, 16); });
    aCheck("write", [&] { return WriteDeviceMemory(aLink, 'R', 0, buffer, 16, 16); });
    aCheck("cached", [&] { return ReadDeviceMemoryCached(aLink, 'R', 0, buffer, 16, caches, 16); });
    aCheck("command", [&] { return DeviceCommand(aLink, 0x10, buffer, answerSize); });
    aCheck("dw", [&] { return SendDWCommand(aLink); });
    aCheck("id", [&] {
        const bool result = ReadDeviceID(aLink, id);
        EXPECT_EQ(id, "");
        return result;
    });
}

// Both an unset record and a null pointer must raise Exception with the not-set message from every
// operation. An operation that returns instead is reported by name.
TEST_F(FrontEndTest, KindZeroRaisesTheNotSetMessage)
{
    const TExchangeInterface unset = Link(0);
    for (PExchangeInterface link : {&unset, static_cast<PExchangeInterface>(nullptr)})
        RunEveryOperation(link, [](const char* aName, const std::function<bool()>& aOperation) {
            try {
                aOperation();
                ADD_FAILURE() << aName << " did not raise";
            } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), "Не задан интерфейс связи с прибором!") << aName;
            }
        });
}

// Unlike kind 0, the out-of-table kinds make every operation return false instead of raising.
TEST_F(FrontEndTest, KindsOutsideTheTableGiveFalse)
{
    for (int32_t kind : {8, -1}) {
        const TExchangeInterface link = Link(kind);
        RunEveryOperation(&link, [&](const char* aName, const std::function<bool()>& aOperation) {
            EXPECT_FALSE(aOperation()) << aName << " kind " << kind;
        });
    }
}

// Only bytes missing from the cache reach the link. The 8 cached bytes at 0x100 come back with no
// link set, and a zero-length read succeeds. But 0x104..0x10B runs 4 bytes past the cache, so it
// reaches the unset link and raises.
TEST_F(FrontEndTest, CachedReadNeedsTheLinkOnlyForGaps)
{
    const TExchangeInterface unset = Link(0);
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    TUlvasMemoryCaches caches;
    caches.Add(TUlvasReadRequest::Create('R', 0x100, 8, bytes));
    uint8_t buffer[8] = {};
    EXPECT_TRUE(ReadDeviceMemoryCached(&unset, 'R', 0x100, buffer, 8, caches, 16));
    EXPECT_EQ(buffer[7], 8);
    EXPECT_TRUE(ReadDeviceMemoryCached(&unset, 'R', 0x200, buffer, 0, caches, 16));
    EXPECT_THROW(ReadDeviceMemoryCached(&unset, 'R', 0x104, buffer, 8, caches, 16), Exception);
}

// DeviceCommand on kind 1 raises Exception with the text NYI.
TEST_F(FrontEndTest, SerialCommandIsNotImplemented)
{
    const TExchangeInterface serial = Link(CExchangeInterfaceCOM);
    uint16_t answerSize = 0;
    try {
        DeviceCommand(&serial, 0x10, {}, answerSize);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "NYI");
    }
}

// With no converter for this tech number, the read returns false and records NotFound.
// DeviceCommand also returns false rather than raising NYI.
TEST_F(FrontEndTest, TunnelWithoutItsConverterGivesFalse)
{
    TExchangeInterface tunnel = Link(CExchangeInterfaceBrokerVCP);
    tunnel.FTechNumber = "87654329";
    uint8_t buffer[4] = {};
    uint16_t answerSize = 0;
    EXPECT_FALSE(ReadDeviceMemory(&tunnel, 'R', 0, buffer, 4, 16));
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::NotFound);
    EXPECT_FALSE(DeviceCommand(&tunnel, 0x10, {}, answerSize));  // not NYI: nothing to select
}

// ---- Front end on a bare serial line, and loopback sockets that must stay silent ---------------

int BoundSocket(int aType, uint16_t& aPort)
{
    // SOCK_CLOEXEC keeps the descriptor out of any child process.
    const int socket = ::socket(AF_INET, aType | SOCK_CLOEXEC, 0);
    // sin_port stays 0, so bind takes a free port chosen by the kernel; getsockname reads it back
    // in network order.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Only the stream socket listens, so a connection attempt is queued and shows up as readable.
    if (aType == SOCK_STREAM)
        ::listen(socket, 4);
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    aPort = ntohs(address.sin_port);
    return socket;
}

// Zero-timeout poll: true when a datagram or a pending connection is already there, without
// blocking.
bool Waiting(int aSocket)
{
    pollfd entry {aSocket, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
}

class SerialFrontEndTest : public testing::Test {
protected:
    // Both sockets are bound before the test body, so their ports can serve as link targets that
    // must stay silent.
    SerialFrontEndTest()
    {
        UDPSocket = BoundSocket(SOCK_DGRAM, UDPPort);
        TCPSocket = BoundSocket(SOCK_STREAM, TCPPort);
    }

    // Stops the device before closing the sockets, which also covers tests that never call
    // FinalFrames.
    ~SerialFrontEndTest() override
    {
        Device.Stop();
        ::close(UDPSocket);
        ::close(TCPSocket);
    }

    // Points every endpoint at the fixture: the device path as COM port, address 1, and the
    // loopback ports. Any traffic a refused call let through would then show up somewhere.
    TExchangeInterface LinkOf(int32_t aKind) const
    {
        TExchangeInterface link = Link(aKind);
        link.FCOMPort = Device.Path();
        link.FCOMAddress = 1;
        link.FIPAddress = "127.0.0.1";
        link.FUDPPort = UDPPort;
        link.FTCPPort = TCPPort;
        return link;
    }

    // Stops the device first, so the frame list is complete and nothing arrives after it is read.
    std::vector<std::string> FinalFrames()
    {
        Device.Stop();
        return Device.Frames();
    }

    TExchangeContext Context;
    TPtyDevice Device;
    // Passed to Start by reference, so a test can fill an area before starting the device.
    TSerialMemoryDevice Memory;
    int UDPSocket = -1;
    int TCPSocket = -1;
    uint16_t UDPPort = 0;
    uint16_t TCPPort = 0;
};

struct TRefusal {
    int32_t Kind;
    uint32_t Address;
    // Signed, so a negative size can be passed.
    int32_t Size;
};

// Each range must be refused before anything is sent: every call returns false with TooLarge. For
// example, {3, 0xFFFFFFF0, 17} ends one byte past 2^32, and {1, 0xFFFF, 2} ends at 0x10001, past
// the 16-bit serial space. At the end the device has no frame and neither socket has anything
// waiting.
TEST_F(SerialFrontEndTest, RangesTheWireCannotCarryAreRefusedWithoutTraffic)
{
    Device.Start(std::ref(Memory));
    // Large enough for the biggest refused size, so no call can reach past the buffer.
    std::vector<uint8_t> buffer(0x10001);
    const std::vector<TRefusal> refusals {
        // Every kind: a negative size, more than 65535 bytes, past 2^32.
        {1, 0, -1}, {2, 0, -1}, {3, 0, -1}, {4, 0, -1}, {5, 0, -1},
        {1, 0, 0x10000}, {2, 0, 0x10000}, {3, 0, 0x10000}, {4, 0, 0x10000}, {6, 0, 0x10000},
        {2, 0xFFFFFFFF, 2}, {3, 0xFFFFFFF0, 17}, {4, 0xFFFFFFFF, 2},
        // Serial kinds: a 16-bit address space.
        {1, 0x10000, 1}, {1, 0xFFFF, 2}, {5, 0x12345, 4}, {6, 0xFFF0, 0x11}, {7, 0x10000, 1}};
    for (const auto& refusal : refusals) {
        const TExchangeInterface link = LinkOf(refusal.Kind);
        EXPECT_FALSE(ReadDeviceMemory(&link, 'R', refusal.Address, buffer.data(), refusal.Size, 16))
            << refusal.Kind << " " << refusal.Address << " " << refusal.Size;
        EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::TooLarge);
        EXPECT_FALSE(WriteDeviceMemory(&link, 'R', refusal.Address, buffer.data(), refusal.Size, 16));
        TUlvasMemoryCaches caches;
        EXPECT_FALSE(ReadDeviceMemoryCached(&link, 'R', refusal.Address, buffer.data(), refusal.Size, caches, 16));
    }
    // Kind 0 still raises first.
    const TExchangeInterface unset = LinkOf(0);
    EXPECT_THROW(ReadDeviceMemory(&unset, 'R', 0, buffer.data(), -1, 16), Exception);

    EXPECT_TRUE(FinalFrames().empty());
    EXPECT_FALSE(Waiting(UDPSocket));
    EXPECT_FALSE(Waiting(TCPSocket));
}

// Block size 0 raises for both read and write on kinds 1, 5 and 6, and no frame reaches the
// device.
TEST_F(SerialFrontEndTest, BlockSizeZeroRaisesOnSerialKinds)
{
    Device.Start(std::ref(Memory));
    uint8_t buffer[4] = {};
    for (int32_t kind : {1, 5, 6}) {
        const TExchangeInterface link = LinkOf(kind);
        EXPECT_THROW(ReadDeviceMemory(&link, 'R', 0, buffer, 4, 0), Exception) << kind;
        EXPECT_THROW(WriteDeviceMemory(&link, 'R', 0, buffer, 4, 0), Exception) << kind;
    }
    EXPECT_TRUE(FinalFrames().empty());
}

// Each byte of area R holds the low byte of its own address, so buffer[0] after a read at 0x140 is
// 0x40. The 256-byte read with block 128 sends two frames, at 0x100 and 0x180. The three 16-byte
// reads inside that range come from the cache and send nothing. After Clear, the read at 0x140
// goes out again as one 16-byte frame.
TEST_F(SerialFrontEndTest, CachedReadsSendOnlyTheGaps)
{
    std::iota(Memory.Area('R').begin(), Memory.Area('R').end(), uint8_t {0});
    Device.Start(std::ref(Memory));
    const TExchangeInterface link = LinkOf(CExchangeInterfaceCOM);
    TUlvasMemoryCaches caches;
    std::vector<uint8_t> buffer(256);
    ASSERT_TRUE(ReadDeviceMemoryCached(&link, 'R', 0x100, buffer.data(), 256, caches, 128));
    for (uint32_t address : {0x100u, 0x140u, 0x1F0u}) {
        ASSERT_TRUE(ReadDeviceMemoryCached(&link, 'R', address, buffer.data(), 16, caches, 128));
        EXPECT_EQ(buffer[0], static_cast<uint8_t>(address));
    }
    caches.Clear();
    ASSERT_TRUE(ReadDeviceMemoryCached(&link, 'R', 0x140, buffer.data(), 16, caches, 128));
    const std::vector<std::string> frames = FinalFrames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].substr(0, 13), "$0001RR010080");
    EXPECT_EQ(frames[1].substr(0, 13), "$0001RR018080");
    EXPECT_EQ(frames[2].substr(0, 13), "$0001RR014010");
}

// The cache holds 0x108..0x10F and 0x118..0x11F, so reading 0x100..0x127 must fetch three gaps.
// While the gap at 0x110 is refused, the read stops there with false and never asks for 0x120. On
// the retry only 0x110 and 0x120 are fetched, because the first attempt cached 0x100.
TEST_F(SerialFrontEndTest, FailedGapStopsTheCachedRead)
{
    std::atomic<bool> refuseSecondGap {true};  // read on the device thread
    Device.Start([&](const std::string& aFrame) {
        // The frame for the gap at 0x110 gets a refusal frame instead of memory.
        if (refuseSecondGap && aFrame.starts_with("$0001RR0110"))
            return std::vector<TDeviceWrite> {{0, AnswerFrame("?0001RR")}};
        return Memory(aFrame);
    });
    const TExchangeInterface link = LinkOf(CExchangeInterfaceCOM);
    TUlvasMemoryCaches caches;
    std::vector<uint8_t> buffer(0x28);
    ASSERT_TRUE(ReadDeviceMemoryCached(&link, 'R', 0x108, buffer.data(), 8, caches, 16));
    ASSERT_TRUE(ReadDeviceMemoryCached(&link, 'R', 0x118, buffer.data(), 8, caches, 16));
    EXPECT_FALSE(ReadDeviceMemoryCached(&link, 'R', 0x100, buffer.data(), 0x28, caches, 16));
    refuseSecondGap = false;
    EXPECT_TRUE(ReadDeviceMemoryCached(&link, 'R', 0x100, buffer.data(), 0x28, caches, 16));
    std::vector<std::string> asked;
    for (const auto& frame : FinalFrames())
        asked.push_back(frame.substr(7, 6));
    EXPECT_EQ(asked, (std::vector<std::string> {"010808", "011808", "010008", "011008", "011008", "012008"}));
}

}  // namespace
