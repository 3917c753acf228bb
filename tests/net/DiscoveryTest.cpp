// Broadcast discovery. A broadcast reaches every emulator in a network namespace, so each test
// moves into a namespace of its own first.
#include "NetTestSupport.h"

#include "CodePage1251Unit.h"
#include "EmulatorControlClient.h"
#include "ExchangeUDPUnit.h"
#include "IDReadUtilityUnit.h"
#include "NetProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

using namespace std::string_literals;

namespace {

using rd6emu::Fault;
using rd6emu::FaultMode;

class DiscoveryTest : public NetTest {
protected:
    // When a fatal failure occurs in NetTest::SetUp, setup ends there. When a fresh namespace
    // can't be entered, the test is skipped rather than failed.
    void SetUp() override
    {
        NetTest::SetUp();
        if (HasFatalFailure())
            return;
        std::string why;
        if (!EnterFreshNetworkNamespace(why))
            GTEST_SKIP() << why;
    }

    // Converters on 127.0.0.2, .3, ... in this process, with the wildcard listener.
    void Serve(const std::vector<std::shared_ptr<rd6emu::EmulatedConverter>>& aConverters)
    {
        std::vector<rd6emu::UdpEndpoint> endpoints;
        for (size_t i = 0; i < aConverters.size(); ++i)
            endpoints.push_back({"127.0.0." + std::to_string(2 + i), aConverters[i]});
        Udp = std::make_unique<rd6emu::UdpWayIn>(endpoints, CUDPPort, true);
    }

    // The port only names the lock: one per test, as tests run side by side.
    std::vector<TUDPDevice> Discover() { return DiscoverUDPDevices(Port); }
};

// Runs rd6emu as a separate process with three converters and checks that discovery finds exactly
// those three, keyed by address and with their full texts.
TEST_F(DiscoveryTest, FindsExactlyTheConvertersOfAnotherProcess)
{
    char folder[] = "/tmp/rd6-discovery-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string control = std::string(folder) + "/control";
    const std::map<std::string, std::string> served = {
        {"127.0.0.2", "11111111"}, {"127.0.0.3", "22222222"}, {"127.0.0.4", "33333333"}};
    std::vector<std::string> arguments = {RD6EMU_PATH, "-q", "--control", control};
    for (const auto& [address, tech] : served) {
        arguments.push_back("--udp");
        // A converter ends its identification text with NUL.
        arguments.push_back(tech + ":" + address + ":РД-6 r1.004 " + tech + " PID=1015\\0");
    }
    TChildProcess emulator(arguments);
    rd6emu::EmulatorControlClient client(control);
    bool ready = false;
    // Polls the control socket up to 500 times, 20 ms apart (about 10 s), until rd6emu accepts a
    // command.
    for (int i = 0; i < 500 && !ready; ++i) {
        try {
            client.Send("list");
            ready = true;
        } catch (const rd6emu::EmulatorControlError&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_TRUE(ready) << "rd6emu did not come up";

    const auto devices = Discover();
    ASSERT_EQ(devices.size(), 3u);
    std::map<std::string, std::string> found;
    // The trailing NUL the converters send is absent from the texts compared below.
    for (const auto& [ip, id] : devices)
        found[ip] = ExtractTechNumber(Cp1251ToUtf8(id));
    EXPECT_EQ(found, served);
    for (const auto& [ip, id] : devices)
        EXPECT_EQ(Cp1251ToUtf8(id), "РД-6 r1.004 " + served.at(ip) + " PID=1015");
    std::filesystem::remove_all(folder);
}

// In a fresh namespace nothing is served, so the broadcast gets no answer.
TEST_F(DiscoveryTest, NobodyAnswers)
{
    EXPECT_TRUE(Discover().empty());
}

// A converter that answers twice still yields one address-text pair.
TEST_F(DiscoveryTest, AnswerTwiceGivesOnePair)
{
    Converter->SetFault(Fault {FaultMode::Twice}, std::nullopt);
    Serve({Converter});
    const auto devices = Discover();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].first, "127.0.0.2");
}

TEST_F(DiscoveryTest, SilentRefusingAndShortAnswersAreAbsent)
{
    Converter->SetIdText("РД-6 r1.004 12345678\0"s);
    auto silent = NewConverter("22222222", "silent 22222222\0"s);
    auto refusing = NewConverter("33333333", "refusing 33333333\0"s);
    auto shortAnswer = NewConverter("44444444", "short 44444444\0"s);
    silent->SetFault(Fault {FaultMode::Silent}, std::nullopt);
    refusing->SetFault(Fault {FaultMode::Refuse, 1}, std::nullopt);
    shortAnswer->SetFault(Fault {FaultMode::Short, 5}, std::nullopt);
    Serve({Converter, silent, refusing, shortAnswer});
    const auto devices = Discover();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].first, "127.0.0.2");
    EXPECT_EQ(devices[0].second, "\xD0\xC4-6 r1.004 12345678");
}

// NULs inside a text become spaces and whatever follows the last NUL is dropped. For example,
// "ab", NUL, "c", NUL, "tail" gives "ab c".
TEST_F(DiscoveryTest, TextsAreJoinedByteExact)
{
    Converter->SetIdText("РД-6\0r1.004\00012345678\0"s);
    auto tail = NewConverter("87654321", "ab\0c\0tail"s);
    Serve({Converter, tail});
    auto devices = Discover();
    ASSERT_EQ(devices.size(), 2u);
    // Sorting orders the pairs by address, so .2 comes before .3.
    std::sort(devices.begin(), devices.end());
    EXPECT_EQ(devices[0], TUDPDevice("127.0.0.2", "\xD0\xC4-6 r1.004 12345678"));
    EXPECT_EQ(devices[1], TUDPDevice("127.0.0.3", "ab c"));
}

// Hears the broadcast on port 1337 beside the emulator and answers it with a well-formed
// identification, but from another port, as any local program could.
class TOtherPortResponder {
public:
    TOtherPortResponder()
    {
        // Both sockets come from member initializers, so they already exist here. SO_REUSEADDR
        // asks to share the discovery port with the socket already listening on it.
        const int on = 1;
        ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_port = htons(CUDPPort);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        FBound = ::bind(FListener, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
        local.sin_port = 0;
        ::inet_pton(AF_INET, "127.0.0.9", &local.sin_addr);
        FBound = FBound && ::bind(FAnswerer, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
        // The thread starts last, once FBound is final, since AnswerOnce reads it.
        FThread = std::thread([this] { AnswerOnce(); });
    }
    ~TOtherPortResponder()
    {
        // Joining before closing keeps the thread from using closed descriptors.
        Join();
        ::close(FListener);
        ::close(FAnswerer);
    }
    bool Bound() const { return FBound; }
    // True once the answer went out (after Join).
    bool Answered() const { return FAnswered; }
    void Join()
    {
        if (FThread.joinable())
            FThread.join();
    }

private:
    void AnswerOnce()
    {
        pollfd readable {FListener, POLLIN, 0};
        // Gives up without answering when binding failed or no request arrives within 5 s.
        if (!FBound || ::poll(&readable, 1, 5000) != 1)
            return;
        uint8_t request[64];
        sockaddr_in asker {};
        socklen_t length = sizeof asker;
        if (::recvfrom(FListener, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&asker), &length) < 0)
            return;
        const std::string text = "rogue 99999999"s + '\0';
        // Eight zero bytes with byte 4 set to the text length (15 here: 14 characters and a NUL),
        // followed by the text.
        std::vector<uint8_t> answer(8, 0);
        answer[4] = static_cast<uint8_t>(text.size());
        answer.insert(answer.end(), text.begin(), text.end());
        FAnswered = ::sendto(FAnswerer, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&asker),
                             length) == static_cast<ssize_t>(answer.size());
    }

    int FListener = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int FAnswerer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool FBound = false;
    // Atomic because the responder thread writes it while the test thread reads it.
    std::atomic<bool> FAnswered {false};
    std::thread FThread;
};

TEST_F(DiscoveryTest, AnswersFromAnotherPortThanTheConvertersAreIgnored)
{
    Serve({Converter});
    TOtherPortResponder responder;
    ASSERT_TRUE(responder.Bound());
    const auto devices = Discover();
    // Joining before checking Answered proves the rogue answer really went out during discovery,
    // so the single result shows it was ignored.
    responder.Join();
    ASSERT_TRUE(responder.Answered());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].first, "127.0.0.2");
}

}  // namespace
