// The UDP transport against an emulated converter on its own loopback address.
#include "NetTestSupport.h"

#include "ExchangeUDPUnit.h"
#include "ExchangeUtilityUnit.h"
#include "NetSocketUnit.h"

#include <array>
#include <functional>

using namespace std::string_literals;

namespace {

using rd6emu::Fault;
using rd6emu::FaultMode;
using rd6emu::JournalEntry;
using TBytes = std::vector<uint8_t>;

// Fixture for the UDP transport. The converter is served over UDP on the test's address, and every
// call uses port CUDPPort.
class UDPTransportTest : public NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        if (!HasFatalFailure())
            ServeUdp();
    }
};

TEST_F(UDPTransportTest, ReadIsCutInto1024ByteBlocks)
{
    // 2500 bytes from 0x100 in 1024-byte blocks: 0x100, 0x100 + 0x400 = 0x500, 0x900, and 2500 −
    // 2048 = 452 bytes last.
    const TBytes memory = PatternBytes(2500, 1);
    Converter->WriteMemory(0, 0x100, memory);
    TBytes buffer(2500);
    ASSERT_TRUE(UDPReadMemory(Address, CUDPPort, 'R', 0x100, buffer)) << FailureText();
    EXPECT_EQ(buffer, memory);
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::pair<uint32_t, size_t> expected[] = {{0x100, 1024}, {0x500, 1024}, {0x900, 452}};
    for (size_t i = 0; i < 3; ++i) {
        // Each entry must also be a read, not just have the right address and count.
        EXPECT_EQ(requests[i].kind, rd6emu::RequestKind::Read);
        EXPECT_EQ(requests[i].address, expected[i].first);
        EXPECT_EQ(requests[i].count, expected[i].second);
    }
}

TEST_F(UDPTransportTest, RequestBytesOnTheWire)
{
    Converter->WriteMemory(2, 0x10, PatternBytes(16, 2));
    TBytes buffer(16);
    ASSERT_TRUE(UDPReadMemory(Address, CUDPPort, 'I', 0x10, buffer)) << FailureText();
    EXPECT_EQ(buffer, PatternBytes(16, 2));
    ASSERT_EQ(Requests().size(), 1u);
    // These are the same 8 bytes the TCP test expects for this read, so both transports send the
    // same request.
    EXPECT_EQ(Hex(Requests()[0].request), "1000000010008200");
}

TEST_F(UDPTransportTest, RefusedBeforeAnyTraffic)
{
    TBytes buffer(16);
    TBytes empty;
    TBytes big(65536);
    // Each call must fail with nothing journalled: area D read, area P write, an empty buffer,
    // 65536 bytes, and 16 bytes starting at 0xFFFFFFF8.
    EXPECT_FALSE(UDPReadMemory(Address, CUDPPort, 'D', 0, buffer));
    EXPECT_FALSE(UDPWriteMemory(Address, CUDPPort, 'P', 0, buffer));
    EXPECT_FALSE(UDPReadMemory(Address, CUDPPort, 'R', 0, empty));
    EXPECT_FALSE(UDPReadMemory(Address, CUDPPort, 'R', 0, big));
    EXPECT_FALSE(UDPReadMemory(Address, CUDPPort, 'R', 0xFFFFFFF8, buffer));
    std::array<uint8_t, 4> small {};
    uint16_t length = 5;
    // A length of 5 against a 4-byte buffer is TooLarge before anything is sent.
    EXPECT_FALSE(UDPCommand(Address, CUDPPort, 0x42, small, length));
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::TooLarge);
    EXPECT_TRUE(Converter->Journal().empty());
}

TEST_F(UDPTransportTest, WriteThenReadBack)
{
    for (char area : {'R', 'F', 'I'}) {
        const TBytes data = PatternBytes(1500, static_cast<uint8_t>(area));
        ASSERT_TRUE(UDPWriteMemory(Address, CUDPPort, area, 0x2000, data)) << FailureText();
        TBytes back(1500);
        ASSERT_TRUE(UDPReadMemory(Address, CUDPPort, area, 0x2000, back)) << FailureText();
        EXPECT_EQ(back, data) << area;
        // PacketAreaCode maps the letter to the emulator's area, so the data is also checked
        // inside the converter.
        EXPECT_EQ(Converter->ReadMemory(static_cast<rd6emu::AreaCode>(PacketAreaCode(area)), 0x2000, 1500), data);
    }
}

TEST_F(UDPTransportTest, CommandWithDataAndAnswer)
{
    // Status 0 and the data reversed, so the answer shows the data made the round trip.
    Converter->RegisterCommand(0x42, [](const rd6emu::CommandCall& aCall) -> std::optional<rd6emu::CommandResult> {
        return rd6emu::CommandResult {0, rd6emu::Bytes(aCall.data.rbegin(), aCall.data.rend())};
    });
    std::array<uint8_t, 16> buffer {1, 2, 3};
    uint16_t length = 3;
    ASSERT_TRUE(UDPCommand(Address, CUDPPort, 0x42, buffer, length)) << FailureText();
    EXPECT_EQ(length, 3);
    EXPECT_EQ(TBytes(buffer.begin(), buffer.begin() + 3), (TBytes {3, 2, 1}));
    EXPECT_EQ(Hex(Requests()[0].request), "0000000003004200010203");

    // Without a buffer nothing is sent after the header, whatever the length says.
    length = 7;
    ASSERT_TRUE(UDPCommand(Address, CUDPPort, 0x42, {}, length)) << FailureText();
    // The second request is the header alone. The reversed empty data is an empty answer, so
    // length comes back 0.
    EXPECT_EQ(Hex(Requests()[1].request), "0000000000004200");
    EXPECT_EQ(length, 0);
}

TEST_F(UDPTransportTest, IdentificationNulBecomesBlank)
{
    // The s suffix keeps the NUL inside the text, which is read back as a blank.
    Converter->SetIdText("РД-6\0r1.004 12345678"s);
    std::string id;
    ASSERT_TRUE(UDPReadID(Address, CUDPPort, id)) << FailureText();
    EXPECT_EQ(id, "\xD0\xC4-6 r1.004 12345678");
}

TEST_F(UDPTransportTest, AddressThatIsNotDottedThrowsAndReleasesTheLock)
{
    TBytes buffer(4);
    // A host name and a three-part address both throw ESocketError instead of returning false. The
    // message names the rejected address.
    EXPECT_THROW(UDPReadMemory("localhost", CUDPPort, 'R', 0, buffer), ESocketError);
    try {
        UDPReadMemory("1.2.3", CUDPPort, 'R', 0, buffer);
        FAIL() << "no exception";
    } catch (const ESocketError& error) {
        EXPECT_NE(std::string(error.what()).find("1.2.3"), std::string::npos);
    }
    // The lock is free again: another thread takes it at once.
    std::thread other([] { TDeviceLockGuard lock("UDP_1.2.3:1337"); EXPECT_TRUE(lock.Held()); });
    // join waits until the thread is done, so its EXPECT counts toward this test.
    other.join();
}

// One faulty exchange: faults to script, the call, and what must come of it.
struct TFaultCase {
    const char* Name;
    std::vector<Fault> Script;
    // Standing is set with SetFault and meets every request. Script faults are taken one per
    // request, in order, as the two-silent row shows.
    std::optional<Fault> Standing;
    std::function<bool(const std::string&, rd6emu::EmulatedConverter&)> Call;
    bool Result;
    // The number of requests the converter journals for the call, retries included.
    size_t Packets;
    TExchangeFailureKind Kind;
};

void RunFaultCases(UDPTransportTest& aTest, const std::string& aAddress, rd6emu::EmulatedConverter& aConverter,
                   const std::vector<TFaultCase>& aCases, const std::function<std::vector<JournalEntry>()>& aRequests)
{
    (void)aTest;
    for (const auto& c : aCases) {
        // Each row starts with no faults and an empty journal, so Packets counts only this row's
        // call.
        aConverter.ClearFaults();
        aConverter.ClearJournal();
        if (!c.Script.empty())
            aConverter.ScriptFaults(c.Script);
        if (c.Standing)
            aConverter.SetFault(*c.Standing, std::nullopt);
        ClearExchangeFailure();
        EXPECT_EQ(c.Call(aAddress, aConverter), c.Result) << c.Name << ": " << FailureText();
        EXPECT_EQ(aRequests().size(), c.Packets) << c.Name;
        if (!c.Result) {
            EXPECT_EQ(LastExchangeFailure().Kind, c.Kind) << c.Name << ": " << FailureText();
            // The failure text must name the address with :1337 after it.
            EXPECT_NE(LastExchangeFailure().Text.find(aAddress + ":1337"), std::string::npos) << c.Name;
        }
    }
}

bool Read16(const std::string& aAddress, rd6emu::EmulatedConverter& aConverter)
{
    // Writes a known pattern first, so a stale or wrong answer fails the comparison even when the
    // transport returns true.
    const TBytes memory = PatternBytes(16, 7);
    aConverter.WriteMemory(0, 0, memory);
    TBytes buffer(16);
    return UDPReadMemory(aAddress, CUDPPort, 'R', 0, buffer) && buffer == memory;
}

bool Write16(const std::string& aAddress, rd6emu::EmulatedConverter&)
{
    return UDPWriteMemory(aAddress, CUDPPort, 'F', 0, PatternBytes(16, 8));
}

bool Identify(const std::string& aAddress, rd6emu::EmulatedConverter&)
{
    std::string id;
    return UDPReadID(aAddress, CUDPPort, id) && id == "\xD0\xC4-6 r1.004 12345678";
}

// A command whose answer does not fit the caller's buffer must leave the bytes after it alone.
bool IdentifyIntoSmallBuffer(const std::string& aAddress, rd6emu::EmulatedConverter&)
{
    // Twelve bytes of 0xEE, but only the first 8 are offered. Bytes 0 and 8 still being 0xEE shows
    // nothing was copied into the span or past it when the answer is too large.
    std::array<uint8_t, 12> storage;
    storage.fill(0xEE);
    uint16_t length = 0;
    const bool result = UDPCommand(aAddress, CUDPPort, CPacketIdentifyCommand, std::span(storage).first(8), length);
    EXPECT_EQ(storage[8], 0xEE);
    EXPECT_EQ(storage[0], 0xEE);
    return result;
}

TEST_F(UDPTransportTest, FaultyAnswers)
{
    // A short answer is asked again, up to 3 packets in all, while a refusal or a bad length ends
    // the call after 1. Garbage ends it as Refused. Impostor, Twice and Trailing still succeed on
    // one request.
    const std::vector<TFaultCase> cases = {
        {"19 bytes for 16 wanted", {}, Fault {FaultMode::Short, 19}, Read16, false, 3, TExchangeFailureKind::BadAnswer},
        {"status 1", {}, Fault {FaultMode::Refuse, 1}, Write16, false, 1, TExchangeFailureKind::Refused},
        {"A = 1025", {}, Fault {FaultMode::Length, 1025}, Identify, false, 1, TExchangeFailureKind::BadAnswer},
        {"A beyond the datagram", {}, Fault {FaultMode::Length, 21}, Identify, false, 1, TExchangeFailureKind::BadAnswer},
        {"answer longer than the buffer", {}, std::nullopt, IdentifyIntoSmallBuffer, false, 1,
         TExchangeFailureKind::TooLarge},
        {"garbage once", {Fault {FaultMode::Garbage}}, std::nullopt, Read16, false, 1, TExchangeFailureKind::Refused},
        {"short once, then good", {Fault {FaultMode::Short, 5}}, std::nullopt, Read16, true, 2,
         TExchangeFailureKind::None},
        {"wrong sender, then genuine", {}, Fault {FaultMode::Impostor}, Read16, true, 1, TExchangeFailureKind::None},
        {"every answer twice", {}, Fault {FaultMode::Twice}, Read16, true, 1, TExchangeFailureKind::None},
        {"trailing bytes", {}, Fault {FaultMode::Trailing, 16}, Identify, true, 1, TExchangeFailureKind::None},
    };
    RunFaultCases(*this, Address, *Converter, cases, [this] { return Requests(); });
}

// Each row waits out receive time-outs of 2 s.
TEST_F(UDPTransportTest, FaultyAnswersSlow)
{
    // Each row waits on time-outs. Three unanswered packets give NoAnswer. Two silent requests
    // followed by an answer succeed. Answers from a wrong port or address are ignored, so all
    // three packets time out.
    const std::vector<TFaultCase> cases = {
        {"silent", {}, Fault {FaultMode::Silent}, Read16, false, 3, TExchangeFailureKind::NoAnswer},
        {"first two requests dropped", {Fault {FaultMode::Silent}, Fault {FaultMode::Silent}}, std::nullopt, Read16,
         true, 3, TExchangeFailureKind::None},
        {"answers from another port and address only",
         {Fault {FaultMode::OtherPort}, Fault {FaultMode::OtherAddress}, Fault {FaultMode::OtherPort}}, std::nullopt,
         Write16, false, 3, TExchangeFailureKind::NoAnswer},
    };
    RunFaultCases(*this, Address, *Converter, cases, [this] { return Requests(); });
}

// Late and repeated answers of one packet must never be taken for the next packet's.
TEST_F(UDPTransportTest, LateAndDuplicateAnswersSlow)
{
    const TBytes memory = PatternBytes(3000, 9);
    Converter->WriteMemory(1, 0, memory);

    // Every answer comes 2500 ms late, past the 2 s receive time-out. For 2048 bytes in two
    // blocks, a late answer must not be taken for a later request's answer.
    Converter->SetFault(Fault {FaultMode::Slow, 2500}, std::nullopt);
    TBytes two(2048);
    ASSERT_TRUE(UDPReadMemory(Address, CUDPPort, 'F', 0, two)) << FailureText();
    EXPECT_EQ(two, TBytes(memory.begin(), memory.begin() + 2048));

    // Every answer is doubled. Over 3000 bytes in three blocks, one block's duplicate must never
    // be read as the next block's answer.
    Converter->SetFault(Fault {FaultMode::Twice}, std::nullopt);
    TBytes three(3000);
    ASSERT_TRUE(UDPReadMemory(Address, CUDPPort, 'F', 0, three)) << FailureText();
    EXPECT_EQ(three, memory);
}

}  // namespace
