#pragma once
// The colour a value cell flashes after an exchange (green for success, red for failure)
// and that fades to black on the configuration window's animation timer.
#include "AlphaColorRecordHelperUnit.h"

#include <cstdint>

struct TDisplayColor {
    // Channels 0..255.
    int32_t FR = 0;
    int32_t FG = 0;
    int32_t FB = 0;

    // The opaque colour of the low byte of each channel.
    TAlphaColor GetColor() const;
    // True: green (50, 200, 0); False: red (200, 0, 0).
    void SetColor(bool aResult);
    // Lowers every channel by 10, never below 0: a flash is black after 20 calls at most.
    void FadeColor();
};
