/*
 * Gives the number conversions the scheme uses: rounding into fixed-size integers that saturate, a
 * linear raw-to-shown scale and its inverse, narrowing to float, a random integer in a half-open
 * range, and texts for numbers. Text output goes through std::to_chars, so it does not depend on
 * the locale. Text input goes through TCustomIniFile::TryStrToFloat, so values read here parse as
 * INI values do.
 */
#include "SchemeNumbersUnit.h"

#include "IniFilesUnit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace {

template <typename TInt>
TInt RoundSaturating(long double aValue)
{
    if (std::isnan(aValue))
        return -1;
    // nearbyintl rounds in the current mode, which the programs never change from "to nearest,
    // halves to even"; std::round and casts would round halves away from zero or truncate.
    const long double rounded = std::nearbyintl(aValue);
    // For int32_t the limit is 2^31 = 2147483648: 2147483647.6 rounds to 2147483648 and saturates
    // to the maximum, and 2.5 rounds to 2.
    constexpr long double CLimit = -static_cast<long double>(std::numeric_limits<TInt>::min());  // 2^(bits-1)
    if (rounded >= CLimit)
        return std::numeric_limits<TInt>::max();
    if (rounded < -CLimit)
        return std::numeric_limits<TInt>::min();
    return static_cast<TInt>(rounded);
}

std::string NonFiniteText(double aValue)
{
    if (std::isnan(aValue))
        return "NaN";
    return aValue < 0 ? "-INF" : "INF";
}

} // namespace

int64_t RoundToInt64(long double aValue)
{
    return RoundSaturating<int64_t>(aValue);
}

int32_t RoundToInt32(long double aValue)
{
    return RoundSaturating<int32_t>(aValue);
}

long double ScaleRawValue(long double aRaw, float aKCoefficient, float aBCoefficient)
{
    // With K 0.5 and B 10, a raw 100 gives 0.5 * 100 + 10 = 60; UnscaleValue turns 60 back into
    // (60 - 10) / 0.5 = 100.
    return static_cast<long double>(aKCoefficient) * aRaw + static_cast<long double>(aBCoefficient);
}

long double UnscaleValue(long double aValue, float aKCoefficient, float aBCoefficient)
{
    return (aValue - static_cast<long double>(aBCoefficient)) / static_cast<long double>(aKCoefficient);
}

float NarrowToSingle(long double aValue)
{
    // From 2^128 on every value rounds to infinity; below it the conversion is defined.
    constexpr long double CBeyondRange = 0x1p128L;
    // Values at or beyond 2^128 in magnitude become signed infinity, because converting an
    // out-of-range value to float is undefined behaviour in C++.
    if (aValue >= CBeyondRange)
        return std::numeric_limits<float>::infinity();
    if (aValue <= -CBeyondRange)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(aValue);
}

int32_t RandomBetween(std::mt19937& aRandom, int32_t aLow, int32_t aHigh)
{
    if (aLow == aHigh)
        return aLow;
    const int32_t low = std::min(aLow, aHigh);
    const int32_t high = std::max(aLow, aHigh);
    // The upper bound is exclusive: RandomBetween(r, 3, 7) gives 3 to 6, and swapped bounds give
    // the same. The int64_t distribution keeps high - 1 from overflowing.
    std::uniform_int_distribution<int64_t> distribution(low, int64_t(high) - 1);
    return static_cast<int32_t>(distribution(aRandom));
}

std::string FixedNumberText(double aValue, unsigned aDecimals)
{
    if (!std::isfinite(aValue))
        return NonFiniteText(aValue);
    // The largest double has 309 digits before the point; 255 decimals at most follow.
    char buffer[640];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, aValue, std::chars_format::fixed,
                                      static_cast<int>(aDecimals));
    // A text that does not fit the buffer comes out as "NaN".
    if (result.ec != std::errc())
        return NonFiniteText(std::nan(""));
    return std::string(buffer, result.ptr);
}

std::string ShortestSingleText(float aValue)
{
    if (!std::isfinite(aValue))
        return NonFiniteText(aValue);
    char buffer[64];
    // Without a format, to_chars writes the shortest text that reads back to the same float, such
    // as "0.1" for 0.1f.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, aValue);
    return std::string(buffer, result.ptr);
}

double SingleAsShortestDouble(float aValue)
{
    if (!std::isfinite(aValue))
        return aValue;
    const std::string text = ShortestSingleText(aValue);
    double value = 0;
    // 0.1f widened directly is 0.100000001490116…; going through its text "0.1" gives the double
    // 0.1, so the shown float keeps its digits.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

bool TryTextToDouble(std::string_view aText, double& aValue)
{
    return TCustomIniFile::TryStrToFloat(aText, aValue);
}

float TextToSingle(std::string_view aText)
{
    double value = 0;
    if (!TryTextToDouble(aText, value))
        return std::numeric_limits<float>::quiet_NaN();
    // A finite value beyond the float range, such as 1e39, gives NaN rather than infinity, so it
    // is treated as unreadable.
    if (std::fabs(value) > std::numeric_limits<float>::max())
        return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(value);
}
