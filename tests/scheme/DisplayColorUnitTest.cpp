// The flash colour of a value cell and the ARGB constructor it is built on.
#include "AlphaColorRecordHelperUnit.h"
#include "DisplayColorUnit.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayColorTest, AFlashFadesToBlackWithinTwentyTicksAndStaysThere)
{
    for (const bool result : {true, false}) {
        TDisplayColor color;
        color.SetColor(result);
        for (int tick = 0; tick < 20; ++tick)
            color.FadeColor();
        EXPECT_EQ(color.FR, 0) << result;
        EXPECT_EQ(color.FG, 0) << result;
        EXPECT_EQ(color.FB, 0) << result;
        color.FadeColor();
        EXPECT_EQ(color.GetColor(), 0xFF000000u) << result;
    }
    // A channel that is not a multiple of 10 stops at 0 too.
    TDisplayColor odd{15, 5, 0};
    odd.FadeColor();
    odd.FadeColor();
    EXPECT_EQ(odd.GetColor(), 0xFF000000u);
}

struct TColorCase {
    TDisplayColor Color;
    TAlphaColor Expected;
};

const TColorCase CColorCases[] = {
    {{50, 200, 0}, 0xFF32C800u},      // the success flash
    {{200, 0, 0}, 0xFFC80000u},       // the failure flash
    {{0x1FF, -1, 0x100}, 0xFFFFFF00u},  // the low byte of each channel
};

TEST(DisplayColorTest, GetColorIsOpaqueWithTheLowByteOfEachChannel)
{
    for (const auto& c : CColorCases)
        EXPECT_EQ(c.Color.GetColor(), c.Expected) << std::hex << c.Expected;
    TDisplayColor green;
    green.SetColor(true);
    EXPECT_EQ(green.GetColor(), 0xFF32C800u);
}

TEST(AlphaColorRecordHelperTest, RGBAPutsAlphaRedGreenBlueFromTheTop)
{
    EXPECT_EQ(TAlphaColorRecordHelper::RGBA(150, 150, 150, 255), 0xFF969696u);
    EXPECT_EQ(TAlphaColorRecordHelper::RGBA(0x12, 0x34, 0x56, 0x78), 0x78123456u);
}

}  // namespace
