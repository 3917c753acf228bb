// A read followed by a write never changes bytes nobody edited: for every type here, Parse and
// then Pack of the unchanged value give exactly the bytes parsed, whatever they were (numbers
// without captions, clocks that do not decode, a local hour that happens twice).
#include "SchemeTypeTestSupport.h"

#include "CMSchemeUnit.h"
#include "VariableUnit.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Word(uint32_t aValue)
{
    return {uint8_t(aValue), uint8_t(aValue >> 8), uint8_t(aValue >> 16), uint8_t(aValue >> 24)};
}

TEST(VariableTypesRoundTripTest, AnUneditedValuePacksBackToTheBytesParsed)
{
    struct TCase {
        const char* Name;
        std::string Keys;  // after Type
        std::vector<std::vector<uint8_t>> Images;  // besides random ones
    };
    std::vector<std::vector<uint8_t>> everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte.push_back({uint8_t(i)});
    const TCase cases[] = {
        {"list, one byte", "list\nSize=1\nValue1=a\n", everyByte},
        {"list, two bytes", "list\nSize=2\nValue1=a\n", {{0xFF, 0xFF}, {0x00, 0x80}}},
        {"list, four bytes", "list\nSize=4\nValue1=a\n", {Word(0x80000000), Word(0xFFFFFFFF), Word(0x7FFFFFFF)}},
        {"list, bits 3-5 of two bytes", "list\nSize=2\nFirstBit=3\nLastBit=5\nValue1=a\n", {{0xFF, 0xFF}}},
        {"list, first bit alone", "list\nSize=1\nFirstBit=3\nValue1=a\n", everyByte},
        {"datetime, ulvas 6", "datetime\nSize=6\nFormat=ulvas\n",
         {{0, 0, 0, 0, 0, 0}, {59, 59, 23, 31, 12, 255}, {0, 0, 0, 29, 2, 23}, {60, 0, 0, 1, 1, 0}}},
        {"datetime, ulvas 4", "datetime\nSize=4\nFormat=ulvas\n", {Word(0), Word(0xFFFFFFFF)}},
        {"datetime, unixutc", "datetime\nSize=4\nFormat=unixutc\n", {Word(0), Word(0x80000000), Word(0xFFFFFFFF)}},
        {"datetime, unixutc in local time", "datetime\nSize=4\nFormat=unixutc\nAllowTimezone=1\n",
         {Word(1699162200), Word(1699165800), Word(1678604400), Word(0), Word(0xFFFFFFFF)}},
        {"blob", "blob\nSize=5\n", {{0, 0, 0, 0, 0}}},
        {"ip", "ip\nSize=4\n", {Word(0xC0A801F0)}},
    };
    const char* zones[] = {"UTC0", "<+0530>-5:30", "EST5EDT,M3.2.0,M11.1.0"};
    for (const char* zone : zones) {
        TTimeZoneGuard guard(zone);
        std::mt19937 random(20240201);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(zone) + ": " + c.Name);
            auto scheme = LoadTypedScheme("[Variable]\nName=v\nMemory=I\nAddr=$30\nType=" + c.Keys);
            auto& v = *scheme->FVariables.at(0);
            auto images = c.Images;
            for (int i = 0; i < 200; ++i) {
                std::vector<uint8_t> image(v.FSize);
                for (auto& byte : image)
                    byte = static_cast<uint8_t>(random());
                images.push_back(image);
            }
            for (const auto& image : images) {
                v.Parse(image);
                std::vector<uint8_t> packed = image;  // a bit field packs over the bytes around it
                v.Pack(packed);
                ASSERT_EQ(packed, image) << v.GetValueForList();
            }
        }
    }
}

} // namespace
