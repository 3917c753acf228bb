// Text and byte-array helpers as the write log and the bit display use them.
#include "BytesRecordHelperUnit.h"
#include "ExceptionUnit.h"
#include "StringRecordHelperUnit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// ConsistsOfChar gives false for an empty string, so an empty string never counts as made of the
// character. ToBinary reads hex digit pairs in either letter case, so "0A1b" gives 0x0A, 0x1B. An
// odd digit count throws rather than returning bytes.
TEST(StringRecordHelperTest, ConsistsOfCharAndToBinary)
{
    EXPECT_FALSE(TStringRecordHelper::ConsistsOfChar("", '\t'));
    EXPECT_TRUE(TStringRecordHelper::ConsistsOfChar("\t\t\t", '\t'));
    EXPECT_FALSE(TStringRecordHelper::ConsistsOfChar("\t \t", '\t'));

    EXPECT_EQ(TStringRecordHelper::ToBinary("0A1b"), (std::vector<uint8_t>{0x0A, 0x1B}));
    EXPECT_TRUE(TStringRecordHelper::ToBinary("").empty());
    try {
        TStringRecordHelper::ToBinary("ABC");
        ADD_FAILURE() << "an odd length must raise";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "TAnsiStringRecordHelper.ToBinary: string length is not even");
    }
}

struct TJoinCase {
    std::vector<std::string> Elements;
    const char* Expected;
};

// The connector goes only between elements: none after the last, none for a single element, and
// two empty elements still give exactly one ", ".
TEST(StringRecordHelperTest, ConcatanateStringsPutsTheConnectorBetweenElements)
{
    const TJoinCase cases[] = {
        {{"A", "B", "C"}, "A, B, C"},
        {{"A"}, "A"},
        {{}, ""},
        {{"", ""}, ", "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TStringRecordHelper::ConcatanateStrings(c.Elements, ", "), c.Expected);
}

struct TBytesCase {
    std::vector<uint8_t> Bytes;
    const char* HexBlank;   // ToHexString(" ")
    const char* HexPlain;   // ToHexString("")
    const char* Bin;        // ToBinString(" ", "|")
};

// Hex text keeps the byte order and puts the separator only between bytes. Binary text lists the
// bytes last first, each with its most significant bit first. So {0x01, 0x80} gives the bits of
// 0x80, then "|", then the bits of 0x01.
const TBytesCase CBytesCases[] = {
    {{0x00, 0xAB, 0xFF}, "00 AB FF", "00ABFF", "1 1 1 1 1 1 1 1|1 0 1 0 1 0 1 1|0 0 0 0 0 0 0 0"},
    {{0x01, 0x80}, "01 80", "0180", "1 0 0 0 0 0 0 0|0 0 0 0 0 0 0 1"},
    {{0x5A}, "5A", "5A", "0 1 0 1 1 0 1 0"},
    {{}, "", "", ""},
};

TEST(BytesRecordHelperTest, HexAndBinaryTexts)
{
    for (const auto& c : CBytesCases) {
        EXPECT_EQ(TBytesRecordHelper::ToHexString(c.Bytes, " "), c.HexBlank);
        EXPECT_EQ(TBytesRecordHelper::ToHexString(c.Bytes, ""), c.HexPlain);
        EXPECT_EQ(TBytesRecordHelper::ToBinString(c.Bytes, " ", "|"), c.Bin);
    }
    // With both separators empty, the same two bytes come out as sixteen unbroken digits.
    EXPECT_EQ(TBytesRecordHelper::ToBinString(std::vector<uint8_t>{0x01, 0x80}, "", ""), "1000000000000001");
}

TEST(BytesRecordHelperTest, CreateCopiesOrGivesNothing)
{
    const uint8_t data[] = {1, 2, 3};
    EXPECT_EQ(TBytesRecordHelper::Create(data, 2), (std::vector<uint8_t>{1, 2}));
    EXPECT_TRUE(TBytesRecordHelper::Create(data, 0).empty());
    // A count of zero or below gives an empty vector, even when the pointer is nullptr.
    EXPECT_TRUE(TBytesRecordHelper::Create(nullptr, -5).empty());
}

}  // namespace
