/*
 * Gives each test a loopback address and port hashed from its own name, and provides repeatable
 * pattern bytes, hex text and failure text. NetTest::SetUp refuses to run unless lo is the only
 * interface, then creates the default converter. ServeUdp and ServeTcp put that converter behind a
 * listener at the test's address, and Requests and Connections read back its journal.
 * EnterFreshNetworkNamespace gives a test a namespace whose lo carries broadcasts.
 */
#include "NetTestSupport.h"

#include "EthernetPacket.h"

#include <net/if.h>
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// FNV-1a over the salt followed by Suite.Name of the running test, or over the salt alone outside
// a test. Equal salts therefore give equal hashes within one test.
uint32_t NameHash(const std::string& aSalt)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = aSalt;
    if (info != nullptr)
        name += std::string(info->test_suite_name()) + "." + info->name();
    uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : name)
        hash = (hash ^ c) * 16777619u;
    return hash;
}

}  // namespace

bool OnlyLoopbackInterface(std::string& aWhy)
{
    struct if_nameindex* names = ::if_nameindex();
    if (names == nullptr) {
        aWhy = std::string("cannot list the network interfaces: ") + std::strerror(errno);
        return false;
    }
    std::string others;
    for (struct if_nameindex* entry = names; entry->if_index != 0; ++entry)
        if (std::string(entry->if_name) != "lo")
            others += std::string(others.empty() ? "" : ", ") + entry->if_name;
    ::if_freenameindex(names);
    if (others.empty())
        return true;
    aWhy = "network interfaces other than lo are present (" + others +
           "): these tests broadcast, so they run only in a network namespace of their own "
           "(bash scripts/in-netns.sh ctest ...)";
    return false;
}

std::string TestAddress(const std::string& aSalt)
{
    const uint32_t hash = NameHash(aSalt);
    // 127.1-254.x.2-254: never 127.0.0.x (the nested namespaces' converters) nor 127.255.x.x.
    return "127." + std::to_string(1 + hash % 254) + "." + std::to_string((hash >> 8) & 0xFF) + "." +
           std::to_string(2 + (hash >> 16) % 253);
}

uint16_t TestPort(const std::string& aSalt)
{
    // Ports fall in 20000 to 49999. The "port" suffix keeps the port hash apart from the address
    // hash of the same salt.
    return static_cast<uint16_t>(20000 + NameHash(aSalt + "port") % 30000);
}

bool EnterFreshNetworkNamespace(std::string& aWhy)
{
    if (::unshare(CLONE_NEWNET) != 0) {
        aWhy = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno) + " (needs root)";
        return false;
    }
    // A new namespace starts with lo down and with no route for 255.255.255.255. The added route
    // sends broadcasts through lo from 127.0.0.1.
    const int status = std::system("ip link set lo up && "
                                   "ip route add broadcast 255.255.255.255 dev lo table local src 127.0.0.1");
    if (status != 0) {
        aWhy = "cannot set up lo and the broadcast route in the new namespace (ip failed)";
        return false;
    }
    return true;
}

std::vector<uint8_t> PatternBytes(size_t aCount, uint8_t aSeed)
{
    std::vector<uint8_t> bytes(aCount);
    // A linear congruential generator that keeps the top byte of each state, so the same count and
    // seed always give the same bytes.
    uint32_t state = 0x9E3779B9u ^ aSeed;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

std::string Hex(const std::vector<uint8_t>& aBytes)
{
    std::string text;
    char pair[3];
    for (uint8_t byte : aBytes) {
        // Writes two upper-case digits per byte: {0x0A, 0xFF} gives 0AFF.
        std::snprintf(pair, sizeof pair, "%02X", byte);
        text += pair;
    }
    return text;
}

std::string FailureText()
{
    const TExchangeFailure& failure = LastExchangeFailure();
    return std::string(ExchangeFailureKindName(failure.Kind)) + ": " + failure.Text;
}

void NetTest::SetUp()
{
    std::string why;
    // A failed assertion returns from SetUp, so fixtures deriving from NetTest check
    // HasFatalFailure before going on.
    ASSERT_TRUE(OnlyLoopbackInterface(why)) << why;
    Address = TestAddress();
    Port = TestPort();
    Converter = NewConverter("12345678", "РД-6 r1.004 12345678");
    ClearExchangeFailure();
}

std::shared_ptr<rd6emu::EmulatedConverter> NetTest::NewConverter(const std::string& aTechNumber, const std::string& aID)
{
    return std::make_shared<rd6emu::EmulatedConverter>(aTechNumber, 0x1015, aID);
}

void NetTest::ServeUdp()
{
    Udp = std::make_unique<rd6emu::UdpWayIn>(std::vector<rd6emu::UdpEndpoint> {{Address, Converter}},
                                             rd6emu::EthernetUdpPort, false);
}

void NetTest::ServeTcp()
{
    Tcp = std::make_unique<rd6emu::TcpWayIn>(
        std::vector<rd6emu::TcpListenerSpec> {{Address, Port, rd6emu::TcpRole::Exchange, Converter}});
}

std::vector<rd6emu::JournalEntry> NetTest::Requests() const
{
    std::vector<rd6emu::JournalEntry> requests;
    // Connect entries are dropped, so Requests holds only the exchanges themselves, while
    // Connections counts just the Connect entries.
    for (auto& entry : Converter->Journal())
        if (entry.kind != rd6emu::RequestKind::Connect)
            requests.push_back(entry);
    return requests;
}

int NetTest::Connections() const
{
    int count = 0;
    for (auto& entry : Converter->Journal())
        count += entry.kind == rd6emu::RequestKind::Connect;
    return count;
}
