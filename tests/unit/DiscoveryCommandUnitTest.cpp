/*
 * Tests the discovery line formatting. A table maps identification strings to their USB and
 * Ethernet display lines, or to no line when the string is not a converter's. A separate check
 * passes raw identification bytes through PrintableDeviceText before formatting them.
 */
#include "DiscoveryCommandUnit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(DiscoveryLineTest, ListsOnlyConvertersByTheirDisplayName)
{
    struct TCase {
        std::string ID;
        std::optional<std::string> USB;
        std::optional<std::string> Ethernet;
    };
    // A bare "РД-6" with no serial gives empty brackets in the USB line and two spaces in the
    // Ethernet line. Other devices, a lower-case mark and an empty string give no line at all.
    const TCase cases[] = {
        {"РД-6 r1.004 12345678 PID=1015", "[12345678] РД-6 (r1.004)", "[127.0.0.2] 12345678 РД-6 (r1.004)"},
        {"РД-6М 87654321", "[87654321] РД-6М", "[127.0.0.2] 87654321 РД-6М"},
        {"РД-6", "[] РД-6", "[127.0.0.2]  РД-6"},
        {"ТМ-2 r1.001 11112222", std::nullopt, std::nullopt},
        {"рд-6 r1.004 12345678", std::nullopt, std::nullopt},  // the mark is case-sensitive
        {"", std::nullopt, std::nullopt},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(FormatUSBDiscoveryLine(c.ID), c.USB) << c.ID;
        EXPECT_EQ(FormatEthernetDiscoveryLine("127.0.0.2", c.ID), c.Ethernet) << c.ID;
    }
}

TEST(DiscoveryLineTest, ShowsHostileIdentificationTextHarmlessly)
{
    // As the transports deliver it: code page 1251, with a terminal escape sequence in it.
    const std::string id = PrintableDeviceText("\xD0\xC4-6\x1B]0;owned\x07 r1.004 12345678");
    const std::optional<std::string> line = FormatEthernetDiscoveryLine("127.0.0.3", id);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, "[127.0.0.3] 12345678 РД-6 ]0;owned (r1.004)");
    EXPECT_EQ(line->find('\x1B'), std::string::npos);
}

} // namespace
