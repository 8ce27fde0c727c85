/*
 * Polls the processor's input or output peak every 33 ms and maps it onto a 0 to 1 scale spanning
 * -60 to 0 dB. It paints that level as a bar over a rounded trough, with a caption beneath. The
 * shown level rises at once and falls gradually.
 */
#include "qor/ui/MeterComponent.h"
#include "qor/ui/Theme.h"

#include <cmath>

namespace qor::ui
{
MeterComponent::MeterComponent (const MeterLevels& levelsToRead, int modeToShow, const juce::String& label)
    : levels (&levelsToRead), mode (modeToShow), labelText (label)
{
    startTimer (33);
}

MeterComponent::~MeterComponent() { stopTimer(); }

// Example: a peak of 0.1 is -20 dB, giving (-20 + 60) / 60 ≈ 0.667. Peaks under 0.001 (-60 dB)
// give 0, and peaks above 1 give 1.
float MeterComponent::targetFor (float peak)
{
    // Written so that NaN, like silence, shows nothing.
    const float x = peak > 0.0f ? (juce::jmax (20.0f * std::log10 (peak), -60.0f) + 60.0f) / 60.0f : 0.0f;
    return x < 0.0f ? 0.0f : juce::jmin (x, 1.0f);
}

void MeterComponent::timerCallback()
{
    const auto& source = mode == inputMode ? levels->inputPeak : levels->outputPeak;
    const float target = targetFor (source.load (std::memory_order_relaxed));

    // Rising jumps straight to the target; falling closes a fifth of the gap per tick, so from 1.0
    // toward 0 it shows 0.8, then 0.64.
    float next = displayLevel < target ? target : displayLevel + (target - displayLevel) * 0.2f;
    // Settled within a thousandth of the travel (a tenth of a pixel): an
    // idle meter stops redrawing, and an idle editor costs next to nothing.
    if (std::abs (next - target) < 0.001f)
        next = target;
    if (next == displayLevel)
        return;
    displayLevel = next;
    repaint();
}

juce::Colour MeterComponent::getFillColour() const
{
    const auto& theme = mutableTheme();
    // Above 0.92 (about -4.8 dB) the bar takes the danger colour in either mode.
    if (displayLevel > 0.92f)
        return theme.danger;
    return mode == inputMode ? theme.secondary : theme.accent;
}

void MeterComponent::paint (juce::Graphics& g)
{
    const auto& theme = mutableTheme();
    auto bounds = getLocalBounds();
    const auto caption = bounds.removeFromBottom (juce::jmin (15, bounds.getHeight()));

    g.setColour (theme.textFaint);
    g.setFont (monoFont (theme.fontSizeXS, true));
    g.drawText (labelText, caption.toFloat(), juce::Justification::centred, true);

    const auto trough = bounds.reduced (2).toFloat();
    g.setColour (theme.track);
    g.fillRoundedRectangle (trough, 3.0f);

    auto fill = trough;
    fill.setTop (trough.getBottom() - displayLevel * trough.getHeight());
    g.setColour (getFillColour());
    g.fillRoundedRectangle (fill, 3.0f);
}
} // namespace qor::ui
