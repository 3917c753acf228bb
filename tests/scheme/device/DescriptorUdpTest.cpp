// Descriptors over Ethernet: the converter serves no area D there, so reading and writing one
// fail at once and send nothing.
#include "EthernetPacket.h"
#include "NetTestSupport.h"
#include "SchemeTestVariables.h"

#include "CMSchemeUnit.h"
#include "DescriptorUnit.h"

#include <gtest/gtest.h>

namespace {

class DescriptorUdpTest : public NetTest {};

TEST_F(DescriptorUdpTest, AreaDIsRefusedWithoutADatagram)
{
    ServeUdp();
    auto scheme = LoadTestScheme("[TechNumber]\nName=Технологический номер\nMemory=R\nAddr=$10\nSize=8\n"
                                 "[Variable]\nType=list\nName=Авария\nMemory=R\nAddr=$20\nSize=1\n"
                                 "[Descriptor\\Device]\nError=Авария\n");
    TExchangeInterface link;
    link.FInterface = CExchangeInterfaceEthernetUDP;
    link.FIPAddress = Address;
    link.FUDPPort = rd6emu::EthernetUdpPort;

    TDescriptorInDevice& device = *scheme->FDescriptorInDevice;
    // The descriptor is given a state before the read, so the check below shows that the refused
    // read keeps that state rather than clearing it.
    device.Assign(1, 0, CompressDescriptorText(Utf8ToUtf16LE("{}")));
    EXPECT_FALSE(device.ReadFromDevice(link));
    EXPECT_EQ(device.GetCompactJSON(), "{}");

    TLogStrings log;
    // The write still logs exactly one line, ending in the failure mark, although the check below
    // shows that no request reached the converter.
    EXPECT_FALSE(scheme->FDescriptorInConfig->WriteToDevice(link, &log));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].ends_with("} -> ошибка!")) << log[0];
    EXPECT_TRUE(Requests().empty());
}

} // namespace
