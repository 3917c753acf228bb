#pragma once
// Numbers of the scheme engine: the one rounding rule, the linear scaling between device and
// engineering values, and number texts that never go through the process locale.
//
// Rounding: every conversion to a whole number takes the nearest one, halves to the even
// neighbour, in long double; NaN gives -1 and values beyond the integer's range give its
// nearest limit (inf included), so no conversion is ever undefined.
// Scaling: engineering = K × raw + B and raw = (engineering − B) / K, in long double from the
// 32-bit K and B.
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

// The whole number nearest to aValue, halves to even; NaN -1; saturating.
int64_t RoundToInt64(long double aValue);
int32_t RoundToInt32(long double aValue);

// K × aRaw + B and (aValue − B) / K. K is never 0 in a loaded scheme.
long double ScaleRawValue(long double aRaw, float aKCoefficient, float aBCoefficient);
long double UnscaleValue(long double aValue, float aKCoefficient, float aBCoefficient);

// aValue taken to the nearest 32-bit float; beyond the float's range ±inf, NaN stays NaN.
float NarrowToSingle(long double aValue);

// A uniform whole number from the lower of the two (included) to the higher (excluded);
// aLow when they are equal. The scheme's generator, so tests can seed it.
int32_t RandomBetween(std::mt19937& aRandom, int32_t aLow, int32_t aHigh);

// Fixed notation with exactly aDecimals digits after "." (none and no "." for 0), as "%.*f"
// prints under the C locale; "NaN", "INF" and "-INF" for the values without digits.
std::string FixedNumberText(double aValue, unsigned aDecimals);
// The shortest text that reads back to the same 32-bit float, "." as decimal point;
// non-finite values as FixedNumberText names them.
std::string ShortestSingleText(float aValue);
// The double whose shortest text is that of aValue (0.1f gives 0.1): how a 32-bit float goes
// into JSON without its binary tail.
double SingleAsShortestDouble(float aValue);
// One finite number, the whole text, "." or "," as decimal point; False otherwise.
bool TryTextToDouble(std::string_view aText, double& aValue);
// The same, taken to the nearest 32-bit float; NaN when the text is not a number or the number
// lies beyond the float's range.
float TextToSingle(std::string_view aText);
