/*
 * Tests TArrayClassHelper::IndexOf over several element types, and Intersects on integer arrays.
 * IndexOf returns the first matching position, or -1 when nothing matches or the array is empty.
 * The cases fix what counts as equal for each type: all 64 bits for int64, the raw bytes for
 * float, exact case for strings, the address for pointers, and all sixteen bytes of a TGUID.
 */
#include "ArrayClassHelperUnit.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <vector>

namespace {

struct TIntCase {
    int32_t Element;
    std::vector<int32_t> Array;
    int Expected;
};

TEST(ArrayClassHelperTest, IndexOfIntegerFindsFirstMatch)
{
    const TIntCase cases[] = {
        {5, {1, 5, 5}, 1}, {7, {1, 5, 5}, -1}, {5, {}, -1}, {1, {1}, 0}, {-1, {0, -1}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TArrayClassHelper::IndexOf(c.Element, c.Array), c.Expected) << "element " << c.Element;
}

TEST(ArrayClassHelperTest, IndexOfInt64ComparesAllBits)
{
    // 0x1'0000'0005 has the same low 32 bits as 5, so a comparison cut to 32 bits would return 0
    // here instead of 1.
    const std::vector<int64_t> values = {5, 0x1'0000'0005, std::numeric_limits<int64_t>::min()};
    EXPECT_EQ(TArrayClassHelper::IndexOf(int64_t{0x1'0000'0005}, values), 1);
    EXPECT_EQ(TArrayClassHelper::IndexOf(std::numeric_limits<int64_t>::min(), values), 2);
    EXPECT_EQ(TArrayClassHelper::IndexOf(int64_t{0x2'0000'0005}, values), -1);
}

TEST(ArrayClassHelperTest, IndexOfSingleComparesBytesNotValues)
{
    // These are two quiet NaNs that differ only in payload. A value comparison would find neither,
    // while a byte comparison finds only the one with identical bits.
    const float nan = std::bit_cast<float>(uint32_t{0x7FC00001});
    const float otherNan = std::bit_cast<float>(uint32_t{0x7FC00002});
    const std::vector<float> values = {-0.0f, 0.0f, nan, 1.5f};

    EXPECT_EQ(TArrayClassHelper::IndexOf(0.0f, values), 1);
    EXPECT_EQ(TArrayClassHelper::IndexOf(-0.0f, values), 0);
    EXPECT_EQ(TArrayClassHelper::IndexOf(nan, values), 2);
    EXPECT_EQ(TArrayClassHelper::IndexOf(otherNan, values), -1);
    EXPECT_EQ(TArrayClassHelper::IndexOf(1.5f, values), 3);
    // -0.0f == 0.0f holds as a value comparison, so the -1 here shows that bytes are compared.
    EXPECT_EQ(TArrayClassHelper::IndexOf(-0.0f, std::vector<float>{0.0f}), -1);
}

TEST(ArrayClassHelperTest, IndexOfStringIsCaseSensitive)
{
    const std::vector<std::string> symbols = {"USB", "usb", "ethernet", ""};
    EXPECT_EQ(TArrayClassHelper::IndexOf(std::string("usb"), symbols), 1);
    EXPECT_EQ(TArrayClassHelper::IndexOf(std::string("Ethernet"), symbols), -1);
    EXPECT_EQ(TArrayClassHelper::IndexOf(std::string(), symbols), 3);
}

TEST(ArrayClassHelperTest, IndexOfPointerComparesAddresses)
{
    // a and b hold equal values at different addresses, so only the address can tell them apart.
    const int a = 1, b = 1;
    const std::vector<const void*> pointers = {nullptr, &a};
    EXPECT_EQ(TArrayClassHelper::IndexOf(static_cast<const void*>(&a), pointers), 1);
    EXPECT_EQ(TArrayClassHelper::IndexOf(static_cast<const void*>(&b), pointers), -1);
    EXPECT_EQ(TArrayClassHelper::IndexOf(static_cast<const void*>(nullptr), pointers), 0);
}

TEST(ArrayClassHelperTest, IndexOfGUIDComparesAll16Bytes)
{
    const TGUID first{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    TGUID lastByteDiffers = first;
    // Only the last byte differs, so a comparison that checked fewer than all 16 bytes would stop
    // at index 0.
    lastByteDiffers.D4[7] = 9;
    const std::vector<TGUID> guids = {lastByteDiffers, first};

    EXPECT_EQ(TArrayClassHelper::IndexOf(first, guids), 1);
    EXPECT_EQ(TArrayClassHelper::IndexOf(TGUID{}, guids), -1);
}

TEST(ArrayClassHelperTest, Intersects)
{
    struct TCase {
        std::vector<int32_t> Left, Right;
        bool Expected;
    };
    // An empty side on either end gives false, as does having no common element.
    const TCase cases[] = {
        {{1, 2}, {3, 2}, true}, {{}, {1}, false}, {{1}, {}, false}, {{}, {}, false}, {{1, 2}, {3, 4}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TArrayClassHelper::Intersects(c.Left, c.Right), c.Expected);
}

} // namespace
