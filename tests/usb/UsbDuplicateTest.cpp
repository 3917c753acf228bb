// Two converters that report the same tech number: the one identified last is used.
#include "UsbTestFixture.h"

#include "ExchangeUSBLinuxUnit.h"

#include <array>

namespace {

TEST_F(UsbTest, LastIdentifiedWins)
{
    // A tech number nobody has makes the lookup identify every converter, in bus order:
    // libusb lists the newest device first, so "first" is identified last.
    EXPECT_FALSE(FindUSBDevice("99990000"));
    const auto devices = EnumerateUSBDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(FindUSBDevice("11112222").Get(), devices.back().Get());

    Emulator.ClearJournal("first");
    Emulator.ClearJournal("second");
    std::array<uint8_t, 4> buffer {};
    ASSERT_TRUE(USBReadMemory("11112222", 'R', 0, buffer));
    EXPECT_EQ(Journal("first").size(), 1u);
    EXPECT_TRUE(Journal("second").empty());
}

}  // namespace
