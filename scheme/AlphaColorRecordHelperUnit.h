#pragma once
// 32-bit ARGB colours as the configurator paints them: alpha in bits 24-31, red 16-23,
// green 8-15, blue 0-7.
#include <cstdint>

using TAlphaColor = uint32_t;

class TAlphaColorRecordHelper {
public:
    static constexpr TAlphaColor RGBA(uint8_t aR, uint8_t aG, uint8_t aB, uint8_t aA)
    {
        return (TAlphaColor(aA) << 24) | (TAlphaColor(aR) << 16) | (TAlphaColor(aG) << 8) | TAlphaColor(aB);
    }
};
