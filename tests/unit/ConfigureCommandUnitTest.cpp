/*
 * Checks the configuration record round trip: TRD6Config::Parse reads a record image,
 * FormatConfigurationLines turns it into 25 "name: value" lines, and ApplyConfigurationPair edits
 * a copy that MergeConfigurationBytes writes back over the bytes as read. The write test compares
 * whole images, so any byte the merge touches beyond the expected ones makes it fail.
 */
#include "ConfigureCommandUnit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The record the converter emulator starts from, in its image form.
TConfigurationBytes ExampleBytes()
{
    TConfigurationBytes bytes{};
    // Only the first 0x60 bytes are filled; the rest of the image stays zero from the
    // value-initialised array.
    const uint8_t head[0x60] = {
        0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0, 0, 0, 0, 0, 0, 0, 0,
        0xF0, 0x01, 0xA8, 0xC0, 0x00, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0xA8, 0xC0,
        0x0A, 0x1B, 0x2C, 0x01,
        0x00, 0x04, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00,
        0x0D, 0x0A, 0, 0, 0x00, 0xC2, 0x01, 0x00,
        0xAA, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x00, 0x02, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00,
        0x03, 0x04, 0, 0, 0x80, 0x25, 0x00, 0x00,
        0x89, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    };
    std::memcpy(bytes.data(), head, sizeof head);
    return bytes;
}

TEST(ConfigureReadTest, PrintsTheTwentyFiveLines)
{
    TRD6Config config;
    ASSERT_TRUE(config.Parse(ExampleBytes()));
    const std::vector<std::string> expected = {
        "serialnumber: 12345678",  "ip:   192.168.1.240",   "mask: 255.255.255.0",   "gate: 192.168.1.1",
        "mac: 0A:1B:2C",           "dhcp: yes",             "rs232buffersize: 1024", "rs232txtimeout: 50",
        "rs232speed: 115200",      "rs232parity: odd",      "rs232stop: 2",          "rs232flowcontrol: rts/cts",
        "rs232delimiter1use: yes", "rs232delimiter1: 0x0D", "rs232delimiter2use: yes", "rs232delimiter2: 0x0A",
        "rs485buffersize: 512",    "rs485txtimeout: 20",    "rs485speed: 9600",      "rs485parity: even",
        "rs485stop: 2",            "rs485delimiter1use: yes", "rs485delimiter1: 0x03", "rs485delimiter2use: yes",
        "rs485delimiter2: 0x04",
    };
    // The expected lines fix both the order of the 25 fields and the text form of each value.
    EXPECT_EQ(FormatConfigurationLines(config), expected);
}

TEST(ConfigureReadTest, ShowsCodesOutsideTheirTablesAndSafeSerialNumbers)
{
    // A default TRD6Config is used, so every field not set here keeps its default, which the MAC
    // and delimiter lines show as zeros.
    TRD6Config config;
    config.RS232Parity = 5;
    config.RS232Stop = 2;
    config.RS232FlowControl = 3;
    config.RS485Parity = 7;
    config.RS485Stop = 3;
    const uint8_t serial[8] = {0xC0, 0xC1, 0x1B, 0x98, 0x7F, '5', 0, '7'};
    std::memcpy(config.FSerialNumber.data(), serial, 8);
    const std::vector<std::string> lines = FormatConfigurationLines(config);
    // A code outside its field's table still yields a line, so the count stays 25 and the indexes
    // below hold.
    ASSERT_EQ(lines.size(), 25u);
    // The expected text pins how each of the eight serial bytes is rendered, including the zero
    // byte and the bytes that are not ASCII digits.
    EXPECT_EQ(lines[0], "serialnumber: АБ ? 5 7");
    EXPECT_EQ(lines[9], "rs232parity: unknown (5)");
    EXPECT_EQ(lines[10], "rs232stop: unknown (2)");
    EXPECT_EQ(lines[11], "rs232flowcontrol: unknown (3)");
    EXPECT_EQ(lines[19], "rs485parity: unknown (7)");
    EXPECT_EQ(lines[20], "rs485stop: unknown (3)");
    EXPECT_EQ(lines[4], "mac: 00:00:00");
    EXPECT_EQ(lines[13], "rs232delimiter1: 0x00");
}

// Bytes 0x00-0x7F as read: the example record, with a pattern in every byte and bit the
// record does not model.
TConfigurationBytes ReadWithPattern()
{
    TConfigurationBytes bytes = ExampleBytes();
    // Each patterned byte is XORed with its own address, so neighbouring bytes differ and a merge
    // that zeroed, copied or shifted them would show.
    for (size_t i : {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x2A, 0x2B, 0x4A, 0x4B})
        bytes[i] = static_cast<uint8_t>(0xA5 ^ i);
    for (size_t i = 0x32; i < 0x40; ++i)
        bytes[i] = static_cast<uint8_t>(0x5A ^ i);
    for (size_t i = 0x52; i < 0x80; ++i)
        bytes[i] = static_cast<uint8_t>(0x3C ^ i);
    bytes[0x1F] |= 0xF0;  // spare bits next to DHCP
    bytes[0x31] |= 0xC0;  // spare bits of the RS-232 flags
    bytes[0x50] &= 0x9F;  // the RS-485 line has no flow control bits
    bytes[0x50] |= 0x40;
    bytes[0x51] |= 0x80;
    return bytes;
}

TEST(ConfigureWriteTest, ChangesOnlyTheBitsOfTheChangedFields)
{
    struct TCase {
        std::vector<std::string> Pairs;
        std::vector<std::pair<size_t, uint8_t>> Changed;  // address, new byte
    };
    // Each case parses the same read image afresh, so the edits of one case never leak into the
    // next.
    const TConfigurationBytes read = ReadWithPattern();
    const TCase cases[] = {
        {{}, {}},
        {{"rs232speed=0x2580"}, {{0x2C, 0x80}, {0x2D, 0x25}, {0x2E, 0x00}, {0x2F, 0x00}}},
        // 0xAA: parity odd, stop 2, rts/cts, delimiter 1 in use -> even, stop 2 (as it was)
        {{"RS232PARITY=EVEN", "rs232stop=2"}, {{0x30, 0xA9}}},
        {{"rs232stop=1", "rs232parity=none"}, {{0x30, 0xA0}}},
        {{"rs232speed=1", "rs232speed=115200"}, {}},  // the later pair wins
        {{"dhcp=no"}, {{0x1F, 0xF0}}},
        {{"rs485delimiter2use=no"}, {{0x51, 0x80}}},
        {{"ip=10.0.0.1"}, {{0x10, 0x01}, {0x11, 0x00}, {0x12, 0x00}, {0x13, 0x0A}}},
    };
    for (const TCase& c : cases) {
        TRD6Config parsed;
        ASSERT_TRUE(parsed.Parse(read));
        // The edit goes to a copy so the merge can compare it with the untouched parse and write
        // back only the fields that differ.
        TRD6Config edited = parsed;
        for (const std::string& pair : c.Pairs)
            ApplyConfigurationPair(pair, edited);
        TConfigurationBytes expected = read;
        for (const auto& [address, byte] : c.Changed)
            expected[address] = byte;
        // The first pair names the failing case in the message.
        EXPECT_EQ(MergeConfigurationBytes(read, parsed, edited), expected) << (c.Pairs.empty() ? "" : c.Pairs[0]);
    }
}

} // namespace
