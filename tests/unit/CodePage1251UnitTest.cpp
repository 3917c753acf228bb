#include "CodePage1251Unit.h"

#include <gtest/gtest.h>

namespace {

struct TCodecCase {
    std::string Utf8;
    std::string Cp1251;
};

// Both directions of each pair, so the emulator and the product cannot agree on one wrong table.
TEST(CodePage1251Test, KnownCharactersBothWays)
{
    const TCodecCase cases[] = {
        {"Р", "\xD0"}, {"Д", "\xC4"}, {"Ё", "\xA8"}, {"ё", "\xB8"}, {"№", "\xB9"}, {"€", "\x88"},
        {"РД-6 r1.004 12345678", "\xD0\xC4-6 r1.004 12345678"}, {"", ""},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToCp1251(c.Utf8), c.Cp1251) << c.Utf8;
        EXPECT_EQ(Cp1251ToUtf8(c.Cp1251), c.Utf8) << c.Utf8;
    }
}

TEST(CodePage1251Test, EveryDefinedByteSurvivesTheRoundTrip)
{
    for (int byte = 0; byte < 256; ++byte) {
        // 0x98 decodes to U+FFFD, which encodes back as '?', so this byte alone cannot round-trip.
        if (byte == 0x98)
            continue;
        const std::string single(1, static_cast<char>(byte));
        EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(single)), single) << "byte " << byte;
    }
}

TEST(CodePage1251Test, UndefinedByteDecodesToReplacementCharacter)
{
    EXPECT_EQ(Cp1251ToUtf8("\x98"), "\xEF\xBF\xBD");
    // The bytes on either side still decode normally.
    EXPECT_EQ(Cp1251ToUtf8("\xD0\x98\xC4"), "Р\xEF\xBF\xBDД");
}

TEST(CodePage1251Test, WhatCp1251CannotHoldEncodesAsQuestionMark)
{
    const TCodecCase cases[] = {
        {"漢", "?"},
        {"😀", "?"},
        {"a漢b😀c", "a?b?c"},
        {"\xEF\xBF\xBD", "?"},         // U+FFFD itself
        {"\xFF", "?"},                 // never valid in UTF-8
        {"a\xC3", "a?"},               // cut off at the end
        {"\xC3(", "?("},               // missing continuation byte
        {"\xC0\xAF", "??"},            // overlong "/"
        {"\xED\xA0\x80", "???"},       // surrogate
        {"\xF4\x90\x80\x80", "????"},  // past U+10FFFF
        {"\xD0\xA0\xA0", "\xD0?"},     // stray continuation byte after "Р"
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8ToCp1251(c.Utf8), c.Cp1251) << c.Utf8;
}

TEST(CodePage1251Test, LongTextConvertsWhole)
{
    std::string utf8, cp1251;
    // Each pass adds 2 + 3 = 5 UTF-8 bytes, 15000 in all, so long text has to come through whole
    // in both directions.
    for (int i = 0; i < 3000; ++i) {
        utf8 += "Ё漢";
        cp1251 += "\xA8?";
    }
    EXPECT_EQ(Utf8ToCp1251(utf8), cp1251);

    // '?' decodes as itself, so the character lost in encoding stays lost.
    std::string expected;
    for (int i = 0; i < 3000; ++i)
        expected += "Ё?";
    EXPECT_EQ(Cp1251ToUtf8(cp1251), expected);
}

} // namespace
