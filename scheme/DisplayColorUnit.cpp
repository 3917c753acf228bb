/*
 * Sets a result cell's flash colour, fades it in steps of 10 and turns it into an opaque colour.
 */
#include "DisplayColorUnit.h"

#include <algorithm>

TAlphaColor TDisplayColor::GetColor() const
{
    return TAlphaColorRecordHelper::RGBA(static_cast<uint8_t>(FR), static_cast<uint8_t>(FG),
                                         static_cast<uint8_t>(FB), 0xFF);
}

void TDisplayColor::SetColor(bool aResult)
{
    if (aResult) {
        FR = 50;
        FG = 200;
        FB = 0;
    } else {
        FR = 200;
        FG = 0;
        FB = 0;
    }
}

void TDisplayColor::FadeColor()
{
    constexpr int32_t CFadeStep = 10;
    // Green (50, 200, 0) is black after 20 calls: R reaches 0 after 5, G goes 200, 190, … 0.
    for (int32_t* channel : {&FR, &FG, &FB})
        if (*channel > 0)
            *channel = std::max(0, *channel - CFadeStep);
}
