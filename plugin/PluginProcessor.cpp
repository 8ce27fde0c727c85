#include "plugin/PluginProcessor.h"
#include "plugin/PluginEditor.h"
#include "plugin/Presets.h"
#include "plugin/SavedState.h"

#include <algorithm>
#include <cstring>

VellProcessor::VellProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", Params::createLayout())
{
    sizeParam = apvts.getRawParameterValue (Params::idOf (Params::size));
    decayParam = apvts.getRawParameterValue (Params::idOf (Params::decay));
    dampParam = apvts.getRawParameterValue (Params::idOf (Params::damp));
    predelayParam = apvts.getRawParameterValue (Params::idOf (Params::predelay));
    widthParam = apvts.getRawParameterValue (Params::idOf (Params::width));
    mixParam = apvts.getRawParameterValue (Params::idOf (Params::mix));
    bypassParam = apvts.getRawParameterValue (Params::idOf (Params::bypass));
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

    const auto settings = Params::toEngineSettings (sizeParam->load(), decayParam->load(), dampParam->load(),
                                                    predelayParam->load(), widthParam->load(), mixParam->load(),
                                                    bypassParam->load());
    reverb.setParameters (settings.size, settings.decay, settings.damp, settings.preDelayMs);

    // The usual case measures both peaks on the way, in the passes that copy
    // the input and write the output.
    if (! settings.bypass && numSamples > 0 && numOutputs > 0 && buffer.getNumChannels() == numOutputs)
    {
        const auto peaks = processReverbInPlace (buffer, numOutputs, settings);
        meterLevels.inputPeak.store (peaks.input, std::memory_order_relaxed);
        meterLevels.outputPeak.store (peaks.output, std::memory_order_relaxed);
        return;
    }

    // Bypassed the engine does not advance: its tail stays frozen. Empty
    // blocks, and buffers with channels beyond our buses, are measured whole.
    const float inputPeak = buffer.getMagnitude (0, numSamples);
    meterLevels.inputPeak.store (inputPeak, std::memory_order_relaxed);

    if (! settings.bypass && numSamples > 0 && numOutputs > 0)
        processReverbInPlace (buffer, numOutputs, settings);

    meterLevels.outputPeak.store (settings.bypass ? inputPeak : buffer.getMagnitude (0, numSamples), std::memory_order_relaxed);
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

// The output stage. The wet pair becomes mid and side, the side scaled by
// width; the first output takes mid + side and the second mid - side, each
// mixed linearly with the dry signal already in it. Written once, for the
// one or two outputs our buses allow; returns the peak of what it wrote.
template <int numOutputs>
int32_t mixWetIntoOutput (float* out0, float* out1, const float* wetLeft, const float* wetRight,
                          float width, float mix, int n)
{
    static_assert (numOutputs == 1 || numOutputs == 2);
    const float dryGain = 1.0f - mix;
    int32_t peak = 0;

    for (int i = 0; i < n; ++i)
    {
        const float mid = (wetLeft[i] + wetRight[i]) * 0.5f;
        const float side = ((wetLeft[i] - wetRight[i]) * 0.5f) * width;
        out0[i] = out0[i] * dryGain + (mid + side) * mix;
        peak = std::max (peak, magnitudeBits (out0[i]));

        if constexpr (numOutputs == 2)
        {
            out1[i] = out1[i] * dryGain + (mid - side) * mix;
            peak = std::max (peak, magnitudeBits (out1[i]));
        }
    }
    return peak;
}
} // namespace

// Works in stretches of wetBuffer's size. The engine works sample by sample
// and the settings hold for the whole block, so a block longer than the
// prepared maximum gives the same output as in one piece, without
// allocating on the audio thread.
VellProcessor::Peaks VellProcessor::processReverbInPlace (juce::AudioBuffer<float>& buffer, int numOutputs,
                                                          const Params::EngineSettings& settings)
{
    const int numSamples = buffer.getNumSamples();

    if (wetBuffer.getNumSamples() == 0) // the host never prepared us
        wetBuffer.setSize (2, numSamples, false, false, true);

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

        outputPeak = std::max (outputPeak, stereo ? mixWetIntoOutput<2> (out0, out1, wetLeft, wetRight, settings.width, settings.mix, length)
                                                  : mixWetIntoOutput<1> (out0, out1, wetLeft, wetRight, settings.width, settings.mix, length));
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
    if (sizeInBytes > 0)
        SavedState::restore (apvts, data, (size_t) sizeInBytes);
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
