// Reading a converter's configuration image over UDP, from an emulated converter served in
// this process on a loopback address of the test's own.
#include "EmulatorImageExpectation.h"

#include "ConfigurationImage.h"
#include "EmulatedConverter.h"
#include "EthernetPacket.h"
#include "UdpWayIn.h"

#include "ExchangeContextUnit.h"
#include "ExchangeInterfaceLinuxUnit.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

using rd6emu::FaultMode;
using rd6emu::RequestKind;

// 127.a.b.c from the test's name, so tests running side by side never share a converter.
std::string TestAddress()
{
    // Hashes the name with 32-bit FNV-1a. The octets after 127 come out in the ranges 1 to 254, 0
    // to 255 and 2 to 254, so the first and last are never 0.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string("records.") + info->test_suite_name() + "." + info->name();
    uint32_t hash = 2166136261u;
    for (const unsigned char c : name)
        hash = (hash ^ c) * 16777619u;
    return "127." + std::to_string(1 + hash % 254) + "." + std::to_string((hash >> 8) & 0xFF) + "." +
           std::to_string(2 + (hash >> 16) % 253);
}

class ConfigImageUdpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The link is UDP to this test's own address, on the port the emulator serves.
        Link.FInterface = CExchangeInterfaceEthernetUDP;
        Link.FIPAddress = TestAddress();
        Link.FUDPPort = rd6emu::EthernetUdpPort;
        Converter = std::make_shared<rd6emu::EmulatedConverter>("12345678", 0x1015, "РД-6 r1.004 12345678");
        // Udp serves the converter on that address for as long as the fixture lives.
        Udp = std::make_unique<rd6emu::UdpWayIn>(std::vector<rd6emu::UdpEndpoint>{{Link.FIPAddress, Converter}},
                                                 rd6emu::EthernetUdpPort, false);
    }

    // Members are built in declaration order, so Context exists before Link, Converter and Udp and
    // is destroyed after them.
    TExchangeContext Context;
    TExchangeInterface Link;
    std::shared_ptr<rd6emu::EmulatedConverter> Converter;
    std::unique_ptr<rd6emu::UdpWayIn> Udp;
};

TEST_F(ConfigImageUdpTest, TheImageReadIsOnePacket)
{
    TRD6Config config;
    ASSERT_TRUE(ReadRD6Config(Link, config));
    EXPECT_TRUE(SameConfig(config, EmulatorImageConfig()));
    const auto journal = Converter->Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].kind, RequestKind::Read);
    EXPECT_EQ(journal[0].code, 0x82);  // area I
    EXPECT_EQ(journal[0].address, 0u);
    EXPECT_EQ(journal[0].count, 128u);
}

TEST_F(ConfigImageUdpTest, TheWholeImagePacksBackByteForByte)
{
    std::array<uint8_t, CRD6ConfigImageSize> image{};
    // Reads the full image in blocks of CRD6ConfigReadBlockSize. One journal entry shows it fits
    // in one packet, and Parse followed by Pack must give the same bytes back.
    ASSERT_TRUE(ReadDeviceMemory(Link, CRD6ConfigArea, 0, image, CRD6ConfigReadBlockSize));
    ASSERT_EQ(Converter->Journal().size(), 1u);
    TRD6Config config;
    ASSERT_TRUE(config.Parse(image));
    std::array<uint8_t, CRD6ConfigImageSize> packed;
    config.Pack(packed);
    EXPECT_EQ(packed, image);
}

TEST_F(ConfigImageUdpTest, ABusyLineShowsInItsCount)
{
    // The counts at 0x60 and 0x64 are read little-endian: 0, 0, 0, 0 gives RS232Count 0, and 2, 1,
    // 0, 0 gives 0x102 for RS485Count.
    Converter->WriteMemory(rd6emu::ConfigurationArea, 0x60, std::vector<uint8_t>{0, 0, 0, 0, 2, 1, 0, 0});
    TRD6Config config;
    ASSERT_TRUE(ReadRD6Config(Link, config));
    EXPECT_EQ(config.RS232Count, 0u);
    EXPECT_EQ(config.RS485Count, 0x102u);
}

// What the configure command writes: 128 bytes, no trailer. The use counts are the
// converter's and stay as they are.
TEST_F(ConfigImageUdpTest, AWrittenImageLeavesTheUseCounts)
{
    Converter->WriteMemory(rd6emu::ConfigurationArea, 0x60, std::vector<uint8_t>{3, 0, 0, 0, 4, 0, 0, 0});
    TRD6Config changed = EmulatorImageConfig();
    changed.RS485Speed = 57600;
    changed.RS232Count = 9;
    std::array<uint8_t, CRD6ConfigImageSize> image;
    changed.Pack(image);
    // Only the first CRD6ConfigReadSize bytes are written. After reading back, the new speed is
    // kept, but the counts are still the converter's 3 and 4, not 9.
    image[0x60] = 9;  // a client that sends counts anyway
    ASSERT_TRUE(WriteDeviceMemory(Link, CRD6ConfigArea, 0, std::span(image).first(CRD6ConfigReadSize),
                                  CRD6ConfigReadBlockSize));

    TRD6Config config;
    ASSERT_TRUE(ReadRD6Config(Link, config));
    EXPECT_EQ(config.RS485Speed, 57600u);
    EXPECT_EQ(config.RS232Count, 3u);
    EXPECT_EQ(config.RS485Count, 4u);
}

TEST_F(ConfigImageUdpTest, AFailedReadLeavesTheRecord)
{
    struct TCase {
        const char* Name;
        FaultMode Mode;
    };
    const TCase cases[] = {
        {"silent", FaultMode::Silent},
        {"garbage", FaultMode::Garbage},
        {"short", FaultMode::Short},
        {"refused", FaultMode::Refuse},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each fault stands for the whole read. The record must then equal a default one with
        // RS232Speed 1, so a failed read writes nothing into it. ClearFaults ends each row.
        Converter->SetFault(rd6emu::Fault(c.Mode), std::nullopt);
        TRD6Config config;
        config.RS232Speed = 1;
        EXPECT_FALSE(ReadRD6Config(Link, config));
        TRD6Config untouched;
        untouched.RS232Speed = 1;
        EXPECT_TRUE(SameConfig(config, untouched));
        Converter->ClearFaults();
    }
}

} // namespace
