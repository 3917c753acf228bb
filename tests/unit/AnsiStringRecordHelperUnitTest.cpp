/*
 * Tests TAnsiStringRecordHelper. ConsistsOfChar is false for empty text and true when every byte
 * equals the given character, including 0xFF and NUL. ToBinary decodes hex pairs in either case
 * and gives an empty result for empty text. Odd-length text raises a plain Exception with a fixed
 * message, and the test fails if that Exception is an EConvertError. A pair that is not two hex
 * digits raises an EConvertError naming that pair.
 */
#include "AnsiStringRecordHelperUnit.h"

#include "ExceptionUnit.h"

#include <gtest/gtest.h>

namespace {

TEST(AnsiStringRecordHelperTest, ConsistsOfChar)
{
    struct TCase {
        std::string Text;
        char Char;
        bool Expected;
    };
    const TCase cases[] = {
        {"", '0', false}, {"000", '0', true}, {"0", '0', true}, {"010", '0', false},
        {"\xFF\xFF", '\xFF', true}, {std::string(2, '\0'), '\0', true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TAnsiStringRecordHelper::ConsistsOfChar(c.Text, c.Char), c.Expected) << '"' << c.Text << '"';
}

TEST(AnsiStringRecordHelperTest, ToBinaryDecodesEitherCase)
{
    EXPECT_EQ(TAnsiStringRecordHelper::ToBinary("0aFF"), (std::vector<uint8_t>{0x0A, 0xFF}));
    EXPECT_EQ(TAnsiStringRecordHelper::ToBinary("00A0fE"), (std::vector<uint8_t>{0x00, 0xA0, 0xFE}));
    EXPECT_TRUE(TAnsiStringRecordHelper::ToBinary("").empty());
}

TEST(AnsiStringRecordHelperTest, ToBinaryOddLength)
{
    try {
        TAnsiStringRecordHelper::ToBinary("abc");
        FAIL() << "no exception";
    } catch (const EConvertError&) {
        // Catching EConvertError before Exception separates the two kinds, so the odd-length error
        // is shown to be of the general kind only.
        FAIL() << "odd length is not a conversion error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "TAnsiStringRecordHelper.ToBinary: string length is not even");
    }
}

TEST(AnsiStringRecordHelperTest, ToBinaryRejectsAnythingButTwoHexDigits)
{
    struct TCase {
        std::string Text;
        std::string Pair;
    };
    const TCase cases[] = {
        {"zz", "zz"}, {" f", " f"}, {"+1", "+1"}, {"-1", "-1"}, {"0x", "0x"},
        {"00g1", "g1"},
        // Bytes that cannot be shown as they are appear as \xNN.
        {"0a\t1", "\\x091"}, {std::string("1\0", 2), "1\\x00"}, {"\xD0\xA0", "\\xD0\\xA0"},
    };
    // The message quotes only the rejected pair: "00g1" decodes "00" and then fails on "g1". A tab
    // or a NUL is quoted as \x09 or \x00.
    for (const auto& c : cases) {
        try {
            TAnsiStringRecordHelper::ToBinary(c.Text);
            ADD_FAILURE() << "no exception for \"" << c.Text << '"';
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.what(), "'" + c.Pair + "' is not a valid hexadecimal byte");
        }
    }
}

} // namespace
