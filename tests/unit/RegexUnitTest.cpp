/*
 * Checks TRegex: a bad pattern raises Exception, and Search reports the first match at or after an
 * offset through start and length. Case can be ignored on request, ReplaceAll inserts its
 * replacement literally and at empty matches too, and matching treats text as bytes.
 */
#include "RegexUnit.h"

#include "ExceptionUnit.h"

#include <gtest/gtest.h>

namespace {

TEST(RegexTest, BadPatternThrows)
{
    EXPECT_THROW(TRegex("[0-9"), Exception);
    EXPECT_THROW(TRegex("a{2,1}"), Exception);
}

TEST(RegexTest, SearchGivesFirstMatchFromOffset)
{
    const TRegex digits(R"(\d{3})");
    // Seeded with 99 so the test shows Search overwrites both.
    size_t start = 99, length = 99;
    ASSERT_TRUE(digits.Search("ab 1234 567", start, length));
    EXPECT_EQ(start, 3u);
    EXPECT_EQ(length, 3u);

    // Offset 7 is the space after "1234", so the next three digits are "567" at 8.
    ASSERT_TRUE(digits.Search("ab 1234 567", start, length, 7));
    EXPECT_EQ(start, 8u);
    // From 9 only "67" is left, too short for three digits.
    EXPECT_FALSE(digits.Search("ab 1234 567", start, length, 9));
    EXPECT_FALSE(digits.Search("ab 1234 567", start, length, 100));
    EXPECT_FALSE(digits.Search(std::string_view(), start, length));
}

TEST(RegexTest, CaseOption)
{
    size_t start = 0, length = 0;
    EXPECT_FALSE(TRegex("pid=").Search("PID=1015", start, length));
    EXPECT_TRUE(TRegex("pid=", TRegexCase::Ignore).Search("PID=1015", start, length));
}

TEST(RegexTest, ReplaceAllTakesReplacementLiterally)
{
    EXPECT_EQ(TRegex(R"((\d+))").ReplaceAll("a1b22c", "<$1>"), "a<$1>b<$1>c");
    EXPECT_EQ(TRegex("x").ReplaceAll("", "-"), "");
    EXPECT_EQ(TRegex("x").ReplaceAll("abc", "-"), "abc");
}

TEST(RegexTest, ReplaceAllWithEmptyMatchesEnds)
{
    // "x*" matches empty before a, b and c and at the end, giving four dashes.
    EXPECT_EQ(TRegex("x*").ReplaceAll("abc", "-"), "-a-b-c-");
    EXPECT_EQ(TRegex("").ReplaceAll("", "-"), "-");
}

// UTF-8 text is matched byte by byte: \s must not take the A0 of "Р" (D0 A0) nor a lone
// NEL or no-break byte, so Cyrillic names come out whole.
TEST(RegexTest, MatchingIsBytewise)
{
    const TRegex blank(R"(\s)");
    EXPECT_EQ(blank.ReplaceAll("РД-6 Р", ""), "\xD0\xA0\xD0\x94-6\xD0\xA0");

    size_t start = 0, length = 0;
    EXPECT_FALSE(blank.Search("\xA0", start, length));
    EXPECT_FALSE(blank.Search("\x85", start, length));
    EXPECT_FALSE(TRegex(R"(\d)").Search("٣", start, length)); // Arabic-Indic three
}

} // namespace
