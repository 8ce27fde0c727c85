#pragma once

#include "plugin/PluginProcessor.h"
#include "qor/ui/LabeledKnob.h"
#include "qor/ui/MeterComponent.h"
#include "qor/ui/QorLookAndFeel.h"
#include "qor/ui/ReselectableComboBox.h"

// The plug-in window: a large decay knob over five smaller ones, the preset
// box, the bypass button and the input and output meters, at 760 x 430.
class VellEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit VellEditor (VellProcessor& processor);
    ~VellEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void setScaleFactor (float newScale) override;

private:
    // The preset box follows the current program, whoever changes it.
    void timerCallback() override;

    VellProcessor& processorRef;
    qor::ui::QorLookAndFeel lookAndFeel;

    std::unique_ptr<qor::ui::LabeledKnob> decayKnob, sizeKnob, dampKnob, predelayKnob, widthKnob, mixKnob;

    qor::ui::ReselectableComboBox presetBox;
    juce::TextButton bypassButton { "BYPASS" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;

    qor::ui::MeterComponent inMeter, outMeter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VellEditor)
};
