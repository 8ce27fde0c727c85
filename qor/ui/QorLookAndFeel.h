#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qor::ui
{
// Stock controls take the theme's colours (copied at construction); rotary
// sliders draw as the plug-in's knob, from the theme at paint time.
class QorLookAndFeel : public juce::LookAndFeel_V4
{
public:
    QorLookAndFeel();
    ~QorLookAndFeel() override = default;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider& slider) override;
};
} // namespace qor::ui
