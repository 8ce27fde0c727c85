/*
 * Unit tests for qor::ui::MeterComponent, driven without a timer by calling timerCallback by hand
 * against a shared MeterLevels struct. They check how a linear peak maps to a 0 to 1 target on a
 * 60 dB scale, the instant rise and one-fifth fall per tick, the switch to the theme's danger
 * colour, and the painted trough, fill and caption.
 */
#include "ui/EditorTestHelpers.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using qor::ui::MeterComponent;

TEST (Meter, TargetOnASixtyDecibelScale)
{
    // The expected targets are (dB + 60) / 60 clamped to 0..1: 0.1 is -20 dB, giving 40/60 =
    // 0.6667, and 0.5 is -6.02 dB, giving 0.8997; 0.001 and below, zero, negatives and NaN give 0,
    // and anything above 1 gives 1.
    const std::pair<float, float> cases[] = { { 0.0005f, 0.0f },   { 0.001f, 0.0f }, { 0.1f, 0.666667f },
                                              { 0.5f, 0.899657f }, { 1.0f, 1.0f },   { 2.5f, 1.0f },
                                              { 0.0f, 0.0f },      { -1.0f, 0.0f },  { std::numeric_limits<float>::quiet_NaN(), 0.0f } };
    for (const auto& [peak, target] : cases)
        EXPECT_NEAR (MeterComponent::targetFor (peak), target, 1.0e-5) << peak;
}

TEST (Meter, RisesAtOnceAndFallsByAFifthPerTick)
{
    MeterLevels levels;
    MeterComponent meter (levels, MeterComponent::inputMode, "IN");
    EXPECT_EQ (meter.getDisplayLevel(), 0.0f);

    levels.inputPeak = 1.0f;
    levels.outputPeak = 0.0f;
    meter.timerCallback();
    EXPECT_EQ (meter.getDisplayLevel(), 1.0f);

    levels.inputPeak = 0.0f;
    meter.timerCallback();
    EXPECT_FLOAT_EQ (meter.getDisplayLevel(), 0.8f);
    meter.timerCallback();
    EXPECT_FLOAT_EQ (meter.getDisplayLevel(), 0.64f);

    // Five more falls take 0.64 to 0.64 × 0.8^5 ≈ 0.21, so the jump to 0.8997 that follows is
    // clearly a rise from below.
    for (int i = 0; i < 5; ++i)
        meter.timerCallback();
    ASSERT_LT (meter.getDisplayLevel(), 0.25f);
    levels.inputPeak = 0.5f; // a rise shows on the very next tick
    meter.timerCallback();
    EXPECT_NEAR (meter.getDisplayLevel(), 0.899657f, 1.0e-5);

    // The output meter reads the other field.
    MeterComponent out (levels, MeterComponent::outputMode, "OUT");
    out.timerCallback();
    EXPECT_EQ (out.getDisplayLevel(), 0.0f);
}

TEST (Meter, FillColourTurnsToDangerAboveNinetyTwoPercent)
{
    const auto& theme = qor::ui::mutableTheme();
    MeterLevels levels;
    MeterComponent in (levels, MeterComponent::inputMode, "IN");
    MeterComponent out (levels, MeterComponent::outputMode, "OUT");

    levels.inputPeak = levels.outputPeak = 0.5f; // 0.8997
    in.timerCallback();
    out.timerCallback();
    EXPECT_EQ (in.getFillColour(), theme.secondary);
    EXPECT_EQ (out.getFillColour(), theme.accent);

    // 0.6 is -4.44 dB, a target of 0.926, past the 0.92 threshold, so both meters turn to danger
    // whatever their normal colour.
    levels.inputPeak = levels.outputPeak = 0.6f; // 0.926
    in.timerCallback();
    out.timerCallback();
    EXPECT_EQ (in.getFillColour(), theme.danger);
    EXPECT_EQ (out.getFillColour(), theme.danger);
}

TEST (Meter, PaintsTroughAndFillFromTheBottom)
{
    const auto& theme = qor::ui::mutableTheme();
    MeterLevels levels;
    MeterComponent meter (levels, MeterComponent::inputMode, "IN");
    meter.setSize (24, 312);
    levels.inputPeak = 0.1f; // two thirds of the trough
    meter.timerCallback();

    const auto image = vell::test::snapshot (meter);
    // Trough (2, 2, 20, 293): the fill reaches down from y = 295 - 0.667 * 293 = 99.7.
    EXPECT_EQ (image.getPixelAt (12, 280), theme.secondary);
    EXPECT_EQ (image.getPixelAt (12, 110), theme.secondary);
    EXPECT_EQ (image.getPixelAt (12, 90), theme.track);
    EXPECT_EQ (image.getPixelAt (12, 10), theme.track);
    EXPECT_EQ (image.getPixelAt (0, 150).getAlpha(), 0); // nothing painted beside the trough

    bool captionDrawn = false;
    // The rows under the trough, y 297 to 311, hold the caption; any pixel there that is not fully
    // transparent counts as drawn.
    for (int y = 297; y < 312; ++y)
        for (int x = 0; x < 24; ++x)
            captionDrawn |= image.getPixelAt (x, y).getAlpha() > 0;
    EXPECT_TRUE (captionDrawn);

    meter.setSize (24, 14); // all caption, no bar
    const auto tiny = vell::test::snapshot (meter);
    // withAlpha(1.0f) makes each pixel opaque before comparing, so partly covered fill pixels
    // would also count as fill.
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 24; ++x)
            EXPECT_NE (tiny.getPixelAt (x, y).withAlpha (1.0f), theme.secondary);
}
} // namespace
