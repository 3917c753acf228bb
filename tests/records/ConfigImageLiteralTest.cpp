// The emulator's configuration image, written by hand, against the library's decoder and
// encoder.
#include "ConfigurationImage.h"
#include "EmulatorImageExpectation.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Each emulated converter's image carries its own tech number as serial number; the rest, and a
// trailer sum the library's encoder agrees with, stay as in the default image.
TEST(ConfigImageLiteralTest, EachConverterImageCarriesItsOwnTechNumber)
{
    const struct {
        const char* Key;
        const char* Serial;
    } cases[] = {
        {"12345678", "12345678"},
        {"87654321", "87654321"},
        {"00000009", "00000009"},
        {"1234567", "12345678"},    // not a tech number: the default stays
        {"1234567x", "12345678"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Key);
        const auto image = rd6emu::ConfigurationImageFor(c.Key);
        TRD6Config config;
        ASSERT_TRUE(config.Parse(image));
        EXPECT_EQ(SerialNumberToString(config.FSerialNumber), c.Serial);
        TRD6Config expected = EmulatorImageConfig();
        std::copy_n(c.Serial, 8, expected.FSerialNumber.begin());
        EXPECT_TRUE(SameConfig(config, expected));
        std::array<uint8_t, CRD6ConfigImageSize> packed;
        expected.Pack(packed);
        EXPECT_EQ(packed, image);
    }
}

} // namespace
