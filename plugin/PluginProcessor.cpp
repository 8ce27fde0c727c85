#include "plugin/PluginProcessor.h"
#include "plugin/FlushDenormals.h"
#include "plugin/PluginEditor.h"
#include "plugin/Presets.h"
#include "plugin/SavedState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
thread_local VellProcessor* newestProcessor = nullptr;
}

VellProcessor* VellProcessor::newestOnThisThread() { return newestProcessor; }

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
    newestProcessor = this;
}

VellProcessor::~VellProcessor()
{
    if (newestProcessor == this)
        newestProcessor = nullptr;
}

const juce::String VellProcessor::getName() const { return "QOR VELL"; }

// Any block length works: the engine needs no buffer sized for it.
void VellProcessor::prepareToPlay (double sampleRate, int)
{
    reverb.prepare (sampleRate); // back to the engine's first settings: the block's values are applied again
    blockValuesValid = false;
}

void VellProcessor::releaseResources() {}

// Hosts reset a plug-in when they stop it or before an export; the audio
// thread may be running, so the next block clears the tail.
void VellProcessor::reset() { tailResetDue.store (true, std::memory_order_release); }

Params::PlainValues VellProcessor::parameterValues() const
{
    Params::PlainValues plain;
    plain.sizePercent = sizeParam->load();
    plain.decaySeconds = decayParam->load();
    plain.dampPercent = dampParam->load();
    plain.predelayMs = predelayParam->load();
    plain.widthPercent = widthParam->load();
    plain.mixPercent = mixParam->load();
    plain.bypass = bypassParam->load();
    return plain;
}

// Clears the tail when a reset is due and hands the values to the engine;
// returns the block's settings.
Params::EngineSettings VellProcessor::startBlock (const Params::PlainValues& values)
{
    if (tailResetDue.load (std::memory_order_relaxed) && tailResetDue.exchange (false, std::memory_order_acquire))
        reverb.reset();

    // Most blocks bring the values of the one before: nothing to work out again.
    if (blockValuesValid && Params::sameBits (values, blockValues))
        return blockSettings;
    blockValues = values;
    blockValuesValid = true;
    blockSettings = Params::toEngineSettings (values);
    reverb.setParameters (blockSettings.size, blockSettings.decay, blockSettings.damp, blockSettings.preDelayMs);
    return blockSettings;
}

// The usual case: the engine reads the dry input and writes the final
// output into the output channels, width and mix included, in one pass
// that also measures both peaks. Mono feeds its one channel to both of the
// engine's inputs. A mono track on stereo buses renders its first channel
// as mono, and both outputs carry it.
qor::Reverb::Peaks VellProcessor::runEngine (const float* const* dry, float* const* outputs, int numOutputs, int numSamples,
                                             const Params::EngineSettings& settings)
{
    const qor::OutputStage outputStage { settings.width, settings.mix };
    const bool monoTrack = monoOnStereoBuses.load (std::memory_order_relaxed);
    const bool stereo = numOutputs >= 2 && ! monoTrack;
    const auto peaks = reverb.processInto (dry[0], stereo ? dry[1] : nullptr, outputs[0], stereo ? outputs[1] : nullptr, numSamples,
                                           outputStage);
    if (monoTrack && numOutputs >= 2)
        std::copy_n (outputs[0], numSamples, outputs[1]);
    return peaks;
}

// Whether the engine makes the whole block: not bypassed, some samples,
// and no channels beyond the buses.
static bool engineMakesTheBlock (const Params::EngineSettings& settings, int numChannels, int numOutputs, int numSamples)
{
    return ! settings.bypass && numSamples > 0 && numOutputs > 0 && numChannels == numOutputs;
}

// An idle track: the engine asleep, the last block's values, digital
// silence in. The block is then integer work only (a check of the input,
// zeros where an output is not its input), so it runs before the control
// register is set for denormals: writing that register costs a fifth of
// such a block. False, with nothing done, for any other block.
bool VellProcessor::idleBlock (const float* const* dry, float* const* outputs, int numChannels, int numSamples,
                               const Params::PlainValues& values)
{
    if (! reverb.isAsleep() || ! blockValuesValid || ! Params::sameBits (values, blockValues)
        || tailResetDue.load (std::memory_order_relaxed))
        return false;
    const int numOutputs = juce::jmin (getTotalNumOutputChannels(), numChannels);
    if (! engineMakesTheBlock (blockSettings, numChannels, numOutputs, numSamples) || getTotalNumInputChannels() < numOutputs)
        return false;

    // As runEngine hands the block to the engine.
    const bool monoTrack = monoOnStereoBuses.load (std::memory_order_relaxed);
    const bool stereo = numOutputs >= 2 && ! monoTrack;
    if (! reverb.sleepThroughSilence (dry[0], stereo ? dry[1] : dry[0], outputs[0], stereo ? outputs[1] : nullptr, numSamples))
        return false;
    if (monoTrack && numOutputs >= 2)
        std::copy_n (outputs[0], numSamples, outputs[1]);
    meterLevels.inputPeak.store (0.0f, std::memory_order_relaxed);
    meterLevels.outputPeak.store (0.0f, std::memory_order_relaxed);
    return true;
}

void VellProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    audioStarted.store (true, std::memory_order_relaxed);
    // The parameters are read here only when the engine sleeps: an active
    // block reads them once, in startBlock.
    if (reverb.isAsleep() && getTotalNumInputChannels() >= buffer.getNumChannels())
        if (auto* const* channels = buffer.getArrayOfWritePointers();
            idleBlock (channels, channels, buffer.getNumChannels(), buffer.getNumSamples(), parameterValues()))
            return;

    ScopedFlushDenormals flushDenormals;
    const auto settings = startBlock (parameterValues());

    const int numSamples = buffer.getNumSamples();
    const int numInputs = getTotalNumInputChannels();
    const int numOutputs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    for (int channel = numInputs; channel < numOutputs; ++channel)
        buffer.clear (channel, 0, numSamples);

    const auto runInPlace = [&]
    {
        auto* const* channels = buffer.getArrayOfWritePointers();
        return runEngine (channels, channels, numOutputs, numSamples, settings);
    };

    if (engineMakesTheBlock (settings, buffer.getNumChannels(), numOutputs, numSamples))
    {
        const auto peaks = runInPlace();
        meterLevels.inputPeak.store (peaks.input, std::memory_order_relaxed);
        meterLevels.outputPeak.store (peaks.output, std::memory_order_relaxed);
        return;
    }

    // Bypassed the engine does not advance: its tail stays frozen. Empty
    // blocks, and buffers with channels beyond our buses, are measured whole.
    const float inputPeak = buffer.getMagnitude (0, numSamples);
    meterLevels.inputPeak.store (inputPeak, std::memory_order_relaxed);

    if (! settings.bypass && numSamples > 0 && numOutputs > 0)
        runInPlace();

    meterLevels.outputPeak.store (settings.bypass ? inputPeak : buffer.getMagnitude (0, numSamples), std::memory_order_relaxed);
}

// The input as it is, whichever output is whose input: each frame's samples
// are all read before any is written. Returns the block's peak.
static float passThrough (const float* const* inputs, float* const* outputs, int numChannels, int numSamples)
{
    float peak = 0.0f;
    if (numChannels == 2)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float left = inputs[0][i], right = inputs[1][i];
            outputs[0][i] = left;
            outputs[1][i] = right;
            peak = std::max (peak, std::max (std::abs (left), std::abs (right)));
        }
        return peak;
    }
    for (int channel = 0; channel < numChannels; ++channel)
    {
        if (outputs[channel] != inputs[channel])
            std::memmove (outputs[channel], inputs[channel], sizeof (float) * (size_t) numSamples);
        peak = std::max (peak, juce::FloatVectorOperations::findMaximum (outputs[channel], numSamples));
        peak = std::max (peak, -juce::FloatVectorOperations::findMinimum (outputs[channel], numSamples));
    }
    return peak;
}

void VellProcessor::processBlockFrom (const float* const* inputs, float* const* outputs, int numChannels, int numSamples,
                                      const Params::PlainValues& values)
{
    if (reverb.isAsleep() && idleBlock (inputs, outputs, numChannels, numSamples, values))
        return;

    ScopedFlushDenormals flushDenormals;
    const auto settings = startBlock (values);
    const int numOutputs = juce::jmin (getTotalNumOutputChannels(), numChannels);

    if (engineMakesTheBlock (settings, numChannels, numOutputs, numSamples) && getTotalNumInputChannels() >= numOutputs)
    {
        const auto peaks = runEngine (inputs, outputs, numOutputs, numSamples, settings);
        meterLevels.inputPeak.store (peaks.input, std::memory_order_relaxed);
        meterLevels.outputPeak.store (peaks.output, std::memory_order_relaxed);
        return;
    }

    // Bypassed the engine does not advance: its tail stays frozen.
    const float peak = passThrough (inputs, outputs, numChannels, std::max (0, numSamples));
    meterLevels.inputPeak.store (peak, std::memory_order_relaxed);
    meterLevels.outputPeak.store (peak, std::memory_order_relaxed);
}

double VellProcessor::getTailLengthSeconds() const { return 6.0; }
bool VellProcessor::acceptsMidi() const { return false; }
bool VellProcessor::producesMidi() const { return false; }
bool VellProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* VellProcessor::createEditor() { return new VellEditor (*this); }

bool VellProcessor::hasEditor() const { return true; }

int VellProcessor::getNumPrograms() { return (int) Presets::getFactoryPresets().size(); }

int VellProcessor::getCurrentProgram()
{
    const std::lock_guard lock (programLock);
    return chosenValuesStand() ? chosenProgram.load() : noProgram();
}

bool VellProcessor::chosenValuesStand()
{
    if (! valuesWhenChosen)
        return false;
    auto now = parameterValues();
    now.bypass = valuesWhenChosen->bypass; // no preset sets it
    return Params::sameBits (now, *valuesWhenChosen);
}

void VellProcessor::setCurrentProgram (int index)
{
    if (! juce::isPositiveAndBelow (index, getNumPrograms()))
        return;
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
    {
        pendingProgram.index = -1;
        applyProgram (index, false);
        return;
    }
    pendingProgram.index = index;
    pendingProgram.startTimer (audioStarted.load (std::memory_order_relaxed) ? 1 : 20);
}

// On the message thread: a pending choice is applied once audio runs,
// unless a state took its place meanwhile (under the lock, so a state never
// lands between taking the choice and applying it).
void VellProcessor::PendingProgram::timerCallback()
{
    if (index.load() < 0)
        stopTimer();
    else if (processor.audioStarted.load (std::memory_order_relaxed))
    {
        stopTimer();
        processor.applyPendingProgram();
    }
}

void VellProcessor::applyPendingProgram()
{
    const std::lock_guard lock (programLock);
    if (const int index = pendingProgram.index.exchange (-1); index >= 0)
        applyProgram (index, false);
}

void VellProcessor::chooseProgram (int index)
{
    if (! juce::isPositiveAndBelow (index, getNumPrograms()))
        return;
    pendingProgram.index = -1;
    applyProgram (index, true);
}

void VellProcessor::applyProgram (int index, bool evenOverARestoredState)
{
    const std::lock_guard lock (programLock);
    if (! evenOverARestoredState && chosenByState && index == chosenProgram && chosenValuesStand())
        return;
    chosenProgram = index;
    chosenByState = false;
    for (const auto& [id, value] : Presets::getFactoryPresets()[(size_t) index].values)
        if (auto* parameter = apvts.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    valuesWhenChosen = parameterValues();
}

void VellProcessor::adoptProgram (int index)
{
    if (! juce::isPositiveAndBelow (index, getNumPrograms()))
        return;
    const std::lock_guard lock (programLock);
    chosenProgram = index;
    chosenByState = false;
    valuesWhenChosen = parameterValues();
}

const juce::String VellProcessor::getProgramName (int index)
{
    const auto& presets = Presets::getFactoryPresets();
    return juce::isPositiveAndBelow (index, (int) presets.size()) ? presets[(size_t) index].name : juce::String();
}

void VellProcessor::changeProgramName (int, const juce::String&) {}

void VellProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();

    if (! state.isValid())
        return;

    state.setProperty (SavedState::programProperty, getChosenProgram(), nullptr);
    juce::MemoryOutputStream stream (destData, false);
    state.writeToStream (stream);
}

// A state's values are the program's as it stands: the program it names
// (or, for a state without one, the program chosen before) is reported as
// current until a value moves. So a host that sets its program parameter
// to that program after the state, as it was when saved, changes nothing;
// a choice still waiting (see setCurrentProgram) is dropped.
void VellProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0 || ! SavedState::isWellFormed (data, (size_t) sizeInBytes))
        return;
    const std::lock_guard lock (programLock);
    pendingProgram.index = -1;
    if (const auto program = SavedState::restore (apvts, data, (size_t) sizeInBytes))
        if (juce::isPositiveAndBelow (*program, getNumPrograms()))
            chosenProgram = *program;
    valuesWhenChosen = parameterValues();
    chosenByState = true;
}

// Mono and stereo, in as out; and stereo in, mono out, for a mono track in
// a host that keeps the plug-in's two inputs (see applyBusLayouts).
bool VellProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return input == output || (input == juce::AudioChannelSet::stereo() && output == juce::AudioChannelSet::mono());
}

// Ardour with strict I/O (its default) asks a mono track's plug-in for
// stereo in, mono out, and then passes two channels in and two out whatever
// the answer. JUCE's VST3 wrapper hands the processor only buffers that
// match its buses, and silences the rest: a refusal leaves the track silent
// (the wrapper falls back to mono in and out), and so would buses of stereo
// in, mono out. So that request keeps both buses stereo and marks the mono
// track: the first channel, which carries the track, is rendered as mono,
// as it is on a mono track everywhere else.
bool VellProcessor::applyBusLayouts (const BusesLayout& layouts)
{
    const bool monoTrack = layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::mono();
    auto applied = layouts;
    if (monoTrack)
        applied.getChannelSet (false, 0) = juce::AudioChannelSet::stereo();

    if (! AudioProcessor::applyBusLayouts (applied))
        return false;
    monoOnStereoBuses.store (monoTrack);
    return true;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VellProcessor(); }
