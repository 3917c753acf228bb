/*
 * Checks ParseEmulatorOptions against whole command lines. Options fill an EmulatorOptions with a
 * list of converters, and everything after "--" becomes the command to run, left unparsed. Each
 * --usb value is split on its first two colons into key, product id and identification text, so
 * the text may hold colons, and the escape \0 becomes a NUL. ServesTunnelCommands then answers per
 * converter key. Malformed or conflicting lines throw std::invalid_argument.
 */
#include "EmulatorOptions.h"

#include <gtest/gtest.h>

namespace rd6emu {
namespace {

TEST(EmulatorOptionsTest, FullCommandLine)
{
    EmulatorOptions options = ParseEmulatorOptions({"-q", "--bus", "7", "--control", "/tmp/x/control", "--usb",
                                                    "12345678:0x1015:РД-6 r1.004: 12345678", "--usb",
                                                    "dev2:4095:a\\0b", "--foreign", "--no-hid", "--", "prog", "-q",
                                                    "--usb"});
    EXPECT_TRUE(options.quiet);
    EXPECT_EQ(options.bus, 7);
    EXPECT_EQ(options.controlPath, "/tmp/x/control");
    ASSERT_EQ(options.converters.size(), 2u);
    EXPECT_EQ(options.converters[0].key, "12345678");
    EXPECT_EQ(options.converters[0].productId, 0x1015);
    EXPECT_EQ(options.converters[0].idText, "РД-6 r1.004: 12345678");
    // The product id is hex with a 0x prefix and decimal without one, so 4095 gives 0x0FFF.
    EXPECT_EQ(options.converters[1].productId, 0x0FFF);
    EXPECT_EQ(options.converters[1].idText, std::string("a\0b", 3));
    EXPECT_TRUE(options.foreign);
    EXPECT_TRUE(options.noHid);
    // Nothing after "--" is parsed, so -q and --usb stay in the command.
    EXPECT_EQ(options.command, (std::vector<std::string>{"prog", "-q", "--usb"}));
}

TEST(EmulatorOptionsTest, NoTunnelNamesConvertersOfEitherWayIn)
{
    EmulatorOptions options = ParseEmulatorOptions({"--usb", "a:0x1015:A", "--usb", "b:0x1015:B", "--udp",
                                                    "c:127.0.0.2:C", "--no-tunnel", "b", "--no-tunnel", "c"});
    EXPECT_TRUE(ServesTunnelCommands(options, "a"));
    EXPECT_FALSE(ServesTunnelCommands(options, "b"));
    EXPECT_FALSE(ServesTunnelCommands(options, "c"));
}

TEST(EmulatorOptionsTest, DefaultsServeWithoutCommand)
{
    EmulatorOptions options = ParseEmulatorOptions({});
    EXPECT_FALSE(options.bus);
    EXPECT_TRUE(options.controlPath.empty());
    EXPECT_TRUE(options.command.empty());
    EXPECT_TRUE(options.converters.empty());
}

TEST(EmulatorOptionsTest, BadCommandLines)
{
    // The cases cover missing --usb parts, an empty key or one with a space, a product id above
    // 0xFFFF or not a number, the key foreign, a repeated key, a bus of 0 or 256, options missing
    // their value, a bare "--", an unknown option, --no-tunnel naming no known key, and a key
    // given both --no-tunnel and --tunnel.
    const std::vector<std::vector<std::string>> bad = {
        {"--usb"},
        {"--usb", "12345678"},
        {"--usb", "12345678:0x1015"},
        {"--usb", ":0x1015:id"},
        {"--usb", "a b:0x1015:id"},
        {"--usb", "12345678:0x10000:id"},
        {"--usb", "12345678:zz:id"},
        {"--usb", "foreign:1:id"},
        {"--usb", "k:1:a", "--usb", "k:2:b"},
        {"--bus", "0"},
        {"--bus", "256"},
        {"--bus"},
        {"--control"},
        {"--"},
        {"--frobnicate"},
        {"--no-tunnel"},
        {"--no-tunnel", "nobody"},
        {"--usb", "k:1:a", "--no-tunnel", "k", "--tunnel", "k:127.0.0.2"},
    };
    for (const auto& arguments : bad)
        EXPECT_THROW(ParseEmulatorOptions(arguments), std::invalid_argument) << ::testing::PrintToString(arguments);
}

}  // namespace
}  // namespace rd6emu
