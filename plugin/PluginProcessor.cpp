#include "plugin/PluginProcessor.h"
#include "plugin/PluginEditor.h"
#include "plugin/Presets.h"

#include <cmath>

namespace Params
{
namespace
{
juce::String percentText (float value, int)
{
    return juce::String ((int) value) + "%";
}

juce::String secondsText (float value, int)
{
    return juce::String (value, 2) + " s";
}

std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name,
                                                      float min, float max, float step, float skew, float def,
                                                      juce::AudioParameterFloatAttributes attributes)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                        juce::NormalisableRange<float> (min, max, step, skew),
                                                        def, attributes);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    using Attributes = juce::AudioParameterFloatAttributes;
    const auto percent = Attributes().withStringFromValueFunction (percentText);

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (makeFloat ("size", "Size", 0.0f, 100.0f, 0.1f, 1.0f, 55.0f, percent));
    layout.add (makeFloat ("decay", "Decay", 0.2f, 10.0f, 0.01f, 0.4f, 2.5f,
                           Attributes().withStringFromValueFunction (secondsText)));
    layout.add (makeFloat ("damp", "Damp", 0.0f, 100.0f, 0.1f, 1.0f, 40.0f, percent));
    layout.add (makeFloat ("predelay", "Pre-Delay", 0.0f, 150.0f, 1.0f, 1.0f, 20.0f, Attributes().withLabel ("ms")));
    layout.add (makeFloat ("width", "Width", 0.0f, 200.0f, 1.0f, 1.0f, 100.0f, percent));
    layout.add (makeFloat ("mix", "Mix", 0.0f, 100.0f, 0.1f, 1.0f, 30.0f, percent));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false));
    return layout;
}
} // namespace Params

namespace
{
const juce::Identifier idProperty ("id"), valueProperty ("value");

// A saved state is outside input. JUCE clamps values to each range but lets
// NaN through, and a huge double becomes an infinite float on the way; so
// every stored value is brought into its parameter's range first, NaN
// becoming the default.
void sanitiseStoredValues (juce::ValueTree& root, juce::AudioProcessorValueTreeState& apvts)
{
    for (auto child : root)
    {
        auto* parameter = apvts.getParameter (child.getProperty (idProperty).toString());

        if (parameter == nullptr || ! child.hasProperty (valueProperty))
            continue;

        const auto& range = parameter->getNormalisableRange();
        const auto stored = (double) child.getProperty (valueProperty);
        const auto value = std::isnan (stored) ? (double) range.convertFrom0to1 (parameter->getDefaultValue())
                                               : juce::jlimit ((double) range.start, (double) range.end, stored);
        child.setProperty (valueProperty, value, nullptr);
    }
}

// JUCE 7 gives a parameter that the restored tree does not mention its
// default value; a partial state must leave it as it is. Such parameters
// get a child holding their current value.
void keepUnmentionedParameters (juce::ValueTree& root, juce::AudioProcessor& processor,
                                juce::AudioProcessorValueTreeState& apvts)
{
    for (auto* p : processor.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID();

        if (root.getChildWithProperty (idProperty, id).isValid())
            continue;

        juce::ValueTree child ("PARAM");
        child.setProperty (idProperty, id, nullptr);
        child.setProperty (valueProperty, (double) apvts.getRawParameterValue (id)->load(), nullptr);
        root.appendChild (child, nullptr);
    }
}
} // namespace

VellProcessor::VellProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", Params::createLayout())
{
    sizeParam = apvts.getRawParameterValue ("size");
    decayParam = apvts.getRawParameterValue ("decay");
    dampParam = apvts.getRawParameterValue ("damp");
    predelayParam = apvts.getRawParameterValue ("predelay");
    widthParam = apvts.getRawParameterValue ("width");
    mixParam = apvts.getRawParameterValue ("mix");
    bypassParam = apvts.getRawParameterValue ("bypass");
}

const juce::String VellProcessor::getName() const { return "QOR VELL"; }

void VellProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    reverb.prepare (sampleRate);
    wetBuffer.setSize (2, maximumExpectedSamplesPerBlock);
}

void VellProcessor::releaseResources() {}

void VellProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numInputs = getTotalNumInputChannels();
    const int numOutputs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    for (int channel = numInputs; channel < numOutputs; ++channel)
        buffer.clear (channel, 0, numSamples);

    meterLevels.inputPeak.store (buffer.getMagnitude (0, numSamples), std::memory_order_relaxed);

    reverb.setParameters (sizeParam->load() / 100.0f, decayParam->load(),
                          dampParam->load() / 100.0f, predelayParam->load());

    // While bypassed the engine does not advance: its tail stays frozen.
    if (bypassParam->load() <= 0.5f && numSamples > 0 && numOutputs > 0)
        renderWet (buffer, numOutputs);

    meterLevels.outputPeak.store (buffer.getMagnitude (0, numSamples), std::memory_order_relaxed);
}

// Runs the engine and the width/mix stage in stretches of wetBuffer's size.
// The engine works sample by sample and the settings hold for the whole
// block, so a block longer than the prepared maximum gives the same output as
// in one piece, without allocating on the audio thread.
void VellProcessor::renderWet (juce::AudioBuffer<float>& buffer, int numOutputs)
{
    const int numSamples = buffer.getNumSamples();

    if (wetBuffer.getNumSamples() == 0) // the host never prepared us
        wetBuffer.setSize (2, numSamples, false, false, true);

    const float mix = mixParam->load() / 100.0f;
    const float width = widthParam->load() / 100.0f;
    const float dryGain = 1.0f - mix;
    const int rightSource = numOutputs >= 2 ? 1 : 0;

    for (int start = 0; start < numSamples; start += wetBuffer.getNumSamples())
    {
        const int length = juce::jmin (wetBuffer.getNumSamples(), numSamples - start);

        wetBuffer.copyFrom (0, 0, buffer, 0, start, length);
        wetBuffer.copyFrom (1, 0, buffer, rightSource, start, length);

        auto* wetLeft = wetBuffer.getWritePointer (0);
        auto* wetRight = wetBuffer.getWritePointer (1);
        reverb.process (wetLeft, wetRight, length);

        auto* out = buffer.getWritePointer (0, start);
        for (int i = 0; i < length; ++i)
        {
            const float mid = (wetLeft[i] + wetRight[i]) * 0.5f;
            const float side = ((wetLeft[i] - wetRight[i]) * 0.5f) * width;
            out[i] = out[i] * dryGain + (mid + side) * mix;
        }

        for (int channel = 1; channel < numOutputs; ++channel)
        {
            out = buffer.getWritePointer (channel, start);
            for (int i = 0; i < length; ++i)
            {
                const float mid = (wetLeft[i] + wetRight[i]) * 0.5f;
                const float side = ((wetLeft[i] - wetRight[i]) * 0.5f) * width;
                out[i] = out[i] * dryGain + (mid - side) * mix;
            }
        }
    }
}

double VellProcessor::getTailLengthSeconds() const { return 6.0; }
bool VellProcessor::acceptsMidi() const { return false; }
bool VellProcessor::producesMidi() const { return false; }
bool VellProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* VellProcessor::createEditor()
{
    return new VellEditor (*this);
}

bool VellProcessor::hasEditor() const { return true; }

int VellProcessor::getNumPrograms() { return (int) Presets::getFactoryPresets().size(); }
int VellProcessor::getCurrentProgram() { return currentProgram; }

void VellProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    currentProgram = index;

    for (const auto& [id, value] : Presets::getFactoryPresets()[(size_t) index].values)
        if (auto* parameter = apvts.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

const juce::String VellProcessor::getProgramName (int index)
{
    const auto& presets = Presets::getFactoryPresets();
    return juce::isPositiveAndBelow (index, (int) presets.size()) ? presets[(size_t) index].name : juce::String();
}

void VellProcessor::changeProgramName (int, const juce::String&) {}

void VellProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();

    if (! state.isValid())
        return;

    juce::MemoryOutputStream stream (destData, false);
    state.writeToStream (stream);
}

void VellProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    juce::MemoryInputStream stream (data, (size_t) sizeInBytes, false);
    auto state = juce::ValueTree::readFromStream (stream);

    if (! state.isValid())
        return;

    sanitiseStoredValues (state, apvts);
    keepUnmentionedParameters (state, *this, apvts);
    apvts.replaceState (state);
}

bool VellProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VellProcessor();
}
