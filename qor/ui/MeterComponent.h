#pragma once

#include "core/MeterLevels.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qor::ui
{
// A vertical bar on a 60 dB scale that jumps up at once and falls back
// smoothly, polling one of the processor's published peaks.
class MeterComponent : public juce::Component, public juce::Timer
{
public:
    static constexpr int inputMode = 0, outputMode = 1;

    MeterComponent (const MeterLevels& levels, int mode, const juce::String& label);
    ~MeterComponent() override;

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    float getDisplayLevel() const noexcept { return displayLevel; }

    // Where a linear peak sits on the display scale, 0 to 1.
    static float targetFor (float peak);
    juce::Colour getFillColour() const;

private:
    const MeterLevels* levels;
    int mode;
    juce::String labelText;
    float displayLevel = 0.0f;
};
} // namespace qor::ui
