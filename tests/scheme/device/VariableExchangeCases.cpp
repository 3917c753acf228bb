// Variables read from and written to an emulated converter: what reaches its memory, which
// requests it sees, and the exact write-log lines. Each test program runs these against its
// own way to the converter (MakeDeviceSide).
#include "DeviceSide.h"
#include "SchemeTestVariables.h"

#include "CMSchemeUnit.h"
#include "ExceptionUnit.h"
#include "ExchangeCacheUnit.h"
#include "VariableUnit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every scheme in these tests starts with this section: an 8-byte variable in area R at $10.
const std::string CTechNumber = "[TechNumber]\nName=Технологический номер\nMemory=R\nAddr=$10\nSize=8\n";

// Each test gets a device side from MakeDeviceSide(), so the same cases run over whichever
// transport the test program was linked with.
class VariableExchangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Side = MakeDeviceSide();
        Link = Side->Link();
        // The first exchange of a USB converter identifies it; keep that out of the counts.
        std::vector<uint8_t> byte(1);
        // A one-byte read at R:0 makes any identification happen now. ClearRequests then empties
        // the journal, so each test counts only its own traffic.
        ASSERT_TRUE(ReadDeviceMemory(Link, 'R', 0, byte, 64));
        Side->ClearRequests();
    }

    // The variables of a scheme holding aVariables after the tech number.
    std::unique_ptr<TCMScheme> Scheme(const std::string& aVariables) { return LoadTestScheme(CTechNumber + aVariables); }

    // at() throws on an index past the end, and the reference dynamic_cast throws std::bad_cast if
    // that variable is not a TTestRawVariable.
    static TTestRawVariable& Raw(TCMScheme& aScheme, size_t aIndex)
    {
        return dynamic_cast<TTestRawVariable&>(*aScheme.FVariables.at(aIndex));
    }

    // Only requests of kind "write", in journal order; reads and commands are dropped.
    std::vector<TDeviceRequest> Writes()
    {
        std::vector<TDeviceRequest> writes;
        for (const auto& request : Side->Requests()) {
            if (request.Kind == "write")
                writes.push_back(request);
        }
        return writes;
    }

    // The requests with the transport's retries of one request folded into one.
    std::vector<TDeviceRequest> Exchanges()
    {
        // Only neighbouring equal requests are folded. A write refused three times in a row
        // becomes one entry, while two equal requests with another request between them stay two.
        std::vector<TDeviceRequest> exchanges;
        for (const auto& request : Side->Requests()) {
            if (exchanges.empty() || !(exchanges.back() == request))
                exchanges.push_back(request);
        }
        return exchanges;
    }

    std::unique_ptr<TDeviceSide> Side;
    TExchangeInterface Link;
};

// Bytes 21 43 make the little-endian word 0x4321. Bits 0..3 give 1, and bits 4..11 give 0x432 &
// 0xFF = 0x32, which is 50. Sharing one cache, the two variables make a single 2-byte read at
// 0x100.
TEST_F(VariableExchangeTest, ACachedPassReadsASharedWordOnce)
{
    Side->WriteMemory(0x100, {0x21, 0x43});
    auto scheme = Scheme("[Variable]\nType=raw\nName=low\nMemory=R\nAddr=$100\nSize=2\nFirstBit=0\nLastBit=3\n"
                         "[Variable]\nType=raw\nName=high\nMemory=R\nAddr=$100\nSize=2\nFirstBit=4\nLastBit=11\n");
    TUlvasMemoryCaches cache;
    for (auto& variable : scheme->FVariables)
        ASSERT_TRUE(variable->CachedReadFromDevice(Link, cache));
    EXPECT_EQ(Raw(*scheme, 0).GetValueForList(), "1");
    EXPECT_EQ(Raw(*scheme, 1).GetValueForList(), "50");
    const auto requests = Side->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Kind, "read");
    EXPECT_EQ(requests[0].Address, 0x100u);
    EXPECT_EQ(requests[0].Count, 2u);

    // Without the cache each variable reads for itself.
    Side->ClearRequests();
    for (auto& variable : scheme->FVariables)
        ASSERT_TRUE(variable->ReadFromDevice(Link));
    EXPECT_EQ(Side->Requests().size(), 2u);
}

TEST_F(VariableExchangeTest, APointerGivesTheAddress)
{
    // The pointer bytes 34 12 are read little-endian as 0x1234.
    Side->WriteMemory(0x200, {0x34, 0x12});
    Side->WriteMemory(0x1234, {0xAB});
    auto scheme = Scheme("[Variable]\nType=raw\nName=p\nMemory=R\nDynamicAddr=$200\nSize=1\nCOMChunk=1\n");
    TVariable& p = *scheme->FVariables[0];
    EXPECT_EQ(p.GetReadableAddr(Link), 0x1234);
    int32_t address = 0;
    ASSERT_TRUE(p.ReadFromDevice(Link, address, {}));
    EXPECT_EQ(address, 0x1234);
    EXPECT_EQ(p.GetValueForList(), "AB");
    EXPECT_TRUE(p.FWasRead);
    const auto reads = Side->Requests();
    // Three reads: GetReadableAddr reads the pointer once, then ReadFromDevice reads the pointer
    // again and reads the value at 0x1234.
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[1].Address, 0x200u);  // the pointer in one block of 2, whatever COMChunk says
    EXPECT_EQ(reads[1].Count, 2u);
    EXPECT_EQ(reads[2].Address, 0x1234u);

    // Written where the pointer points, the pointer read again.
    Raw(*scheme, 0).FValue = {0x5A};
    TLogStrings log;
    ASSERT_TRUE(p.WriteToDevice(Link, &log));
    // Log lines have the form "name @ area:address (size) = shown value {bytes sent} -> result".
    EXPECT_EQ(log, std::vector<std::string> {"p @ R:0x1234 (1) = 5A {5A} -> OK"});
    EXPECT_EQ(Side->ReadMemory(0x1234, 1), std::vector<uint8_t> {0x5A});
}

TEST_F(VariableExchangeTest, AFailedPointerReadIsAFailedExchange)
{
    // Default=77 is the value the variable keeps when nothing could be read.
    auto scheme = Scheme("[Variable]\nType=raw\nName=p\nMemory=R\nDynamicAddr=$200\nAddr=$300\nSize=1\nDefault=77\n");
    TVariable& p = *scheme->FVariables[0];
    // The fault list is scripted again before each operation, so each operation meets its own
    // refusal.
    Side->Script(Side->Refusal());
    EXPECT_EQ(p.GetReadableAddr(Link), -1);  // even with Addr set

    Side->Script(Side->Refusal());
    int32_t address = 0;
    EXPECT_FALSE(p.ReadFromDevice(Link, address, {}));
    EXPECT_EQ(address, -1);
    EXPECT_FALSE(p.FWasRead);
    EXPECT_EQ(p.GetValueForList(), "77");

    Side->ClearRequests();
    Side->Script(Side->Refusal());
    TLogStrings log;
    EXPECT_FALSE(p.WriteToDevice(Link, &log));
    // The failed address -1 shows as 0xFFFFFFFF, its 32-bit form. The line has no value part
    // because nothing was sent.
    EXPECT_EQ(log, std::vector<std::string> {"p @ R:0xFFFFFFFF (1) -> ошибка!"});
    EXPECT_TRUE(Writes().empty());
    EXPECT_FALSE(p.FWasWritten);
}

TEST_F(VariableExchangeTest, AnInvertedCopyHoldsTheComplement)
{
    // The default C0 01 is written at $300, and its bitwise complement goes to $310: ~C0 = 3F and
    // ~01 = FE.
    auto scheme = Scheme("[Variable]\nType=raw\nName=v\nMemory=R\nAddr=$300\nInvertedWriteAddr=$310\nSize=2\n"
                         "Default=C001\n");
    TVariable& v = *scheme->FVariables[0];
    TLogStrings log;
    ASSERT_TRUE(v.WriteToDevice(Link, &log));
    EXPECT_EQ(log, (std::vector<std::string> {"v @ R:0x300 (2) = C0 01 {C0 01} -> OK",
                                              "v @ R:0x310 (2) = <inverted> {3F FE} -> OK"}));
    EXPECT_EQ(Side->ReadMemory(0x300, 2), (std::vector<uint8_t> {0xC0, 0x01}));
    EXPECT_EQ(Side->ReadMemory(0x310, 2), (std::vector<uint8_t> {0x3F, 0xFE}));
    EXPECT_TRUE(v.FWasWritten);
    // A write alone leaves FWasRead false.
    EXPECT_FALSE(v.FWasRead);
}

// A protected address is written only after a command with code 0x56 goes first, the same code
// that SendDWCommand shows on USB and Ethernet links in FrontEndKindsTest.
TEST_F(VariableExchangeTest, AProtectedAddressIsWrittenAfterDW)
{
    auto scheme = Scheme("[Variable]\nType=raw\nName=v\nMemory=R\nProtectedAddr=$400\nSize=1\nDefault=11\n");
    TLogStrings log;
    ASSERT_TRUE(scheme->FVariables[0]->WriteToDevice(Link, &log));
    EXPECT_EQ(log, std::vector<std::string> {"v @ R:0x400 (1) = 11 {11} -> OK"});
    const auto requests = Side->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Kind, "command");
    EXPECT_EQ(requests[0].Code, 0x56);
    EXPECT_EQ(requests[1].Kind, "write");
    EXPECT_EQ(requests[1].Address, 0x400u);
    EXPECT_EQ(Side->ReadMemory(0x400, 1), std::vector<uint8_t> {0x11});
}

TEST_F(VariableExchangeTest, ABitFieldKeepsTheOtherBitsOfItsWord)
{
    // Bytes FF 0F make the word 0x0FFF. Writing 0 into bits 4..9 clears the mask 0x3F0: 0x0FFF &
    // ~0x3F0 = 0x0C0F, sent as 0F 0C. The read first fetches the bits that must be kept.
    Side->WriteMemory(0x500, {0xFF, 0x0F});
    auto scheme = Scheme("[Variable]\nType=raw\nName=f\nMemory=R\nAddr=$500\nSize=2\nFirstBit=4\nLastBit=9\n");
    TVariable& f = *scheme->FVariables[0];
    TLogStrings log;
    ASSERT_TRUE(f.WriteToDevice(Link, &log));
    EXPECT_EQ(log, std::vector<std::string> {"f @ R:0x500 (2) = 0 {0F 0C} -> OK"});
    EXPECT_EQ(Side->ReadMemory(0x500, 2), (std::vector<uint8_t> {0x0F, 0x0C}));
    const auto requests = Side->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Kind, "read");
    EXPECT_EQ(requests[1].Kind, "write");
    EXPECT_TRUE(f.FWasRead);  // the read before the write counts as a read
    EXPECT_TRUE(f.FWasWritten);

    // The read before the write fails: one line, nothing written.
    Side->ClearRequests();
    Side->Script(Side->Refusal());
    log.clear();
    EXPECT_FALSE(f.WriteToDevice(Link, &log));
    EXPECT_EQ(log, std::vector<std::string> {"f @ R:0x500 (2) -> ошибка!"});
    // With the read refused, no write is sent.
    EXPECT_TRUE(Writes().empty());
}

TEST_F(VariableExchangeTest, AFailedFirstWriteSkipsDWAndTheRest)
{
    // The variable has a main, an inverted and a protected address. If the first write is refused,
    // neither the 0x56 command nor the other writes follow.
    auto scheme = Scheme("[Variable]\nType=raw\nName=v\nMemory=R\nAddr=$600\nProtectedAddr=$620\n"
                         "InvertedWriteAddr=$610\nSize=1\nDefault=05\n");
    TVariable& v = *scheme->FVariables[0];
    Side->Script(Side->Refusal());
    TLogStrings log;
    EXPECT_FALSE(v.WriteToDevice(Link, &log));
    EXPECT_EQ(log, std::vector<std::string> {"v @ R:0x600 (1) = 05 {05} -> ошибка!"});
    const auto requests = Exchanges();
    // Exchanges() folds the refused tries of the one write, so the USB side's repeated tries count
    // once.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Kind, "write");
    EXPECT_FALSE(v.FWasWritten);
}

TEST_F(VariableExchangeTest, AFailedWriteEndsTheLogAndTheTraffic)
{
    auto scheme = Scheme("[Variable]\nType=raw\nName=v\nMemory=R\nAddr=$600\nInvertedWriteAddr=$610\n"
                         "Size=1\nDefault=05\nAfterWrite=setcomaddress\n");
    TVariable& v = *scheme->FVariables[0];
    // "good" lets the first write through, and the refusal then meets the inverted write to $610,
    // whose complement of 05 is FA.
    Side->Script("good," + Side->Refusal());
    TLogStrings log;
    // The COM address is saved so the check can show that the AfterWrite hook never changed the
    // link.
    const uint16_t address = Link.FCOMAddress;
    EXPECT_FALSE(v.WriteToDevice(Link, &log));
    EXPECT_EQ(log, (std::vector<std::string> {"v @ R:0x600 (1) = 05 {05} -> OK",
                                              "v @ R:0x610 (1) = <inverted> {FA} -> ошибка!"}));
    const auto requests = Exchanges();  // no later request
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Address, 0x610u);
    EXPECT_FALSE(v.FWasWritten);
    EXPECT_EQ(Link.FCOMAddress, address);  // the hook did not run
    // Memory starts at zero, and the refused write left $610 untouched.
    EXPECT_EQ(Side->ReadMemory(0x610, 1), std::vector<uint8_t> {0x00});
}

TEST_F(VariableExchangeTest, ASilentConverterKeepsTheValue)
{
    // The converter holds 99 but stays silent, so the variable keeps its default 42 and is not
    // marked read.
    auto scheme = Scheme("[Variable]\nType=raw\nName=v\nMemory=R\nAddr=$700\nSize=1\nDefault=42\n");
    Side->WriteMemory(0x700, {0x99});
    TVariable& v = *scheme->FVariables[0];
    Side->Silence();
    EXPECT_FALSE(v.ReadFromDevice(Link));
    Side->ClearFaults();
    EXPECT_EQ(v.GetValueForList(), "42");
    EXPECT_FALSE(v.FWasRead);
}

TEST_F(VariableExchangeTest, NoLogMeansTheSameTraffic)
{
    // Both variables are written with a log and then without one, each on a freshly loaded scheme.
    // The full request lists, reads and commands included, must be equal, so logging must not
    // change the traffic.
    const std::string text = "[Variable]\nType=raw\nName=v\nMemory=R\nAddr=$800\nInvertedWriteAddr=$810\n"
                             "ProtectedAddr=$820\nSize=2\nDefault=1234\n"
                             "[Variable]\nType=raw\nName=f\nMemory=R\nAddr=$830\nSize=1\nFirstBit=1\nLastBit=2\n";
    std::vector<std::vector<TDeviceRequest>> traffic;
    for (const bool logged : {true, false}) {
        auto scheme = Scheme(text);
        TLogStrings log;
        Side->ClearRequests();
        for (auto& variable : scheme->FVariables)
            ASSERT_TRUE(variable->WriteToDevice(Link, logged ? &log : nullptr));
        // Four lines for both variables together when logged, none when not.
        EXPECT_EQ(log.size(), logged ? 4u : 0u);
        traffic.push_back(Side->Requests());
    }
    EXPECT_EQ(traffic[0], traffic[1]);
}

TEST_F(VariableExchangeTest, ReadIntoABufferLeavesTheValue)
{
    Side->WriteMemory(0x900, {0x01, 0x02});
    auto scheme = Scheme("[Variable]\nType=raw\nName=v\nMemory=R\nAddr=$900\nSize=2\nDefault=AAAA\n");
    TVariable& v = *scheme->FVariables[0];
    // FWasWritten is set beforehand so the check can show that a successful read clears it.
    v.FWasWritten = true;
    std::vector<uint8_t> bytes(2);
    int32_t address = 0;
    ASSERT_TRUE(v.ReadFromDevice(Link, address, bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t> {0x01, 0x02}));
    EXPECT_EQ(address, 0x900);
    // Reading into a caller's buffer leaves the variable's own value at its default AA AA, yet
    // still marks it read.
    EXPECT_EQ(v.GetValueForList(), "AA AA");
    EXPECT_TRUE(v.FWasRead);
    EXPECT_FALSE(v.FWasWritten);
}

TEST_F(VariableExchangeTest, AFixedVariableWritesItsDefault)
{
    // Fixed=1 makes the write send the default 0A even though FValue was set to 0B.
    auto scheme = Scheme("[Variable]\nType=raw\nName=v\nMemory=R\nAddr=$A00\nSize=1\nDefault=0A\nFixed=1\n");
    auto& v = Raw(*scheme, 0);
    v.FValue = {0x0B};
    TLogStrings log;
    ASSERT_TRUE(v.WriteToDevice(Link, &log));
    EXPECT_EQ(log, std::vector<std::string> {"v @ R:0xA00 (1) = 0A {0A} -> OK"});
    EXPECT_EQ(Side->ReadMemory(0xA00, 1), std::vector<uint8_t> {0x0A});
}

TEST_F(VariableExchangeTest, HooksRunAroundTheWriteOnTheCallersRecord)
{
    // v writes 05 and then runs the SetCOMAddress hook. w has an OnWrite hook named fail, and x
    // has an AfterWrite hook named fail.
    auto scheme = Scheme("[Variable]\nType=raw\nName=v\nMemory=R\nAddr=$B00\nSize=1\nDefault=05\n"
                         "AfterWrite=SetCOMAddress\n"
                         "[Variable]\nType=raw\nName=w\nMemory=R\nAddr=$B10\nSize=1\nDefault=06\nOnWrite=fail\n"
                         "[Variable]\nType=raw\nName=x\nMemory=R\nAddr=$B20\nSize=1\nDefault=07\nAfterWrite=fail\n");
    TLogStrings log;
    ASSERT_TRUE(scheme->FVariables[0]->WriteToDevice(Link, &log));
    // The hook changed the fixture's own Link record: the COM address became 5, the byte just
    // written.
    EXPECT_EQ(Link.FCOMAddress, 5);
    EXPECT_EQ(Link.FCOMSpeed, 9605u);

    // A failing OnWrite stops before any traffic or line.
    Side->ClearRequests();
    log.clear();
    EXPECT_FALSE(scheme->FVariables[1]->WriteToDevice(Link, &log));
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(Side->Requests().empty());
    EXPECT_FALSE(scheme->FVariables[1]->FWasWritten);

    // A failing AfterWrite comes after the write and its line.
    EXPECT_FALSE(scheme->FVariables[2]->WriteToDevice(Link, &log));
    EXPECT_EQ(log, std::vector<std::string> {"x @ R:0xB20 (1) = 07 {07} -> OK"});
    EXPECT_FALSE(scheme->FVariables[2]->FWasWritten);
}

TEST_F(VariableExchangeTest, AWriteThatDidNothingIsNotWritten)
{
    // Informational variables have no address. Without a hook the write does nothing and returns
    // false. With OnWrite=pass the hook alone counts as a write. Neither sends a request.
    auto scheme = Scheme("[Variable]\nType=raw\nName=i\nInformational=1\n"
                         "[Variable]\nType=raw\nName=h\nInformational=1\nOnWrite=pass\n");
    TVariable& nothing = *scheme->FVariables[0];
    TVariable& hooked = *scheme->FVariables[1];
    EXPECT_FALSE(nothing.WriteToDevice(Link, nullptr));
    EXPECT_FALSE(nothing.FWasWritten);
    EXPECT_TRUE(hooked.WriteToDevice(Link, nullptr));
    EXPECT_TRUE(hooked.FWasWritten);
    EXPECT_TRUE(Side->Requests().empty());
}

TEST_F(VariableExchangeTest, ALinkOfNoKindRaises)
{
    auto scheme = Scheme("[Variable]\nType=raw\nName=v\nMemory=R\nAddr=$C00\nSize=1\n");
    TVariable& v = *scheme->FVariables[0];
    TExchangeInterface none;
    TUlvasMemoryCaches cache;
    // The same raise is expected from all three entry points. SCOPED_TRACE names the operation in
    // any failure, and no request may reach the device.
    for (int operation = 0; operation < 3; ++operation) {
        SCOPED_TRACE(operation);
        try {
            if (operation == 0)
                v.ReadFromDevice(none);
            else if (operation == 1)
                v.CachedReadFromDevice(none, cache);
            else
                v.WriteToDevice(none, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& error) {
            EXPECT_STREQ(error.what(), "Не задан интерфейс связи с прибором!");
        }
    }
    EXPECT_TRUE(Side->Requests().empty());
}

} // namespace
