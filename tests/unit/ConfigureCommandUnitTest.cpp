#include "ConfigureCommandUnit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ConfigureNumberTest, ReadsTheUnsignedNumberGrammar)
{
    struct TCase {
        std::string Text;
        bool Accepted;
        uint32_t Value;
    };
    const TCase cases[] = {
        {"0", true, 0},
        {"9600", true, 9600},
        {"   9600", true, 9600},
        {"+9600", true, 9600},
        {"0009600", true, 9600},
        {"$FF", true, 255},
        {"xff", true, 255},
        {"Xff", true, 255},
        {"0x2580", true, 9600},
        {"0XfFfFfFfF", true, 4294967295u},
        {"+0x10", true, 16},
        {"4294967295", true, 4294967295u},
        {"", false, 0},
        {"   ", false, 0},
        {"+", false, 0},
        {"-1", false, 0},
        {"+-1", false, 0},
        {"4294967296", false, 0},
        {"99999999999999999999", false, 0},
        {"0x", false, 0},
        {"$", false, 0},
        {"0x1FFFFFFFF", false, 0},
        {"12a", false, 0},
        {"12 ", false, 0},
        {"\t12", false, 0},
        {"0x-1", false, 0},
        {"\xD9\xA1", false, 0},  // an Arabic-Indic digit
        {"1e3", false, 0},
    };
    for (const TCase& c : cases) {
        uint32_t value = 77;
        EXPECT_EQ(TryStrToUInt32(c.Text, value), c.Accepted) << '"' << c.Text << '"';
        EXPECT_EQ(value, c.Accepted ? c.Value : 77u) << '"' << c.Text << '"';
    }
}

// The refusal of a pair; "" when it is accepted.
std::string PairRefusal(const std::string& aPair, TRD6Config& aConfig)
{
    return ApplyConfigurationPair(aPair, aConfig);
}

TEST(ConfigurePairTest, AppliesEachKeyByItsRule)
{
    struct TCase {
        std::string Pair;
        uint32_t TRD6Config::*Word;
        uint8_t TRD6Config::*Byte;
        uint32_t Expected;
    };
    const TCase cases[] = {
        {"ip=192.168.1.240", &TRD6Config::IP, nullptr, 0xC0A801F0},
        {"MASK=255.255.255.0", &TRD6Config::Mask, nullptr, 0xFFFFFF00},
        {"gate=10.0.0.1", &TRD6Config::Gate, nullptr, 0x0A000001},
        {"dhcp=YES", nullptr, &TRD6Config::DHCP, 1},
        {"dhcp=no", nullptr, &TRD6Config::DHCP, 0},
        {"rs232speed=0x2580", &TRD6Config::RS232Speed, nullptr, 9600},
        {"rs232buffersize= +512", &TRD6Config::RS232BufferSize, nullptr, 512},
        {"rs232txtimeout=4294967295", &TRD6Config::RS232TxTimeout, nullptr, 4294967295u},
        {"RS232PARITY=EVEN", nullptr, &TRD6Config::RS232Parity, 1},
        {"rs232parity=space", nullptr, &TRD6Config::RS232Parity, 4},
        {"rs232stop=2", nullptr, &TRD6Config::RS232Stop, 1},
        {"rs232stop=1", nullptr, &TRD6Config::RS232Stop, 0},
        {"rs232flowcontrol=XON/XOFF", nullptr, &TRD6Config::RS232FlowControl, 2},
        {"rs232delimiter1use=yes", nullptr, &TRD6Config::RS232Delimiter1Use, 1},
        {"rs232delimiter1=0x0D", nullptr, &TRD6Config::RS232Delimiter1, 13},
        {"rs232delimiter2=255", nullptr, &TRD6Config::RS232Delimiter2, 255},
        {"rs485speed=115200", &TRD6Config::RS485Speed, nullptr, 115200},
        {"rs485parity=odd", nullptr, &TRD6Config::RS485Parity, 2},
        {"rs485stop=0x2", nullptr, &TRD6Config::RS485Stop, 1},
        {"rs485delimiter2use=Yes", nullptr, &TRD6Config::RS485Delimiter2Use, 1},
    };
    for (const TCase& c : cases) {
        TRD6Config config;
        EXPECT_EQ(PairRefusal(c.Pair, config), "") << c.Pair;
        EXPECT_EQ(c.Word != nullptr ? config.*c.Word : config.*c.Byte, c.Expected) << c.Pair;
    }
}

TEST(ConfigurePairTest, RefusesBadPairsWithTheirMessageAndChangesNothing)
{
    struct TCase {
        std::string Pair;
        std::string Message;
    };
    const TCase cases[] = {
        {"rs232speed=-1", "\"rs232speed=-1\": invalid value (0..4294967295)"},
        {"rs232speed=4294967296", "\"rs232speed=4294967296\": invalid value (0..4294967295)"},
        {"rs232speed=", "\"rs232speed=\": invalid value (0..4294967295)"},
        {"a=b=c", "\"a=b=c\": invalid param=value pair"},
        {"rs232speed", "\"rs232speed\": invalid param=value pair"},
        {"rs485flowcontrol=off", "\"rs485flowcontrol\": unknown param"},
        {"RS232Speeds=1", "\"RS232Speeds\": unknown param"},
        {"=1", "\"\": unknown param"},
        {"rs232parity=ood", "\"rs232parity=ood\": invalid parity (none, even, ood, mark, space)"},
        {"rs232stop=3", "\"rs232stop=3\": invalid stop bits (1 or 2)"},
        {"rs485stop=0", "\"rs485stop=0\": invalid stop bits (1 or 2)"},
        {"rs232flowcontrol=none", "\"rs232flowcontrol=none\": invalid flow control (off, rts/cts, xon/xoff)"},
        {"dhcp=on", "\"dhcp=on\": yes or no only"},
        {"rs485delimiter1use=1", "\"rs485delimiter1use=1\": yes or no only"},
        {"rs232delimiter1=256", "\"rs232delimiter1=256\": invalid value (0..255)"},
        {"ip=1.2.3", "\"ip=1.2.3\": invalid IPv4 address (xxx.xxx.xxx.xxx)"},
        {"gate=192.168.000.1", "\"gate=192.168.000.1\": invalid IPv4 address (xxx.xxx.xxx.xxx)"},
        {"mask= 1.2.3.4", "\"mask= 1.2.3.4\": invalid IPv4 address (xxx.xxx.xxx.xxx)"},
    };
    for (const TCase& c : cases) {
        TRD6Config config;
        config.RS232Speed = 1200;
        EXPECT_EQ(PairRefusal(c.Pair, config), c.Message);
        TRD6Config expected;
        expected.RS232Speed = 1200;
        EXPECT_EQ(std::memcmp(&config, &expected, sizeof config), 0) << c.Pair;
    }
}

TEST(ConfigurePairTest, LaterPairWinsAndLinesTellTheirChanges)
{
    TRD6Config before;
    TRD6Config after = before;
    ApplyConfigurationPair("rs485speed=1", after);
    ApplyConfigurationPair("rs485speed=9600", after);
    EXPECT_EQ(after.RS485Speed, 9600u);
    EXPECT_TRUE(LineChanged(before, after, 1));
    EXPECT_FALSE(LineChanged(before, after, 0));

    TRD6Config network = before;
    ApplyConfigurationPair("ip=10.0.0.1", network);
    ApplyConfigurationPair("dhcp=yes", network);
    EXPECT_FALSE(LineChanged(before, network, 0));
    EXPECT_FALSE(LineChanged(before, network, 1));

    TRD6Config same = before;
    ApplyConfigurationPair("rs232speed=0", same);  // set to what it was
    EXPECT_FALSE(LineChanged(before, same, 0));
}

// The record the converter emulator starts from, in its image form.
TConfigurationBytes ExampleBytes()
{
    TConfigurationBytes bytes{};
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
    EXPECT_EQ(FormatConfigurationLines(config), expected);
}

TEST(ConfigureReadTest, ShowsCodesOutsideTheirTablesAndSafeSerialNumbers)
{
    TRD6Config config;
    config.RS232Parity = 5;
    config.RS232Stop = 2;
    config.RS232FlowControl = 3;
    config.RS485Parity = 7;
    config.RS485Stop = 3;
    const uint8_t serial[8] = {0xC0, 0xC1, 0x1B, 0x98, 0x7F, '5', 0, '7'};
    std::memcpy(config.FSerialNumber.data(), serial, 8);
    const std::vector<std::string> lines = FormatConfigurationLines(config);
    ASSERT_EQ(lines.size(), 25u);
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
        TRD6Config edited = parsed;
        for (const std::string& pair : c.Pairs)
            ApplyConfigurationPair(pair, edited);
        TConfigurationBytes expected = read;
        for (const auto& [address, byte] : c.Changed)
            expected[address] = byte;
        EXPECT_EQ(MergeConfigurationBytes(read, parsed, edited), expected) << (c.Pairs.empty() ? "" : c.Pairs[0]);
    }
}

} // namespace
