/*
 * These tests cover the RD6 configuration record: packing it into a fixed binary image with a
 * checksum trailer, parsing an image back, describing its RS-232 and RS-485 lines as text, and
 * applying "key=value" pairs. Packed pre-fills the buffer with 0xEE, so any byte Pack skips would
 * show up. FullConfig gives each field its own value, and SameBytes compares the whole object
 * representation. The pair tests rely on the number grammar of TryStrToUInt32. They end with
 * LineChanged, which tells whether a line's settings differ between two records.
 */
#include "TRD6ConfigUnit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using TImage = std::array<uint8_t, CRD6ConfigImageSize>;

TImage Packed(const TRD6Config& aConfig)
{
    TImage image;
    image.fill(0xEE);
    aConfig.Pack(image);
    return image;
}

uint32_t WordAt(const TImage& aImage, size_t aAt)
{
    // Reads a little-endian 32-bit word, the byte order the expected image head uses for the IP,
    // speeds and sizes.
    return uint32_t(aImage[aAt]) | uint32_t(aImage[aAt + 1]) << 8 | uint32_t(aImage[aAt + 2]) << 16 |
           uint32_t(aImage[aAt + 3]) << 24;
}

bool SameBytes(const TRD6Config& aLeft, const TRD6Config& aRight)
{
    // Compares raw bytes, so reserved fields and any padding must match as well as the named
    // fields.
    return std::memcmp(&aLeft, &aRight, sizeof(TRD6Config)) == 0;
}

// Every field set, each to a different value, codes within their tables.
TRD6Config FullConfig()
{
    TRD6Config config;
    config.FSerialNumber = {'1', '2', '3', '4', '5', '6', '7', '8'};
    config.IP = 0xC0A801F0;
    config.Mask = 0xFFFFFF00;
    config.Gate = 0xC0A80101;
    config.MAC = {0x11, 0x22, 0x33};
    config.DHCP = 1;
    config.RS232BufferSize = 1024;
    config.RS232TxTimeout = 100;
    config.RS232Delimeters = 0x12345678;
    config.RS232Speed = 115200;
    config.RS232Parity = 4;
    config.RS232Stop = 1;
    config.RS232FlowControl = 2;
    config.RS232Delimiter1Use = 1;
    config.RS232Delimiter1 = 0x0D;
    config.RS232Delimiter2Use = 1;
    config.RS232Delimiter2 = 0x0A;
    config.RS485BufferSize = 512;
    config.RS485TxTimeout = 20;
    config.RS485Delimeters = 0x9ABCDEF0;
    config.RS485Speed = 9600;
    config.RS485Parity = 3;
    config.RS485Stop = 1;
    config.RS485Delimiter1Use = 1;
    config.RS485Delimiter1 = 0x03;
    config.RS485Delimiter2Use = 1;
    config.RS485Delimiter2 = 0x04;
    config.RS232Count = 5;
    config.RS485Count = 6;
    return config;
}

TEST(TRD6ConfigImageTest, ZeroRecordPacksToZerosAndTheTrailer)
{
    const TImage image = Packed(TRD6Config{});
    TImage expected{};
    // Byte 0x3F8 holds 0x60, which the full-record test reads as the word 96. Every other byte is
    // 0, including the checksum word at 0x3FC.
    expected[0x3F8] = 0x60;
    EXPECT_EQ(image, expected);  // the sum is taken before the trailer: 0, not 96
}

TEST(TRD6ConfigImageTest, LineFlagsShareTwoBytes)
{
    TRD6Config config;
    config.RS232Parity = 2;
    config.RS232Stop = 1;
    config.RS232FlowControl = 1;
    config.RS232Delimiter1Use = 1;
    config.RS232Delimiter2Use = 1;
    const TImage image = Packed(config);
    // RS-232 parity, stop, flow and the two delimiter-use flags share bytes 0x30-0x31. Parity sits
    // in bits 0-2, stop in bits 3-4, flow in bits 5-6, use 1 in bit 7 and use 2 in bit 0 of 0x31.
    // Here 2 + (1<<3) + (1<<5) + 0x80 = 0xAA.
    EXPECT_EQ(image[0x30], 0xAA);
    EXPECT_EQ(image[0x31], 0x01);
    // The checksum is the sum of the 32-bit words before 0x3F8. The only non-zero word here is AA
    // 01 00 00, so the sum is 0x01AA.
    EXPECT_EQ(WordAt(image, 0x3FC), 0x01AAu);
}

TEST(TRD6ConfigImageTest, FieldsLandInTheirPlaces)
{
    const TImage image = Packed(FullConfig());
    // The meaningful part ends at 0x68. The serial is at 0; IP, mask and gate are at 0x10-0x1B;
    // the MAC bytes and DHCP are at 0x1C-0x1F. The RS-232 block starts at 0x20 with speed at 0x2C,
    // the RS-485 block starts at 0x40 with speed at 0x4C, and two count words follow at 0x60 and
    // 0x64.
    const std::vector<uint8_t> head(image.begin(), image.begin() + 0x68);
    // clang-format off
    const std::vector<uint8_t> expected = {
        '1', '2', '3', '4', '5', '6', '7', '8', 0, 0, 0, 0, 0, 0, 0, 0,
        0xF0, 0x01, 0xA8, 0xC0,  0x00, 0xFF, 0xFF, 0xFF,  0x01, 0x01, 0xA8, 0xC0,  0x11, 0x22, 0x33, 0x01,
        0x00, 0x04, 0, 0,  100, 0, 0, 0,  0x0D, 0x0A, 0, 0,  0x00, 0xC2, 0x01, 0x00,
        0xCC, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // parity 4, stop 1, flow 2, both in use
        0x00, 0x02, 0, 0,  20, 0, 0, 0,  0x03, 0x04, 0, 0,  0x80, 0x25, 0, 0,
        0x8B, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // parity 3, stop 1, both in use
        0, 0, 0, 0,  0, 0, 0, 0,  // the use counts are the converter's
    };
    // clang-format on
    EXPECT_EQ(head, expected);
    // Every byte from 0x68 up to the trailer must be 0 rather than the 0xEE fill, so Pack clears
    // the unused area.
    for (size_t at = 0x68; at < 0x3F8; ++at)
        ASSERT_EQ(image[at], 0) << at;
    uint32_t sum = 0;
    // The sum wraps modulo 2^32, as uint32_t arithmetic does; IP plus mask alone already
    // overflows, and the checksum word must equal the wrapped value.
    for (size_t at = 0; at < 0x3F8; at += 4)
        sum += WordAt(image, at);
    EXPECT_EQ(WordAt(image, 0x3F8), 96u);
    EXPECT_EQ(WordAt(image, 0x3FC), sum);
}

TEST(TRD6ConfigImageTest, ParseGivesBackWhatPackWrote)
{
    struct TCase {
        const char* Name;
        TRD6Config Config;
    };
    // These values overflow their bit fields or are flags other than 1, so the expected record
    // below is masked the way they come back from Parse.
    TRD6Config wide = FullConfig();  // codes and flags wider than their fields
    wide.RS232Parity = 0x0D;
    wide.RS232Stop = 0x06;
    wide.RS232FlowControl = 0xFF;
    wide.RS485Parity = 0x08;
    wide.DHCP = 0x80;
    wide.RS232Delimiter1Use = 0x55;
    const TCase cases[] = {{"zero", TRD6Config{}}, {"full", FullConfig()}, {"wide", wide}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRD6Config expected = c.Config;
        // Pack writes the counts as 0, so they parse as 0. Parity keeps 3 bits, stop and flow keep
        // 2, and each flag comes back as 0 or 1. For example, RS232Parity 0x0D returns as 5,
        // RS232FlowControl 0xFF as 3 and RS485Parity 0x08 as 0.
        expected.RS232Count = 0;
        expected.RS485Count = 0;
        expected.RS232Parity &= 0x07;
        expected.RS232Stop &= 0x03;
        expected.RS232FlowControl &= 0x03;
        expected.RS485Parity &= 0x07;
        expected.RS485Stop &= 0x03;
        for (uint8_t* flag : {&expected.DHCP, &expected.RS232Delimiter1Use, &expected.RS232Delimiter2Use,
                              &expected.RS485Delimiter1Use, &expected.RS485Delimiter2Use})
            *flag = *flag != 0;

        TRD6Config parsed;
        parsed.RS232Delimeters = c.Config.RS232Delimeters;  // not in the image: kept as they are
        parsed.RS485Delimeters = c.Config.RS485Delimeters;
        ASSERT_TRUE(parsed.Parse(Packed(c.Config)));
        EXPECT_TRUE(SameBytes(parsed, expected));
    }
}

TEST(TRD6ConfigImageTest, ParseReadsCountsAndIgnoresWhatTheImageDoesNotCarry)
{
    // An image of just 0x68 bytes, all 0xFF, is accepted. The first count word is set to 02 01 00
    // 00 so that it reads as 0x102.
    std::vector<uint8_t> image(0x68, 0xFF);
    image[0x60] = 0x02;
    image[0x61] = 0x01;
    image[0x62] = image[0x63] = 0;
    TRD6Config config;
    config.RS232Delimeters = 7;
    ASSERT_TRUE(config.Parse(image));
    EXPECT_EQ(config.RS232Count, 0x102u);
    EXPECT_EQ(config.RS485Count, 0xFFFFFFFFu);
    // Every bit of the flag bytes is set, so each code reads as the maximum its bits allow: 7 for
    // parity, 3 for stop and flow.
    EXPECT_EQ(config.RS232Parity, 7);
    EXPECT_EQ(config.RS232Stop, 3);
    EXPECT_EQ(config.RS232FlowControl, 3);
    EXPECT_EQ(config.RS485Parity, 7);
    EXPECT_EQ(config.RS485Stop, 3);
    EXPECT_EQ(config.DHCP, 1);  // bit 0 of 0x1F alone
    EXPECT_EQ(config.RS232Delimiter2Use, 1);
    EXPECT_EQ(config.RS232Delimeters, 7u);
    // The reserved fields stay 0 even though every byte of the image is 0xFF.
    EXPECT_EQ(config.Reserved47, 0);
    EXPECT_EQ(config.Reserved70, (std::array<uint8_t, 2>{0, 0}));

    // Bits 5-6 of 0x50 belong to no field, and the reserved bytes stay 0 when packed again.
    const TImage repacked = Packed(config);
    // For the RS-485 flags, parity 7, stop 3<<3 = 0x18 and use 1 at 0x80 give 0x9F. The counts
    // repack as 0 at 0x60.
    EXPECT_EQ(repacked[0x50], 0x9F);
    EXPECT_EQ(repacked[0x2A], 0);
    EXPECT_EQ(repacked[0x60], 0);
}

TEST(TRD6ConfigImageTest, ParseRefusesAShortImageAndLeavesTheRecord)
{
    // An image one byte short of CRD6ConfigParseSize and an empty image are both refused, and the
    // record keeps every byte it had.
    const std::vector<uint8_t> image(CRD6ConfigParseSize - 1, 0x11);
    TRD6Config config = FullConfig();
    EXPECT_FALSE(config.Parse(image));
    EXPECT_FALSE(config.Parse({}));
    EXPECT_TRUE(SameBytes(config, FullConfig()));
}

TEST(TRD6ConfigImageTest, SerialNumberKeepsAllEightBytes)
{
    const std::array<uint8_t, 8> serial = {'1', 0, 0xD0, 'x', 0, 0, 0xFF, '8'};
    const std::string text = SerialNumberToString(serial);
    // The string holds all eight bytes, embedded zeros and high bytes included; it is not cut at
    // the first zero.
    EXPECT_EQ(text, std::string("1\0\xD0x\0\0\xFF" "8", 8));
}

TEST(TRD6ConfigDescriptionTest, RS232)
{
    struct TCase {
        uint32_t Speed;
        uint8_t Parity, Stop, Flow;
        uint32_t Buffer, Timeout;
        uint8_t Use1, Delimiter1, Use2, Delimiter2;
        const char* Text;
    };
    // The order is speed, parity name, stop bits, flow. Buffer size and timeout ("ms") appear only
    // when non-zero, and each delimiter appears as two upper-case hex digits only when its use
    // flag is non-zero; a flag of 2 counts too. Stop code 0 reads "1" and code 1 reads "2". Codes
    // outside the tables print as "?" and the number: parity 5 and 7, stop 2 and 3, flow 3 and
    // 255.
    const TCase cases[] = {
        {115200, 0, 0, 2, 0, 50, 0, 0, 0, 0, "115200, none, 1, xon/xoff, 50ms"},
        {19200, 4, 1, 1, 1024, 100, 1, 0x0D, 1, 0x0A, "19200, space, 2, rts/cts, 1024, 100ms, 0D, 0A"},
        {0, 1, 0, 0, 0, 0, 0, 0x0D, 2, 0xAB, "0, even, 1, off, AB"},
        {4294967295u, 5, 2, 3, 0, 0, 0, 0, 0, 0, "4294967295, ?5, ?2, ?3"},
        {300, 7, 3, 255, 0, 0, 0, 0, 0, 0, "300, ?7, ?3, ?255"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TRD6Config config = FullConfig();
        config.RS232Speed = c.Speed;
        config.RS232Parity = c.Parity;
        config.RS232Stop = c.Stop;
        config.RS232FlowControl = c.Flow;
        config.RS232BufferSize = c.Buffer;
        config.RS232TxTimeout = c.Timeout;
        config.RS232Delimiter1Use = c.Use1;
        config.RS232Delimiter1 = c.Delimiter1;
        config.RS232Delimiter2Use = c.Use2;
        config.RS232Delimiter2 = c.Delimiter2;
        EXPECT_EQ(config.CreateRS232Description(), c.Text);
    }
}

TEST(TRD6ConfigDescriptionTest, RS485)
{
    struct TCase {
        uint32_t Speed;
        uint8_t Parity, Stop;
        uint32_t Buffer, Timeout;
        uint8_t Use1, Delimiter1, Use2, Delimiter2;
        const char* Text;
    };
    // Same format as RS-232 without the flow part. In the first case use 1 is 0, so only delimiter
    // 2 (0A) shows.
    const TCase cases[] = {
        {9600, 0, 0, 256, 0, 0, 0x0D, 1, 0x0A, "9600, none, 1, 256, 0A"},
        {9600, 0, 0, 512, 0, 1, 0x0D, 0, 0x0A, "9600, none, 1, 512, 0D"},
        {57600, 2, 1, 0, 5, 0, 0, 0, 0, "57600, odd, 2, 5ms"},
        {1200, 6, 2, 0, 0, 0, 0, 0, 0, "1200, ?6, ?2"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TRD6Config config = FullConfig();
        config.RS485Speed = c.Speed;
        config.RS485Parity = c.Parity;
        config.RS485Stop = c.Stop;
        config.RS485BufferSize = c.Buffer;
        config.RS485TxTimeout = c.Timeout;
        config.RS485Delimiter1Use = c.Use1;
        config.RS485Delimiter1 = c.Delimiter1;
        config.RS485Delimiter2Use = c.Use2;
        config.RS485Delimiter2 = c.Delimiter2;
        EXPECT_EQ(config.CreateRS485Description(), c.Text);
    }
}

TEST(ConfigureNumberTest, ReadsTheUnsignedNumberGrammar)
{
    struct TCase {
        std::string Text;
        bool Accepted;
        uint32_t Value;
    };
    // The grammar accepts leading spaces but no tab, one optional '+', and decimal digits with
    // leading zeros, or hex after "$", "x", "X", "0x" or "0X". Nothing may follow the digits, and
    // a prefix needs at least one digit. Anything above 4294967295 is refused, in hex as well.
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
        // 77 stands in for an untouched output: on refusal the value must stay as it was.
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
        // Each case sets exactly one of Word and Byte, and that member pointer picks the field to
        // check.
        uint32_t TRD6Config::*Word;
        uint8_t TRD6Config::*Byte;
        uint32_t Expected;
    };
    // Keys and keyword values ignore case, and numbers use the TryStrToUInt32 grammar ("0x2580", "
    // +512", "0x2"). Stop bits are stored as the count minus one, so 2 becomes 1 and 1 becomes 0.
    // Parity maps even to 1, odd to 2 and space to 4.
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
    // A bad value quotes the whole pair, while an unknown key quotes only the key, which is empty
    // for "=1". A pair without exactly one '=' is refused as a whole. Stop bits take only 1 or 2,
    // delimiters 0..255, and dhcp and use flags only yes or no. Addresses must be strict dotted
    // quads without leading zeros or blanks.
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
        // A refused pair must leave the record byte for byte as it was, the preset speed 1200
        // included.
        EXPECT_EQ(std::memcmp(&config, &expected, sizeof config), 0) << c.Pair;
    }
}

TEST(ConfigurePairTest, LaterPairWinsAndLinesTellTheirChanges)
{
    TRD6Config before;
    TRD6Config after = before;
    ApplyConfigurationPair("rs485speed=1", after);
    // The second pair overwrites the first. Index 1 is the RS-485 line, and a changed RS-485 speed
    // does not mark index 0.
    ApplyConfigurationPair("rs485speed=9600", after);
    EXPECT_EQ(after.RS485Speed, 9600u);
    EXPECT_TRUE(LineChanged(before, after, 1));
    EXPECT_FALSE(LineChanged(before, after, 0));

    TRD6Config network = before;
    ApplyConfigurationPair("ip=10.0.0.1", network);
    ApplyConfigurationPair("dhcp=yes", network);
    // ip and dhcp are network settings, so neither line counts as changed.
    EXPECT_FALSE(LineChanged(before, network, 0));
    EXPECT_FALSE(LineChanged(before, network, 1));

    TRD6Config same = before;
    // LineChanged compares values, not which pairs were applied.
    ApplyConfigurationPair("rs232speed=0", same);  // set to what it was
    EXPECT_FALSE(LineChanged(before, same, 0));
}

} // namespace
