#include "plugin/PluginProcessor.h"
#include "plugin/FlushDenormals.h"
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

// Any block length works: the engine needs no buffer sized for it.
void VellProcessor::prepareToPlay (double sampleRate, int)
{
    reverb.prepare (sampleRate);
}

void VellProcessor::releaseResources() {}

void VellProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    ScopedFlushDenormals flushDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numInputs = getTotalNumInputChannels();
    const int numOutputs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    for (int channel = numInputs; channel < numOutputs; ++channel)
        buffer.clear (channel, 0, numSamples);

    const auto settings = Params::toEngineSettings (sizeParam->load(), decayParam->load(), dampParam->load(),
                                                    predelayParam->load(), widthParam->load(), mixParam->load(),
                                                    bypassParam->load());
    reverb.setParameters (settings.size, settings.decay, settings.damp, settings.preDelayMs);

    // The usual case: the engine reads the host's channels and writes the
    // final output over them, width and mix included, in one pass that also
    // measures both peaks. Mono feeds its one channel to both of the
    // engine's inputs.
    const qor::OutputStage outputStage { settings.width, settings.mix };
    auto runEngine = [&]
    {
        return reverb.processInPlace (buffer.getWritePointer (0), numOutputs >= 2 ? buffer.getWritePointer (1) : nullptr,
                                      numSamples, outputStage);
    };

    if (! settings.bypass && numSamples > 0 && numOutputs > 0 && buffer.getNumChannels() == numOutputs)
    {
        const auto peaks = runEngine();
        meterLevels.inputPeak.store (peaks.input, std::memory_order_relaxed);
        meterLevels.outputPeak.store (peaks.output, std::memory_order_relaxed);
        return;
    }

    // Bypassed the engine does not advance: its tail stays frozen. Empty
    // blocks, and buffers with channels beyond our buses, are measured whole.
    const float inputPeak = buffer.getMagnitude (0, numSamples);
    meterLevels.inputPeak.store (inputPeak, std::memory_order_relaxed);

    if (! settings.bypass && numSamples > 0 && numOutputs > 0)
        runEngine();

    meterLevels.outputPeak.store (settings.bypass ? inputPeak : buffer.getMagnitude (0, numSamples), std::memory_order_relaxed);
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
