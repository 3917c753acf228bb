// Each variable type against a converter emulated in this process over UDP on a loopback
// address of the test's own: bytes placed in area I, read, shown, edited, written, and the
// memory and write-log line that result. An unedited value goes back byte for byte.
#include "SchemeTypeTestSupport.h"

#include "CMSchemeUnit.h"
#include "EmulatedConverter.h"
#include "EthernetPacket.h"
#include "ExceptionUnit.h"
#include "ExchangeContextUnit.h"
#include "NetTestSupport.h"
#include "UdpWayIn.h"
#include "VariableBlobUnit.h"
#include "VariableDateTimeUnit.h"
#include "VariableIPUnit.h"
#include "VariableListUnit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ListDateBlobIPUdpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Link.FInterface = CExchangeInterfaceEthernetUDP;
        Link.FIPAddress = TestAddress("types");
        Link.FUDPPort = rd6emu::EthernetUdpPort;
        Converter = std::make_shared<rd6emu::EmulatedConverter>("12345678", 0x1015, "РД-6 r1.004 12345678");
        // The endpoint routes datagrams for Link.FIPAddress to Converter. Udp is destroyed with
        // the fixture, so every test gets a fresh converter.
        Udp = std::make_unique<rd6emu::UdpWayIn>(std::vector<rd6emu::UdpEndpoint> {{Link.FIPAddress, Converter}},
                                                 rd6emu::EthernetUdpPort, false);
    }

    void Place(uint32_t aAddress, const std::vector<uint8_t>& aBytes)
    {
        Converter->WriteMemory(rd6emu::ParseArea("I"), aAddress, aBytes);
    }

    std::vector<uint8_t> Memory(uint32_t aAddress, size_t aCount)
    {
        return Converter->ReadMemory(rd6emu::ParseArea("I"), aAddress, aCount);
    }

    // Memory reads and writes the converter saw, identification left out.
    size_t Exchanges()
    {
        size_t count = 0;
        for (const auto& entry : Converter->Journal()) {
            // Only read and write requests are counted, so the identification exchange does not
            // make a "no traffic" check fail.
            const std::string kind = rd6emu::RequestKindName(entry.kind);
            if (kind == "read" || kind == "write")
                ++count;
        }
        return count;
    }

    // Reads aVariable, checks its text, lets aEdit change it, writes it and returns the log.
    TLogStrings RoundTrip(TVariable& aVariable, const std::string& aText, const std::function<void()>& aEdit)
    {
        // EXPECT rather than ASSERT is used so that a failed read or text check still goes on to
        // the write and returns its log for comparison.
        EXPECT_TRUE(aVariable.ReadFromDevice(Link));
        EXPECT_EQ(aVariable.GetValueForList(), aText);
        if (aEdit)
            aEdit();
        TLogStrings log;
        EXPECT_TRUE(aVariable.WriteToDevice(Link, &log));
        return log;
    }

    TExchangeContext Context;
    TExchangeInterface Link;
    std::shared_ptr<rd6emu::EmulatedConverter> Converter;
    std::unique_ptr<rd6emu::UdpWayIn> Udp;
};

TEST_F(ListDateBlobIPUdpTest, AListBitFieldChangesOnlyItsBits)
{
    Place(0x100, {0xB7, 0x5A});
    // The bytes B7 5A make the little-endian word 0x5AB7, whose bits 4 and 5 are both set, so the
    // value is 3 and the text is "d".
    auto scheme = LoadTypedScheme("[Variable]\nType=list\nName=mode\nMemory=I\nAddr=$100\nSize=2\nFirstBit=4\n"
                                  "LastBit=5\nValue0=a\nValue1=b\nValue2=c\nValue3=d\n");
    auto& mode = dynamic_cast<TVariableList&>(*scheme->FVariables[0]);
    const auto unedited = RoundTrip(mode, "d", {});
    EXPECT_EQ(unedited, TLogStrings {"mode @ I:0x100 (2) = d {B7 5A} -> OK"});
    EXPECT_EQ(Memory(0x100, 2), (std::vector<uint8_t> {0xB7, 0x5A}));
    // Only the high byte changes, outside bits 4-5. The edited write must keep it, so the write
    // works from the word as read again.
    Place(0x100, {0xB7, 0x5B});  // a neighbour bit changes in the device meanwhile
    const auto edited = RoundTrip(mode, "d", [&] { mode.FValue = 1; });
    // With value 1, bit 4 is set and bit 5 is cleared, so 0xB7 becomes 0x97. The high byte 5B
    // comes from the device, not from the first read.
    EXPECT_EQ(edited, TLogStrings {"mode @ I:0x100 (2) = b {97 5B} -> OK"});
    EXPECT_EQ(Memory(0x100, 2), (std::vector<uint8_t> {0x97, 0x5B}));
}

TEST_F(ListDateBlobIPUdpTest, AValueItsMemoryCannotHoldStopsTheWriteWithItsMessage)
{
    Place(0x160, {0x01});
    auto scheme = LoadTypedScheme("[Variable]\nType=list\nName=speed\nMemory=I\nAddr=$160\nSize=1\nValue1=a\n");
    auto& speed = dynamic_cast<TVariableList&>(*scheme->FVariables[0]);
    // 300 does not fit in one byte. The write throws before any exchange, logs nothing, leaves
    // FWasWritten false and leaves memory unchanged.
    speed.FValue = 300;
    Converter->ClearJournal();
    TLogStrings log;
    try {
        speed.WriteToDevice(Link, &log);
        ADD_FAILURE() << "written";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "Значение переменной \"speed\" не может быть записано в прибор");
    }
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(Exchanges(), 0u);
    EXPECT_FALSE(speed.FWasWritten);
    EXPECT_EQ(Memory(0x160, 1), std::vector<uint8_t> {0x01});
}

TEST_F(ListDateBlobIPUdpTest, ADateTimeGoesBackAsItWasReadAndSynchronizesOnRequest)
{
    TTimeZoneGuard zone("<+03>-3");
    TClockGuard clock(1706796309000);  // 2024-02-01 14:05:09 UTC
    // As the expected texts show, the bytes run seconds, minutes, hours, day, month, year (0x0E is
    // 14, 0x18 is 24). The second area has month 0x0D, which is invalid.
    Place(0x110, {0x09, 0x05, 0x0E, 0x01, 0x02, 0x18});
    Place(0x120, {0x09, 0x05, 0x0E, 0x01, 0x0D, 0x18});
    auto scheme = LoadTypedScheme("[Variable]\nType=datetime\nName=t\nMemory=I\nAddr=$110\nSize=6\nFormat=ulvas\n"
                                  "[Variable]\nType=datetime\nName=bad\nMemory=I\nAddr=$120\nSize=6\nFormat=ulvas\n"
                                  "[Variable]\nType=datetime\nName=sync\nMemory=I\nAddr=$120\nSize=6\n"
                                  "Format=ulvas\nSynchronize=1\n");
    auto& t = *scheme->FVariables[0];
    auto& bad = *scheme->FVariables[1];
    auto& sync = *scheme->FVariables[2];
    EXPECT_EQ(RoundTrip(t, "14:05:09 01.02.2024", {}),
              TLogStrings {"t @ I:0x110 (6) = 14:05:09 01.02.2024 {09 05 0E 01 02 18} -> OK"});
    // An invalid time still goes back byte for byte, as the memory check below shows.
    EXPECT_EQ(RoundTrip(bad, "Некорректное время", {}),
              TLogStrings {"bad @ I:0x120 (6) = Некорректное время {09 05 0E 01 0D 18} -> OK"});
    EXPECT_EQ(Memory(0x120, 6), (std::vector<uint8_t> {0x09, 0x05, 0x0E, 0x01, 0x0D, 0x18}));
    // Synchronize=1 replaces the value on write with the local clock time: 14:05:09 UTC in zone
    // +03 gives hour 17, or 0x11. The log line shows the new time, not the invalid text that was
    // read.
    EXPECT_EQ(RoundTrip(sync, "Некорректное время", {}),
              TLogStrings {"sync @ I:0x120 (6) = 17:05:09 01.02.2024 {09 05 11 01 02 18} -> OK"});
    EXPECT_EQ(Memory(0x120, 6), (std::vector<uint8_t> {0x09, 0x05, 0x11, 0x01, 0x02, 0x18}));
}

TEST_F(ListDateBlobIPUdpTest, ABlobTakesItsMACTailFromTheTechNumber)
{
    Place(0x130, {0x01, 0x02, 0x03});
    // GenerateMAC replaces the bytes read (01 02 03) on write with CE CA 23, the tail that the
    // test name ties to the technical number.
    auto scheme = LoadTypedScheme("[Variable]\nType=blob\nName=mac\nMemory=I\nAddr=$130\nSize=3\nDefault=000000\n"
                                  "OnWrite=GenerateMAC\n"
                                  "[Variable]\nType=blob\nName=raw\nMemory=I\nAddr=$140\nSize=2\n");
    // Each blob byte is shown followed by a space, which is why the log has two spaces before the
    // braces.
    EXPECT_EQ(RoundTrip(*scheme->FVariables[0], "01 02 03 ", {}),
              TLogStrings {"mac @ I:0x130 (3) = CE CA 23  {CE CA 23} -> OK"});
    EXPECT_EQ(Memory(0x130, 3), (std::vector<uint8_t> {0xCE, 0xCA, 0x23}));
    auto& raw = dynamic_cast<TVariableBlob&>(*scheme->FVariables[1]);
    Place(0x140, {0xAB, 0xCD});
    EXPECT_EQ(RoundTrip(raw, "AB CD ", [&] { raw.FValues = {0x12, 0x34}; }),
              TLogStrings {"raw @ I:0x140 (2) = 12 34  {12 34} -> OK"});
    EXPECT_EQ(Memory(0x140, 2), (std::vector<uint8_t> {0x12, 0x34}));
}

TEST_F(ListDateBlobIPUdpTest, AnIPAddressIsFourLittleEndianBytes)
{
    // Read little-endian, these bytes are 0xC0A801F0, that is 192.168.1.240. Setting 0xC0A80101
    // writes 01 01 A8 C0.
    Place(0x150, {0xF0, 0x01, 0xA8, 0xC0});
    auto scheme = LoadTypedScheme("[Variable]\nType=ip\nName=ip\nMemory=I\nAddr=$150\nSize=4\n");
    auto& ip = dynamic_cast<TVariableIP&>(*scheme->FVariables[0]);
    EXPECT_EQ(RoundTrip(ip, "192.168.1.240", {}), TLogStrings {"ip @ I:0x150 (4) = 192.168.1.240 {F0 01 A8 C0} -> OK"});
    EXPECT_EQ(RoundTrip(ip, "192.168.1.240", [&] { ip.FValue = 0xC0A80101; }),
              TLogStrings {"ip @ I:0x150 (4) = 192.168.1.1 {01 01 A8 C0} -> OK"});
    EXPECT_EQ(Memory(0x150, 4), (std::vector<uint8_t> {0x01, 0x01, 0xA8, 0xC0}));
}

TEST_F(ListDateBlobIPUdpTest, ASpecialVariableMakesNoTraffic)
{
    // The variable has no memory section. Read and write both return false without sending a
    // request or logging a line.
    auto scheme = LoadTypedScheme("[Variable]\nType=special\nName=s\nOnClick=CommandByte\nCommandByte=5\n");
    auto& s = *scheme->FVariables[0];
    Converter->ClearJournal();
    EXPECT_FALSE(s.IsReadable());
    EXPECT_FALSE(s.IsWritable());
    EXPECT_FALSE(s.ReadFromDevice(Link));
    TLogStrings log;
    EXPECT_FALSE(s.WriteToDevice(Link, &log));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(Exchanges(), 0u);
}

} // namespace
