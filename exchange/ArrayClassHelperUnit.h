#pragma once
// Linear look-ups in arrays: a speed in the speed table, a kind in a list of kinds,
// a value among a variable's allowed values.
#include <cstdint>
#include <span>
#include <string>

// A 16-byte globally unique identifier; two are equal when all 16 bytes are.
struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {};

    friend bool operator==(const TGUID&, const TGUID&) = default;
};
static_assert(sizeof(TGUID) == 16, "TGUID must stay 16 bytes without padding");

class TArrayClassHelper {
public:
    // Index of the first element equal to aElement, or -1. The scan runs from index 0 upwards.
    static int IndexOf(const TGUID& aElement, std::span<const TGUID> aArray);
    static int IndexOf(int32_t aElement, std::span<const int32_t> aArray);
    static int IndexOf(int64_t aElement, std::span<const int64_t> aArray);
    // Compares the 4 bytes, not the values: 0.0 and -0.0 differ, a NaN finds the identical NaN.
    static int IndexOf(float aElement, std::span<const float> aArray);
    // Exact, case-sensitive text comparison.
    static int IndexOf(const std::string& aElement, std::span<const std::string> aArray);
    // Same address.
    static int IndexOf(const void* aElement, std::span<const void* const> aArray);

    // True when some element of the left array equals some element of the right one;
    // False when either is empty.
    static bool Intersects(std::span<const int32_t> aLeftArray, std::span<const int32_t> aRightArray);
};
