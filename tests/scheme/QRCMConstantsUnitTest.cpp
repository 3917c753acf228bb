// The exchange-result words and the screenshot headers, against the BMP format field by field.
#include "QRCMConstantsUnit.h"

#include "PosixUtilityUnit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A 16-bit top-down RGB 5-6-5 bitmap header, built from its fields.
std::vector<uint8_t> BmpHeader(int32_t aWidth, int32_t aHeight)
{
    // The header is 66 bytes: a 14-byte file header, a 40-byte info header and three 4-byte colour
    // masks.
    std::vector<uint8_t> header(66, 0);
    header[0] = 'B';
    header[1] = 'M';
    // The height is negative for a top-down image, so -aHeight is the row count, at 2 bytes per
    // pixel; for 128 by -64 that is 66 + 128 * 64 * 2 = 16450, the size checked below.
    PutLE32(header, 2, static_cast<uint32_t>(66 + aWidth * -aHeight * 2));
    PutLE32(header, 10, 66);
    PutLE32(header, 14, 40);
    PutLE32(header, 18, static_cast<uint32_t>(aWidth));
    PutLE32(header, 22, static_cast<uint32_t>(aHeight));
    PutLE16(header, 26, 1);
    PutLE16(header, 28, 16);
    // Compression 3 is the BMP bit-field mode, which tells a reader to use the three masks that
    // follow.
    PutLE32(header, 30, 3);
    // The masks give red 5 bits, green 6 bits and blue 5 bits of each 16-bit pixel.
    PutLE32(header, 54, 0xF800);
    PutLE32(header, 58, 0x07E0);
    PutLE32(header, 62, 0x001F);
    return header;
}

TEST(QRCMConstantsTest, TheSmallScreenTemplateIsTheWholeHeader)
{
    EXPECT_EQ(std::vector<uint8_t>(C_BMP_TEMPLATE_128x64.begin(), C_BMP_TEMPLATE_128x64.end()), BmpHeader(128, -64));
    EXPECT_EQ(GetLE32(C_BMP_TEMPLATE_128x64, 2), 16450u);
}

TEST(QRCMConstantsTest, TheLargeScreenTemplateTakesWidthAndHeightBetweenItsParts)
{
    // The template is split where width and height go, and those 8 bytes are put between its
    // parts; 800 by -480 gives 66 + 800 * 480 * 2 = 768066.
    std::vector<uint8_t> header(C_BMP_HEADER_TEMPLATE.begin(), C_BMP_HEADER_TEMPLATE.begin() + CBmpHeaderSizeFieldsAt);
    header.resize(header.size() + 8);
    PutLE32(header, CBmpHeaderSizeFieldsAt, 800);
    PutLE32(header, CBmpHeaderSizeFieldsAt + 4, static_cast<uint32_t>(-480));
    header.insert(header.end(), C_BMP_HEADER_TEMPLATE.begin() + CBmpHeaderSizeFieldsAt, C_BMP_HEADER_TEMPLATE.end());
    EXPECT_EQ(header, BmpHeader(800, -480));
    EXPECT_EQ(GetLE32(header, 2), 768066u);
}

TEST(QRCMConstantsTest, ExchangeResultsAreOneTableUnderBothNames)
{
    // Indexed by the exchange's success flag: false gives the error word, true gives "OK".
    EXPECT_STREQ(CExchangeResults[false], "ошибка!");
    EXPECT_STREQ(CExchangeResults[true], "OK");
    // Equal addresses show both names refer to one array.
    EXPECT_EQ(&C_EXCHANGE_RESULTS, &CExchangeResults);
}

}  // namespace
