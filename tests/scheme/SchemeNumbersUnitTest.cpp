// The engine's number rules: rounding, scaling and number texts, under every locale.
#include "SchemeNumbersUnit.h"

#include "LocaleTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

class SchemeNumbersTest : public TLocaleTest {};

TEST_P(SchemeNumbersTest, RoundsToNearestHalvesToEvenAndSaturates)
{
    constexpr long double CInf = std::numeric_limits<long double>::infinity();
    const struct {
        long double Value;
        int64_t Expected64;
        int32_t Expected32;
    } cases[] = {
        {1.5L, 2, 2},
        {2.5L, 2, 2},
        {-2.5L, -2, -2},
        {-1.5L, -2, -2},
        {0.49999999L, 0, 0},
        {123.4L, 123, 123},
        {std::nanl(""), -1, -1},
        {CInf, INT64_MAX, INT32_MAX},
        {-CInf, INT64_MIN, INT32_MIN},
        {9.3e18L, INT64_MAX, INT32_MAX},
        {-9.3e18L, INT64_MIN, INT32_MIN},
        {-9223372036854775808.0L, INT64_MIN, INT32_MIN},
        {2147483647.4L, 2147483647, INT32_MAX},
        {2147483648.0L, 2147483648LL, INT32_MAX},
        {-2147483648.0L, -2147483648LL, INT32_MIN},
    };
    // Halves go to the even neighbour: 2.5 gives 2 and -1.5 gives -2. NaN gives -1, and values
    // past either end saturate. 2147483648 fits in 64 bits but saturates to INT32_MAX in 32.
    for (const auto& row : cases) {
        EXPECT_EQ(RoundToInt64(row.Value), row.Expected64) << static_cast<double>(row.Value);
        EXPECT_EQ(RoundToInt32(row.Value), row.Expected32) << static_cast<double>(row.Value);
    }
}

TEST_P(SchemeNumbersTest, ScalesBothWaysInExtendedPrecision)
{
    // The results match raw × factor rounded half to even: 3 × 0.5 = 1.5 gives 2, and 5 × 0.5 =
    // 2.5 gives 2.
    EXPECT_EQ(RoundToInt64(ScaleRawValue(3, 0.5f, 0)), 2);
    EXPECT_EQ(RoundToInt64(ScaleRawValue(5, 0.5f, 0)), 2);
    EXPECT_EQ(RoundToInt64(ScaleRawValue(1234, 0.1f, 0)), 123);
    // Unscaling inverts the scaling: (−20 − (−40)) / 0.5 = 40. Although 0.1f is not exactly 0.1,
    // 123 / 0.1f still rounds to 1230.
    EXPECT_EQ(RoundToInt64(UnscaleValue(123, 0.1f, 0)), 1230);
    EXPECT_EQ(RoundToInt64(UnscaleValue(-20, 0.5f, -40)), 40);
}

TEST_P(SchemeNumbersTest, WritesNumberTextsWithAPointWhateverTheLocale)
{
    const struct {
        double Value;
        unsigned Decimals;
        const char* Expected;
    } cases[] = {
        {1.004f, 2, "1.00"}, {25.0, 1, "25.0"}, {-1.5, 0, "-2"}, {2.5, 0, "2"}, {0.5, 3, "0.500"},
        {std::nan(""), 2, "NaN"}, {HUGE_VAL, 1, "INF"}, {-HUGE_VAL, 1, "-INF"},
    };
    // Rounding here is half to even as well (2.5 with 0 decimals gives "2"). A point is used under
    // every locale, and NaN and the infinities come out as words.
    for (const auto& row : cases)
        EXPECT_EQ(FixedNumberText(row.Value, row.Decimals), row.Expected);
    // "1", a point and 255 zeros make 257 characters.
    EXPECT_EQ(FixedNumberText(1.0, 255).size(), 257u);
    // The largest double has 309 integer digits, then the point and 255 decimals.
    EXPECT_EQ(FixedNumberText(std::numeric_limits<double>::max(), 255).size(), 309u + 256u);
    EXPECT_EQ(ShortestSingleText(0.1f), "0.1");
    EXPECT_EQ(ShortestSingleText(-40.0f), "-40");
    EXPECT_EQ(ShortestSingleText(1e-45f), "1e-45");
    // The double is the one the float's shortest text names, so it equals the literal 0.1 rather
    // than the float's exact value widened.
    EXPECT_EQ(SingleAsShortestDouble(0.1f), 0.1);
}

TEST_P(SchemeNumbersTest, ReadsOneFiniteNumberWithPointOrComma)
{
    EXPECT_EQ(TextToSingle("1.5"), 1.5f);
    EXPECT_EQ(TextToSingle("1,5"), 1.5f);
    EXPECT_EQ(TextToSingle("-40"), -40.0f);
    // Rejected texts come back as NaN: empty text, junk before or after the number, a second
    // point, nan, inf, and 1e39, which lies past the float range.
    for (const char* text : {"", "abc", "1.5x", "nan", "inf", "1e39", " 1", "1.2.3"})
        EXPECT_TRUE(std::isnan(TextToSingle(text))) << text;
    double value = 0;
    EXPECT_TRUE(TryTextToDouble("12345678", value));
    EXPECT_EQ(value, 12345678.0);
}

TEST_P(SchemeNumbersTest, DrawsFromLowIncludedToHighExcluded)
{
    // The fixed seed makes the 500 draws the same on every run.
    std::mt19937 random(7);
    for (int i = 0; i < 500; ++i) {
        const int32_t value = RandomBetween(random, 247, 1);
        EXPECT_GE(value, 1);
        EXPECT_LT(value, 247);
    }
    // When the first bound is not above the second, the first one is returned.
    EXPECT_EQ(RandomBetween(random, 0, 0), 0);
    EXPECT_EQ(RandomBetween(random, INT32_MAX - 1, INT32_MAX), INT32_MAX - 1);
}

INSTANTIATE_LOCALE_TESTS(SchemeNumbersTest);

} // namespace
