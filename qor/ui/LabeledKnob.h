#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qor::ui
{
// A rotary knob with its caption above and an editable value box below,
// bound to one parameter of the tree.
class LabeledKnob : public juce::Component
{
public:
    LabeledKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, const juce::String& caption);
    ~LabeledKnob() override = default;

    void lookAndFeelChanged() override;
    void resized() override;

    juce::Slider& getSlider() noexcept { return slider; }
    juce::Label& getLabel() noexcept { return label; }

private:
    void applyCaptionStyle();

    juce::Slider slider;
    juce::Label label;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE (LabeledKnob)
};
} // namespace qor::ui
