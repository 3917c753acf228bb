// Lookup by tech number with one converter on the bus.
#include "UsbTestFixture.h"

#include "ExchangeUSBLinuxUnit.h"

#include <array>

namespace {

// Two any-number lookups and two reads send only one identify command to 12345678, so the first
// identification is reused, also for the explicit tech number.
TEST_F(UsbTest, AnyTechNumberIdentifiesOnceThenNever)
{
    std::array<uint8_t, 4> buffer {};
    TUSBDeviceRef device = FindUSBDevice(CUSBAnyTechNumber);
    ASSERT_TRUE(device);
    EXPECT_TRUE(FindUSBDevice(CUSBAnyTechNumber));
    ASSERT_TRUE(USBReadMemory(CUSBAnyTechNumber, 'R', 0, buffer));
    ASSERT_TRUE(USBReadMemory("12345678", 'R', 0, buffer));
    size_t identifications = 0;
    for (const auto& entry : Journal("12345678"))
        identifications += entry.code == CUSBIdentifyCommand;
    EXPECT_EQ(identifications, 1u);
}

TEST_F(UsbTest, ConverterWithoutTechNumberIsKeptUnderAnyTechNumber)
{
    // This id text has no tech number, so a lookup by number fails while the any-number lookup
    // still finds the converter.
    Emulator.SetId("12345678", "Прибор без номера");
    TUSBDeviceRef device = FindUSBDevice("12345678");
    EXPECT_FALSE(device);
    EXPECT_TRUE(FindUSBDevice(CUSBAnyTechNumber));
}

}  // namespace
