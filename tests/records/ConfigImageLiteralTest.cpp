// The emulator's configuration image, written by hand, against the library's decoder and
// encoder.
#include "ConfigurationImage.h"
#include "EmulatorImageExpectation.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(ConfigImageLiteralTest, ParseGivesTheCommentedValues)
{
    TRD6Config config;
    ASSERT_TRUE(config.Parse(rd6emu::DefaultConfigurationImage));
    EXPECT_TRUE(SameConfig(config, EmulatorImageConfig()));
    EXPECT_EQ(SerialNumberToString(config.FSerialNumber), "12345678");
    EXPECT_EQ(config.CreateRS232Description(), "115200, odd, 2, rts/cts, 1024, 50ms, 0D, 0A");
    EXPECT_EQ(config.CreateRS485Description(), "9600, even, 2, 512, 20ms, 03, 04");
}

TEST(ConfigImageLiteralTest, PackGivesTheImageBackByteForByte)
{
    std::array<uint8_t, CRD6ConfigImageSize> image;
    EmulatorImageConfig().Pack(image);
    EXPECT_EQ(image, rd6emu::DefaultConfigurationImage);
}

} // namespace
