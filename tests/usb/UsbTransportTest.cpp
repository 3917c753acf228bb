// The USB transport against two emulated converters (12345678 with answer checksums,
// 87654321 without), a foreign-vendor HID device and a maker's device without HID.
#include "UsbTestFixture.h"

#include "CodePage1251Unit.h"
#include "ExchangeFailureUnit.h"
#include "ExchangeUSBLinuxUnit.h"
#include "IDReadUtilityUnit.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace {

const std::string CChecked = "12345678";  // idProduct 0x1015: answers carry a checksum
const std::string CPlain = "87654321";    // idProduct 0x0FFF: no answer checksum

// The foreign-vendor HID device and the maker's device without HID are left out.
TEST_F(UsbTest, EnumerationKeepsOnlyTheMakersHIDDevices)
{
    EXPECT_EQ(EnumerateUSBDevices().size(), 2u);
}

TEST_F(UsbTest, ReadSendsTheDocumentedRequest)
{
    std::array<uint8_t, 16> buffer {};
    ASSERT_TRUE(USBReadMemory(CChecked, 'R', 0, buffer));
    auto journal = Journal(CChecked);
    // The first exchange identified the converter; the read follows it.
    ASSERT_FALSE(journal.empty());
    const auto& read = journal.back();
    EXPECT_EQ(read.request, Bytes({0x00, 0x00, 0x00, 0x00, 0x80, 0x10, 0x8F}));
    // For 16 data bytes the transport asks for 19 bytes back, three more than the data.
    EXPECT_EQ(read.asked, 19u);
}

TEST_F(UsbTest, BlocksAreCutAt64Bytes)
{
    std::vector<uint8_t> buffer(65);
    ASSERT_TRUE(USBReadMemory(CChecked, 'F', 0x100, buffer));
    auto journal = Journal(CChecked);
    ASSERT_GE(journal.size(), 2u);
    const auto& first = journal[journal.size() - 2];
    const auto& second = journal.back();
    // 65 bytes from 0x100 go as 64 bytes at 0x100 and then 1 byte at 0x140.
    EXPECT_EQ(first.address, 0x100u);
    EXPECT_EQ(first.count, 64u);
    EXPECT_EQ(second.address, 0x140u);
    EXPECT_EQ(second.count, 1u);
}

TEST_F(UsbTest, RefusedSizesSendNothing)
{
    std::vector<uint8_t> empty;
    std::vector<uint8_t> tooLarge(65536);
    std::vector<uint8_t> two(2);
    std::vector<uint8_t> commandData(256);
    uint16_t answerLength = 0;
    Emulator.ClearJournal(CChecked);
    EXPECT_FALSE(USBReadMemory(CChecked, 'R', 0, empty));
    EXPECT_FALSE(USBWriteMemory(CChecked, 'R', 0, empty));
    EXPECT_FALSE(USBReadMemory(CChecked, 'R', 0, tooLarge));
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::TooLarge);
    // 0xFFFFFFFF + 2 bytes would pass 2^32.
    EXPECT_FALSE(USBReadMemory(CChecked, 'R', 0xFFFFFFFF, two));  // would run past 2^32
    EXPECT_FALSE(USBCommand(CChecked, 0x20, commandData, {}, answerLength));
    // Every refusal happened before any request went out.
    EXPECT_TRUE(Journal(CChecked).empty());
}

TEST_F(UsbTest, AnyAreaLetterGoesAsItsOwnCode)
{
    Emulator.WriteMemory(CChecked, "y", 0x10, Bytes({1, 2, 3}));
    std::array<uint8_t, 3> buffer {};
    ASSERT_TRUE(USBReadMemory(CChecked, 'y', 0x10, buffer));
    // 'y' is sent as its ASCII code 0x79.
    EXPECT_EQ(Journal(CChecked).back().code, 0x79);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end()), Bytes({1, 2, 3}));
}

TEST_F(UsbTest, WriteThenReadBackInEveryArea)
{
    for (const auto& key : {CChecked, CPlain})
        for (char area : {'R', 'F', 'I', 'P', 'D'}) {
            SCOPED_TRACE(key + " area " + area);
            // Seeding with the area letter gives each area different bytes, so a write landing in
            // the wrong area is caught.
            const auto data = Pattern(100, static_cast<uint8_t>(area));
            ASSERT_TRUE(USBWriteMemory(key, area, 0x200, data));
            // Reading the emulator's memory directly checks the write on its own, before the
            // transport reads it back.
            EXPECT_EQ(Emulator.ReadMemory(key, std::string(1, area), 0x200, data.size()), data);
            std::vector<uint8_t> back(data.size());
            ASSERT_TRUE(USBReadMemory(key, area, 0x200, back));
            EXPECT_EQ(back, data);
        }
}

TEST_F(UsbTest, CommandCarriesDataAndReturnsTheAnswer)
{
    // 0x8F answers the identification text whatever data comes with it.
    std::array<uint8_t, 200> answer {};
    uint16_t length = 0;
    ASSERT_TRUE(USBCommand(CPlain, CUSBIdentifyCommand, Bytes({0xAA, 0xBB}), answer, length));
    const auto entry = Journal(CPlain).back();
    EXPECT_EQ(entry.kind, "command");
    EXPECT_EQ(entry.code, CUSBIdentifyCommand);
    EXPECT_EQ(entry.data, Bytes({0xAA, 0xBB}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.data()), length),
              Utf8ToCp1251(std::string("РД-6") + '\0' + "r1.002 87654321 PID=0fff"));
}

TEST_F(UsbTest, IdentificationTurnsNulIntoBlank)
{
    std::string id;
    ASSERT_TRUE(USBReadID(CPlain, id));
    EXPECT_EQ(Cp1251ToUtf8(id), "РД-6 r1.002 87654321 PID=0fff");
    EXPECT_EQ(FormatDeviceName(Cp1251ToUtf8(id)), "РД-6 (r1.002)");
}

TEST_F(UsbTest, OtherConvertersSeeNoTraffic)
{
    std::array<uint8_t, 8> buffer {};
    // Running the identification first keeps identify requests out of the counts below.
    ASSERT_TRUE(USBReadMemory(CPlain, 'R', 0, buffer));  // identifies both, in bus order
    Emulator.ClearJournal(CChecked);
    Emulator.ClearJournal(CPlain);
    ASSERT_TRUE(USBReadMemory(CPlain, 'R', 0, buffer));
    ASSERT_TRUE(USBWriteMemory(CPlain, 'F', 0, buffer));
    // One read and one write to CPlain give exactly two requests, and none reach CChecked.
    EXPECT_EQ(Journal(CPlain).size(), 2u);
    EXPECT_TRUE(Journal(CChecked).empty());
}

// Answers the converter gives to successive requests, and what the transport makes of them.
struct RetryCase {
    const char* Name;
    std::string Key;
    const char* Script;
    bool Result;
    TExchangeFailureKind Reason;
    // This is the number of requests the converter must receive for the read under test.
    size_t Requests;
};

class UsbRetryTest : public UsbTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(UsbRetryTest, ReadFollowsTheAnswers)
{
    const RetryCase& c = GetParam();
    std::array<uint8_t, 20> buffer {};
    buffer.fill(0xEE);
    std::array<uint8_t, 20> guard = buffer;
    // The warm-up identifies the converter, so the journal cleared afterwards holds only the read
    // under test. The 16-byte view leaves 4 guard bytes beyond it.
    ASSERT_TRUE(USBReadMemory(c.Key, 'R', 0, std::span(buffer).first(16)));  // identified, warmed up
    buffer = guard;
    Emulator.WriteMemory(c.Key, "R", 0, Pattern(16, 1));
    Emulator.ClearJournal(c.Key);
    Emulator.Script(c.Key, c.Script);

    EXPECT_EQ(USBReadMemory(c.Key, 'R', 0, std::span(buffer).first(16)), c.Result);
    if (!c.Result) {
        EXPECT_EQ(LastExchangeFailure().Kind, c.Reason) << LastExchangeFailure().Text;
        EXPECT_NE(LastExchangeFailure().Text.find("USB device"), std::string::npos);
        // On failure none of the 20 bytes may change.
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), guard.begin())) << "bytes copied from a failed read";
    } else {
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 16), Pattern(16, 1));
        // On success the 4 bytes past the view must stay untouched.
        EXPECT_TRUE(std::equal(buffer.begin() + 16, buffer.end(), guard.begin() + 16));
    }
    EXPECT_EQ(Journal(c.Key).size(), c.Requests);
}

std::string BusyForever()
{
    std::string script;
    // This builds "busy,busy,..." with CUSBMaxUncountedBusy + CUSBAttempts entries and no leading
    // comma.
    for (int i = 0; i < CUSBMaxUncountedBusy + CUSBAttempts; ++i)
        script += i ? ",busy" : "busy";
    return script;
}
const std::string CBusyForever = BusyForever();

INSTANTIATE_TEST_SUITE_P(
    Answers, UsbRetryTest,
    ::testing::Values(
        RetryCase {"BadChecksumThrice", CChecked, "badsum,badsum,badsum", false, TExchangeFailureKind::BadAnswer, 3},
        RetryCase {"BusyDoesNotCount", CChecked, "refuse,badsum,busy,good", true, TExchangeFailureKind::None, 4},
        RetryCase {"RefusedThrice", CChecked, "refuse:2,refuse:2,refuse:2", false, TExchangeFailureKind::Refused, 3},
        RetryCase {"BusyWithoutEnd", CChecked, CBusyForever.c_str(), false, TExchangeFailureKind::Refused,
                   size_t(CUSBMaxUncountedBusy + CUSBAttempts)},
        RetryCase {"LongerLength", CPlain, "length:17,length:17,length:17", false, TExchangeFailureKind::BadAnswer, 3},
        RetryCase {"ShorterLength", CPlain, "length:15,length:15,length:15", false, TExchangeFailureKind::BadAnswer, 3},
        RetryCase {"LengthRightOnRetry", CPlain, "length:17,good", true, TExchangeFailureKind::None, 2}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST_F(UsbTest, CommandAnswerBeyondTheReportFails)
{
    uint16_t length = 0;
    std::array<uint8_t, 128> answer {};
    std::string id;
    ASSERT_TRUE(USBReadID(CChecked, id));
    Emulator.Script(CChecked, "length:126,length:126,length:126");  // 126 + checksum leaves the report
    EXPECT_FALSE(USBCommand(CChecked, CUSBIdentifyCommand, {}, answer, length));
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::BadAnswer);
}

TEST_F(UsbTest, CommandAnswerBeyondTheCallersBufferCopiesNothing)
{
    std::array<uint8_t, 12> answer {};
    answer.fill(0xEE);
    uint16_t length = 0;
    // The identification answer does not fit in the 8-byte view, so nothing is copied, not even
    // into the 4 bytes beyond it.
    EXPECT_FALSE(USBCommand(CChecked, CUSBIdentifyCommand, {}, std::span(answer).first(8), length));
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::TooLarge);
    EXPECT_TRUE(std::all_of(answer.begin(), answer.end(), [](uint8_t b) { return b == 0xEE; }));
}

struct FaultCase {
    const char* Name;
    const char* Fault;
    TExchangeFailureKind Reason;
};

class UsbFaultTest : public UsbTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UsbFaultTest, GivesFalseWithItsReason)
{
    std::array<uint8_t, 16> buffer {};
    ASSERT_TRUE(USBReadMemory(CChecked, 'R', 0, buffer));
    Emulator.Send(std::string("fault ") + CChecked + " " + GetParam().Fault);
    // The count is taken after the fault is set and before the failing read, so a descriptor
    // leaked by that read raises it.
    const int descriptors = OpenDescriptorCount();
    EXPECT_FALSE(USBReadMemory(CChecked, 'R', 0, buffer));
    EXPECT_EQ(LastExchangeFailure().Kind, GetParam().Reason) << LastExchangeFailure().Text;
    // Whatever happened, the interface was released and the device closed.
    EXPECT_TRUE(WaitUntil([&] { return Emulator.HeldClaims(CChecked) == 0; }));
    EXPECT_LE(OpenDescriptorCount(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(Faults, UsbFaultTest,
                         ::testing::Values(FaultCase {"Silent", "silent", TExchangeFailureKind::NoAnswer},
                                           FaultCase {"Garbage", "garbage", TExchangeFailureKind::BadAnswer},
                                           FaultCase {"Short", "short", TExchangeFailureKind::BadAnswer},
                                           FaultCase {"ClaimRefused", "claim", TExchangeFailureKind::Gone},
                                           FaultCase {"Unplugged", "unplug", TExchangeFailureKind::Gone}),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST_F(UsbTest, UnpluggedConverterIsNotFound)
{
    std::array<uint8_t, 4> buffer {};
    ASSERT_TRUE(USBReadMemory(CPlain, 'R', 0, buffer));
    Emulator.Unplug(CPlain);
    // The failing read is tried only after enumeration has dropped the device, so it reports
    // NotFound rather than a transport error.
    ASSERT_TRUE(WaitUntil([] { return EnumerateUSBDevices().size() == 1; }));
    EXPECT_FALSE(USBReadMemory(CPlain, 'R', 0, buffer));
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::NotFound);
    EXPECT_TRUE(USBReadMemory(CChecked, 'R', 0, buffer));
}

TEST_F(UsbTest, ReplugAtANewAddressIsFoundAgain)
{
    std::array<uint8_t, 4> buffer {};
    ASSERT_TRUE(USBReadMemory(CPlain, 'R', 0, buffer));
    const std::string before = USBDevicePath(FindUSBDevice(CPlain).Get());
    Emulator.Unplug(CPlain);
    ASSERT_TRUE(WaitUntil([] { return EnumerateUSBDevices().size() == 1; }));
    const std::string address = Emulator.Replug(CPlain);
    ASSERT_TRUE(WaitUntil([] { return EnumerateUSBDevices().size() == 2; }));
    ASSERT_TRUE(USBReadMemory(CPlain, 'R', 0, buffer));
    const std::string after = USBDevicePath(FindUSBDevice(CPlain).Get());
    EXPECT_NE(after, before);
    // The path found after replugging must be the new address the emulator reports.
    EXPECT_EQ(after, address);
}

TEST_F(UsbTest, UnknownTechNumberIdentifiesEachConverterOnce)
{
    std::array<uint8_t, 4> buffer {};
    EXPECT_FALSE(USBReadMemory("11111111", 'R', 0, buffer));
    EXPECT_EQ(LastExchangeFailure().Kind, TExchangeFailureKind::NotFound);
    EXPECT_FALSE(USBReadMemory("11111111", 'R', 0, buffer));
    for (const auto& key : {CChecked, CPlain}) {
        auto journal = Journal(key);
        // Two failed lookups add up to one identify request per converter, so the second lookup
        // sent none.
        ASSERT_EQ(journal.size(), 1u) << key;
        EXPECT_EQ(journal[0].code, CUSBIdentifyCommand);
    }
}

// A second process works the same converter: the named lock keeps each request next to its
// answer, so no other open's SET lands between a SET and its GET.
TEST_F(UsbTest, TwoProcessesNeverInterleaveReports)
{
    std::vector<uint8_t> buffer(256);
    // 256 bytes go as four 64-byte requests, so this process's four reads below add 16 entries;
    // more than 16 shows the child's requests were interleaved with them.
    ASSERT_TRUE(USBReadMemory(CChecked, 'I', 0, buffer));
    Emulator.ClearJournal(CChecked);
    pid_t child = ::fork();
    if (child == 0) {
        ::execl(RD6PROBE_PATH, RD6PROBE_PATH, static_cast<char*>(nullptr));
        // _exit leaves the child without running the parent's exit handlers, and 127 makes a
        // failed exec show up in the status check below.
        _exit(127);
    }
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(USBReadMemory(CChecked, 'I', 0, buffer));
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto journal = Journal(CChecked);
    EXPECT_GT(journal.size(), 16u);
    for (const auto& entry : journal)
        EXPECT_EQ(entry.fetchConnection, entry.connection) << "request " << entry.sequence << " answered elsewhere";
}

}  // namespace
