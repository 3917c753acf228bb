// One front end for every link kind: the same operations on the same image through serial,
// USB, UDP, TCP and the three channel switches, with what each kind put on its wire.
#include "SerialTestSupport.h"

#include "ExceptionUnit.h"
#include "ExchangeFailureUnit.h"
#include "ExchangeUSBLinuxUnit.h"

#include "EmulatedConverter.h"
#include "EthernetPacket.h"
#include "TcpWayIn.h"
#include "UdpWayIn.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

// One converter key is used for both the UDP and the TCP way in, so both kinds reach the same
// device.
constexpr const char* CEthernetKey = "77770001";

// The device that answers a link of each kind.
std::string DeviceOf(int32_t aKind)
{
    // UDP and TCP share the Ethernet converter. BrokerVCP has no case here, so it falls to the
    // default "c3".
    switch (aKind) {
    case CExchangeInterfaceCOM: return "dev1";
    case CExchangeInterfaceUSB: return CUSBDevice;
    case CExchangeInterfaceEthernetUDP:
    case CExchangeInterfaceWiFiTCP: return CEthernetKey;
    case CExchangeInterfaceBroker485: return "a1";
    case CExchangeInterfaceBroker232: return "b1";
    default: return "c3";
    }
}

std::string LineOf(int32_t aKind)
{
    // Every kind that is not a channel switch, USB and the Ethernet kinds included, gets CLineCOM.
    switch (aKind) {
    case CExchangeInterfaceBroker485: return CLine485;
    case CExchangeInterfaceBroker232: return CLine232;
    case CExchangeInterfaceBrokerVCP: return CLineVCP;
    default: return CLineCOM;
    }
}

std::string FailureText()
{
    // Used as the message of failed assertions, so a failure names the kind and text of the last
    // exchange failure.
    return std::string(ExchangeFailureKindName(LastExchangeFailure().Kind)) + ": " + LastExchangeFailure().Text;
}

class FrontEndEmulatorTest : public SerialEmulatorTest {
protected:
    void SetUp() override
    {
        // All Ethernet traffic shares one address and TCP port, and the UDP and TCP ways in both
        // lead to the same Ethernet converter.
        Address = TestLoopbackAddress();
        Port = TestTCPPort();
        Ethernet = std::make_shared<rd6emu::EmulatedConverter>(CEthernetKey, 0x1015, DeviceIDText(CEthernetKey));
        Udp = std::make_unique<rd6emu::UdpWayIn>(std::vector<rd6emu::UdpEndpoint> {{Address, Ethernet}},
                                                 rd6emu::EthernetUdpPort, false);
        Tcp = std::make_unique<rd6emu::TcpWayIn>(std::vector<rd6emu::TcpListenerSpec> {
            {Address, Port, rd6emu::TcpRole::Exchange, Ethernet}});

        // One image behind every kind.
        Image = ImageOf("front end");
        // The same image goes into area R of every emulated device, so each kind must read back
        // the same bytes.
        for (const std::string key : {"dev1", CUSBDevice, "a1", "b1", "c3"})
            Emulator.WriteMemory(key, "R", 0, Image);
        Ethernet->WriteMemory(0, 0, Image);
        // Identified now, so the journals below hold only the operations' traffic.
        ASSERT_TRUE(FindUSBDevice(CUSBDevice));
        ASSERT_TRUE(FindUSBDevice(CUSBTunnel));
        ClearJournals();
    }

    TExchangeInterface LinkOf(int32_t aKind) const
    {
        // Every field is filled for every kind, and each link uses only the fields of its own
        // kind. Kinds from Broker485 upward get a bus address: 3 for VCP, 1 for the others.
        TExchangeInterface link = SerialLink(aKind, LineOf(aKind), aKind == CExchangeInterfaceCOM ? 1 : 0);
        if (aKind >= CExchangeInterfaceBroker485)
            link.FCOMAddress = aKind == CExchangeInterfaceBrokerVCP ? 3 : 1;
        if (aKind == CExchangeInterfaceUSB)
            link.FTechNumber = CUSBDevice;
        link.FIPAddress = Address;
        link.FUDPPort = rd6emu::EthernetUdpPort;
        link.FTCPPort = Port;
        return link;
    }

    void ClearJournals()
    {
        for (const char* line : {CLineCOM, CLine485, CLine232, CLineVCP})
            ClearJournal(line);
        Emulator.ClearJournal(CUSBDevice);
        Emulator.ClearJournal(CUSBTunnel);
        Ethernet->ClearJournal();
    }

    // Requests the Ethernet converter saw, connections left out.
    std::vector<rd6emu::JournalEntry> EthernetRequests() const
    {
        // TCP connections add Connect entries that UDP never has. Dropping them lets both kinds be
        // checked with the same request lists.
        std::vector<rd6emu::JournalEntry> requests;
        for (const auto& entry : Ethernet->Journal())
            if (entry.kind != rd6emu::RequestKind::Connect)
                requests.push_back(entry);
        return requests;
    }

    // Everything any emulated device saw.
    size_t AllTraffic()
    {
        // Sums every journal, the Ethernet one without connections. Zero proves that no device saw
        // anything.
        size_t count = Emulator.Journal(CUSBDevice).size() + Emulator.Journal(CUSBTunnel).size() +
                       EthernetRequests().size();
        for (const char* line : {CLineCOM, CLine485, CLine232, CLineVCP})
            count += Journal(line).size();
        return count;
    }

    // The code of the last command the USB or Ethernet device of the kind saw.
    uint8_t LastCode(int32_t aKind)
    {
        // Returns 0 when the journal is empty, so a check on a kind that sent nothing fails
        // instead of indexing past the end.
        if (aKind == CExchangeInterfaceUSB) {
            const auto journal = Emulator.Journal(CUSBDevice);
            return journal.empty() ? 0 : journal.back().code;
        }
        const auto requests = EthernetRequests();
        return requests.empty() ? 0 : requests.back().code;
    }

    std::string Address;
    uint16_t Port = 0;
    std::vector<uint8_t> Image;
    std::shared_ptr<rd6emu::EmulatedConverter> Ethernet;
    std::unique_ptr<rd6emu::UdpWayIn> Udp;
    std::unique_ptr<rd6emu::TcpWayIn> Tcp;
};

// Parameterized by link kind: each instance runs the whole operation list through LinkOf(kind).
class FrontEndKindsTest : public FrontEndEmulatorTest, public testing::WithParamInterface<int32_t> {};

TEST_P(FrontEndKindsTest, EveryOperationThroughOneAPI)
{
    const int32_t kind = GetParam();
    const TExchangeInterface link = LinkOf(kind);
    SCOPED_TRACE(link.CreateDescription());

    std::vector<uint8_t> buffer(16);
    ASSERT_TRUE(ReadDeviceMemory(&link, 'R', 0x10, buffer.data(), 16, 16)) << FailureText();
    // The 16 bytes read at 0x10 must match bytes 0x10 through 0x1F of the shared image.
    EXPECT_EQ(buffer, std::vector<uint8_t>(Image.begin() + 0x10, Image.begin() + 0x20));

    const std::vector<uint8_t> written {0xA5, 0x5A, 0x00, 0xFF, 0x01, 0x02, 0x03, 0x04};
    ASSERT_TRUE(WriteDeviceMemory(&link, 'F', 0x40, written.data(), 8, 16)) << FailureText();
    std::vector<uint8_t> back(8);
    ASSERT_TRUE(ReadDeviceMemory(&link, 'F', 0x40, back.data(), 8, 16)) << FailureText();
    EXPECT_EQ(back, written);

    std::string id = "old";
    ASSERT_TRUE(ReadDeviceID(&link, id)) << FailureText();
    EXPECT_EQ(id, DeviceIDBytes(DeviceOf(kind)));

    ASSERT_TRUE(SendDWCommand(&link)) << FailureText();
    // Serial kinds are checked by the frame on their line: "$0001DW" for COM and "$FFFFDW" for the
    // switches. The other kinds are checked by the last command code seen.
    if (link.ComPortBased())
        EXPECT_EQ(Frames(LineOf(kind)).back(),
                  RequestFrame(kind == CExchangeInterfaceCOM ? "$0001DW" : "$FFFFDW"));
    else
        EXPECT_EQ(LastCode(kind), 0x56);

    // The journals are emptied so the checks below see only DeviceCommand's traffic.
    ClearJournals();
    std::array<uint8_t, 256> answer {};
    uint16_t answerSize = 0;
    if (!link.ComPortBased()) {
        // An answer longer than the caller's buffer is refused, nothing copied.
        std::array<uint8_t, 4> small {0xEE, 0xEE, 0xEE, 0xEE};
        // The 4-byte buffer is too small for the answer, so the call fails and the EE fill stays.
        EXPECT_FALSE(DeviceCommand(&link, 0x8F, small, answerSize));
        EXPECT_EQ(small, (std::array<uint8_t, 4> {0xEE, 0xEE, 0xEE, 0xEE}));
        answerSize = 0;
        ASSERT_TRUE(DeviceCommand(&link, 0x8F, answer, answerSize)) << FailureText();
        EXPECT_EQ(std::string(answer.begin(), answer.begin() + answerSize), DeviceIDBytes(DeviceOf(kind)));
        return;
    }
    // Kinds that run over a COM port raise "NYI" for DeviceCommand.
    try {
        DeviceCommand(&link, 0x8F, answer, answerSize);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "NYI");
    }
    // Serial: nothing sent. Switches: the channel was selected, and nothing went to the device.
    const std::vector<TSerialRecord> journal = Journal(LineOf(kind));
    switch (kind) {
    case CExchangeInterfaceCOM: EXPECT_TRUE(journal.empty()); break;
    case CExchangeInterfaceBroker485:
        ASSERT_EQ(journal.size(), 2u);
        EXPECT_EQ(journal[0].Request, "$FFFEWR000001F07B");
        EXPECT_EQ(journal[1].Kind, "select");
        break;
    case CExchangeInterfaceBroker232:
        // Sixteen records, none of them a frame.
        EXPECT_EQ(journal.size(), 16u);  // four bits of three edges and a selection each
        for (const TSerialRecord& record : journal)
            EXPECT_NE(record.Kind, "frame");
        break;
    case CExchangeInterfaceBrokerVCP:
        EXPECT_TRUE(journal.empty());
        ASSERT_EQ(Emulator.Journal(CUSBTunnel).size(), 1u);
        EXPECT_EQ(Emulator.Journal(CUSBTunnel)[0].address, 0x20000u);
        break;
    }
}

// Range(1, 8) runs kinds 1 through 7, and each instance is named by CExchangeInterfaceSymbols at
// its kind.
INSTANTIATE_TEST_SUITE_P(Kinds, FrontEndKindsTest, testing::Range(1, 8), [](const testing::TestParamInfo<int32_t>& aInfo) {
    return std::string(CExchangeInterfaceSymbols[aInfo.param]);
});

TEST_F(FrontEndEmulatorTest, KindZeroRaisesAndSendsNothing)
{
    // LinkOf still fills the other fields; only the kind is CExchangeInterfaceNull.
    const TExchangeInterface unset = LinkOf(CExchangeInterfaceNull);
    std::vector<uint8_t> buffer(16);
    std::string id;
    uint16_t answerSize = 0;
    TUlvasMemoryCaches caches;
    // True only for an Exception with exactly this text. Normal return gives false, and exceptions
    // of other types are not caught.
    const auto raises = [](const std::function<void()>& aOperation) {
        try {
            aOperation();
        } catch (const Exception& e) {
            return std::string(e.what()) == "Не задан интерфейс связи с прибором!";
        }
        return false;
    };
    EXPECT_TRUE(raises([&] { ReadDeviceMemory(&unset, 'R', 0, buffer.data(), 16, 16); }));
    EXPECT_TRUE(raises([&] { WriteDeviceMemory(&unset, 'R', 0, buffer.data(), 16, 16); }));
    EXPECT_TRUE(raises([&] { ReadDeviceMemoryCached(&unset, 'R', 0, buffer.data(), 16, caches, 16); }));
    EXPECT_TRUE(raises([&] { DeviceCommand(&unset, 0x8F, buffer, answerSize); }));
    EXPECT_TRUE(raises([&] { SendDWCommand(&unset); }));
    EXPECT_TRUE(raises([&] { ReadDeviceID(&unset, id); }));
    // Every call raised before anything reached any emulated device.
    EXPECT_EQ(AllTraffic(), 0u);
}

TEST_F(FrontEndEmulatorTest, CachedReadThroughASwitchSendsOnlyTheGaps)
{
    const TExchangeInterface link = LinkOf(CExchangeInterfaceBroker485);
    TUlvasMemoryCaches caches;
    std::vector<uint8_t> buffer(64);
    // 64 bytes read in blocks of 32 through the RS-485 switch: one selection and two blocks make
    // three frames.
    ASSERT_TRUE(ReadDeviceMemoryCached(&link, 'R', 0, buffer.data(), 64, caches, 32)) << FailureText();
    EXPECT_EQ(buffer, Image);
    const size_t frames = Frames(CLine485).size();  // one gap: a selection, then two blocks
    EXPECT_EQ(frames, 3u);
    // Bytes 8 to 23 are already in the cache, so the second read adds no frame.
    ASSERT_TRUE(ReadDeviceMemoryCached(&link, 'R', 8, buffer.data(), 16, caches, 32));
    EXPECT_EQ(Frames(CLine485).size(), frames);
}

}  // namespace
