/*
 * Checks ParsePIDText: leading spaces are skipped and the largest int parses, but a tab, a
 * trailing or inner blank, or an embedded NUL gives -1.
 */
#include "PIDProbeUnit.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(PIDProbeTest, ParsePIDTextTable)
{
    EXPECT_EQ(ParsePIDText("2147483647"), 2147483647);
    EXPECT_EQ(ParsePIDText("  42"), 42);
    EXPECT_EQ(ParsePIDText("2"), 2);
    EXPECT_EQ(ParsePIDText("42 "), -1);
    EXPECT_EQ(ParsePIDText("\t42"), -1);
    EXPECT_EQ(ParsePIDText("4 2"), -1);
    EXPECT_EQ(ParsePIDText(std::string_view("42\0", 3)), -1);
}

} // namespace
