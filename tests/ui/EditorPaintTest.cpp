#include "ui/EditorTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vell::test;

namespace
{
// How far two colours are apart, by their largest channel difference.
int distance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()));
}

// Whether some pixel of the area is (nearly) the colour: text is
// anti-aliased, but its glyph stems reach the full colour.
bool areaHasColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 12)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (distance (image.getPixelAt (x, y), colour) <= tolerance)
                return true;
    return false;
}

class EditorPaint : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = makeProcessor();
        editor.reset (dynamic_cast<VellEditor*> (processor->createEditor()));
    }

    // Runs loud audio through the processor and lets the meters see it.
    void playAudio (float gain)
    {
        auto audio = noise (2, 2048);
        audio.applyGain (gain);
        processInBlocks (*processor, audio, 512);
        tickMeters (*editor);
    }

    const qor::ui::Theme& theme = qor::ui::mutableTheme();
    std::unique_ptr<VellProcessor> processor;
    std::unique_ptr<VellEditor> editor;
};

TEST_F (EditorPaint, BackgroundAndTealGlow)
{
    const auto image = snapshot (*editor);
    ASSERT_EQ (image.getWidth(), 760);
    ASSERT_EQ (image.getHeight(), 430);

    // Far from the glow's centre (380, 150): the plain background.
    for (auto p : { juce::Point<int> { 5, 425 }, { 755, 5 }, { 10, 200 }, { 600, 150 } })
        EXPECT_EQ (image.getPixelAt (p.x, p.y), theme.background) << p.toString();

    // Uncovered background within 210 px: tinted towards teal, more so nearer the centre.
    const auto background = theme.background;
    int previousTint = 1000;
    for (int x : { 440, 470, 520, 560 })
    {
        const auto c = image.getPixelAt (x, 150);
        const int tint = (c.getGreen() - background.getGreen()) + (c.getBlue() - background.getBlue());
        EXPECT_GT (c.getGreen(), c.getRed()) << x;
        EXPECT_GT (tint, 0) << x;
        EXPECT_LE (tint, previousTint) << x;
        previousTint = tint;
    }
    const auto nearest = image.getPixelAt (440, 150);
    EXPECT_GT (nearest.getGreen() - background.getGreen(), 10);
}

TEST_F (EditorPaint, BrandTitleAndTaglineInTheirColours)
{
    const auto image = snapshot (*editor);
    EXPECT_TRUE (areaHasColour (image, { 20, 16, 60, 14 }, theme.accent));
    EXPECT_TRUE (areaHasColour (image, { 20, 28, 360, 30 }, theme.text));
    EXPECT_TRUE (areaHasColour (image, { 20, 58, 360, 16 }, theme.textFaint, 6));
    // Nothing of the title's colour outside the brand block's left area.
    EXPECT_FALSE (areaHasColour (image, { 20, 76, 200, 190 }, theme.text));
}

TEST_F (EditorPaint, KnobArcsInAccentAndTrack)
{
    const auto image = snapshot (*editor);
    // The decay knob: drawing area (254, 102, 168, 146), radius 73, centre
    // (338, 175), arcs centred on radius 73 - 0.08 * 73.
    const float cx = 338.0f, cy = 175.0f, arcRadius = 73.0f - 0.08f * 73.0f;
    const auto& slider = child<qor::ui::LabeledKnob> (*editor, decay).getSlider();
    const auto rotary = slider.getRotaryParameters();
    const float span = rotary.endAngleRadians - rotary.startAngleRadians;

    auto pixelAt = [&] (float angle) {
        return image.getPixelAt ((int) std::lround (cx + arcRadius * std::sin (angle)),
                                 (int) std::lround (cy - arcRadius * std::cos (angle)));
    };
    EXPECT_LE (distance (pixelAt (rotary.startAngleRadians + 0.2f * span), theme.accent), 2);
    EXPECT_LE (distance (pixelAt (rotary.startAngleRadians + 0.4f * span), theme.accent), 2);
    EXPECT_LE (distance (pixelAt (rotary.endAngleRadians - 0.15f * span), theme.track), 2);
    // The knob body, brightened surface.
    EXPECT_LE (distance (image.getPixelAt ((int) cx - 20, (int) cy + 20), theme.surface.brighter (0.1f)), 2);
}

TEST_F (EditorPaint, MeterFillsAfterAudio)
{
    // Meters: trough bottoms at y = 92 + 293 = 385.
    playAudio (0.2f);
    auto image = snapshot (*editor);
    EXPECT_LE (distance (image.getPixelAt (688, 380), theme.secondary), 2);
    EXPECT_LE (distance (image.getPixelAt (720, 380), theme.accent), 2);
    EXPECT_LE (distance (image.getPixelAt (688, 100), theme.track), 2);

    playAudio (4.0f); // well above 0.92 of the scale
    image = snapshot (*editor);
    EXPECT_LE (distance (image.getPixelAt (688, 380), theme.danger), 2);
    EXPECT_LE (distance (image.getPixelAt (720, 380), theme.danger), 2);
}
} // namespace
