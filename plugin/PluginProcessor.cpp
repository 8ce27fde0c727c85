#include "plugin/PluginProcessor.h"
#include "plugin/PluginEditor.h"
#include "plugin/Presets.h"
#include "plugin/SavedState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
        // JUCE reads every child's id as text, and a NaN or infinite number
        // turned into text overflows an int inside JUCE. No such id names a
        // parameter; it is kept as the words for it.
        if (const auto id = child.getProperty (idProperty); id.isDouble() && ! std::isfinite ((double) id))
            child.setProperty (idProperty, std::isnan ((double) id) ? "nan" : ((double) id > 0 ? "inf" : "-inf"), nullptr);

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

    reverb.setParameters (sizeParam->load() / 100.0f, decayParam->load(),
                          dampParam->load() / 100.0f, predelayParam->load());

    // While bypassed the engine does not advance: its tail stays frozen.
    const bool bypassed = bypassParam->load() > 0.5f;

    if (bypassed || numSamples == 0 || numOutputs == 0 || buffer.getNumChannels() > 2)
    {
        const float inputPeak = buffer.getMagnitude (0, numSamples);
        meterLevels.inputPeak.store (inputPeak, std::memory_order_relaxed);

        if (! bypassed && numSamples > 0 && numOutputs > 0)
            renderWet (buffer, numOutputs);

        meterLevels.outputPeak.store (bypassed ? inputPeak : buffer.getMagnitude (0, numSamples), std::memory_order_relaxed);
        return;
    }

    // The usual case measures both peaks on the way, in the passes that copy
    // the input and write the output.
    const auto peaks = renderWet (buffer, numOutputs);
    meterLevels.inputPeak.store (peaks.input, std::memory_order_relaxed);
    meterLevels.outputPeak.store (peaks.output, std::memory_order_relaxed);
}

namespace
{
// Peak magnitudes kept as the bits of |x|: for every non-NaN float these
// order like the values, and the integer max vectorises where a float max
// (for its NaN rules) does not. The peak is the one getMagnitude finds.
inline int32_t magnitudeBits (float x)
{
    int32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits & 0x7fffffff;
}

inline float fromMagnitudeBits (int32_t bits)
{
    float x;
    std::memcpy (&x, &bits, sizeof x);
    return x;
}

int32_t copyMeasuring (float* dst, const float* src, int n)
{
    int32_t peak = 0;
    for (int i = 0; i < n; ++i)
    {
        dst[i] = src[i];
        peak = std::max (peak, magnitudeBits (src[i]));
    }
    return peak;
}

// The width and mix stage: channel 0 takes mid + side, channel 1 mid - side.
int32_t mixStereo (float* out0, float* out1, const float* wetLeft, const float* wetRight,
                   float width, float mix, float dryGain, int n)
{
    int32_t peak = 0;
    for (int i = 0; i < n; ++i)
    {
        const float mid = (wetLeft[i] + wetRight[i]) * 0.5f;
        const float side = ((wetLeft[i] - wetRight[i]) * 0.5f) * width;
        out0[i] = out0[i] * dryGain + (mid + side) * mix;
        out1[i] = out1[i] * dryGain + (mid - side) * mix;
        peak = std::max (peak, std::max (magnitudeBits (out0[i]), magnitudeBits (out1[i])));
    }
    return peak;
}

int32_t mixMono (float* out, const float* wetLeft, const float* wetRight, float width, float mix, float dryGain, int n)
{
    int32_t peak = 0;
    for (int i = 0; i < n; ++i)
    {
        const float mid = (wetLeft[i] + wetRight[i]) * 0.5f;
        const float side = ((wetLeft[i] - wetRight[i]) * 0.5f) * width;
        out[i] = out[i] * dryGain + (mid + side) * mix;
        peak = std::max (peak, magnitudeBits (out[i]));
    }
    return peak;
}
} // namespace

// Runs the engine and the width/mix stage in stretches of wetBuffer's size.
// The engine works sample by sample and the settings hold for the whole
// block, so a block longer than the prepared maximum gives the same output as
// in one piece, without allocating on the audio thread.
VellProcessor::Peaks VellProcessor::renderWet (juce::AudioBuffer<float>& buffer, int numOutputs)
{
    const int numSamples = buffer.getNumSamples();

    if (wetBuffer.getNumSamples() == 0) // the host never prepared us
        wetBuffer.setSize (2, numSamples, false, false, true);

    const float mix = mixParam->load() / 100.0f;
    const float width = widthParam->load() / 100.0f;
    const float dryGain = 1.0f - mix;
    const bool stereo = numOutputs >= 2;
    auto* wetLeft = wetBuffer.getWritePointer (0);
    auto* wetRight = wetBuffer.getWritePointer (1);
    int32_t inputPeak = 0, outputPeak = 0;

    for (int start = 0; start < numSamples; start += wetBuffer.getNumSamples())
    {
        const int length = juce::jmin (wetBuffer.getNumSamples(), numSamples - start);
        auto* out0 = buffer.getWritePointer (0, start);
        auto* out1 = stereo ? buffer.getWritePointer (1, start) : out0;

        // Mono feeds its one channel to both sides of the engine.
        inputPeak = std::max (inputPeak, copyMeasuring (wetLeft, out0, length));
        if (stereo)
            inputPeak = std::max (inputPeak, copyMeasuring (wetRight, out1, length));
        else
            std::copy (wetLeft, wetLeft + length, wetRight);

        reverb.process (wetLeft, wetRight, length);

        outputPeak = std::max (outputPeak, stereo ? mixStereo (out0, out1, wetLeft, wetRight, width, mix, dryGain, length)
                                                  : mixMono (out0, wetLeft, wetRight, width, mix, dryGain, length));

        for (int channel = 2; channel < numOutputs; ++channel) // no layout we accept has these
        {
            auto* out = buffer.getWritePointer (channel, start);
            for (int i = 0; i < length; ++i)
            {
                const float mid = (wetLeft[i] + wetRight[i]) * 0.5f;
                const float side = ((wetLeft[i] - wetRight[i]) * 0.5f) * width;
                out[i] = out[i] * dryGain + (mid - side) * mix;
            }
        }
    }

    return { fromMagnitudeBits (inputPeak), fromMagnitudeBits (outputPeak) };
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
    // A project file can come from anyone: a block that is not a complete,
    // sanely nested tree changes nothing.
    if (sizeInBytes <= 0 || ! SavedState::isWellFormed (data, (size_t) sizeInBytes))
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
