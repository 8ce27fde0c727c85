/*
 * Builds a rotary knob with its caption above, bound to one parameter through a slider attachment.
 * The caption's font and colour come from the shared theme at construction and again on every
 * look-and-feel change, so a restyle reaches it.
 */
#include "qor/ui/LabeledKnob.h"
#include "qor/ui/Theme.h"

namespace qor::ui
{
LabeledKnob::LabeledKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, const juce::String& caption)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 16);
    addAndMakeVisible (slider);

    label.setText (caption, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    applyCaptionStyle();
    addAndMakeVisible (label);

    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterID, slider);
}

void LabeledKnob::applyCaptionStyle()
{
    const auto& theme = mutableTheme();
    label.setFont (monoFont (theme.fontSizeM, true));
    label.setColour (juce::Label::textColourId, theme.textDim);
}

void LabeledKnob::lookAndFeelChanged() { applyCaptionStyle(); }

void LabeledKnob::resized()
{
    auto bounds = getLocalBounds();
    // The caption takes a fixed 16-pixel strip at the top; the slider and its value box get the
    // rest.
    label.setBounds (bounds.removeFromTop (16));
    slider.setBounds (bounds);
}
} // namespace qor::ui
