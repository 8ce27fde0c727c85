#include "plugin/PluginProcessor.h"
#include "plugin/PluginEditor.h"
#include "plugin/Presets.h"
#include "plugin/SavedState.h"
#include "plugin/Vst3ProgramChange.h"

#include <algorithm>
#include <cmath>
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
    for (const auto& [id, value] : Presets::getFactoryPresets().front().values)
        presetParameters.add (apvts.getParameter (id));
}

VellProcessor::~VellProcessor() = default;

const juce::String VellProcessor::getName() const { return "QOR VELL"; }

// Any block length works: the engine needs no buffer sized for it.
void VellProcessor::prepareToPlay (double sampleRate, int) { core.prepare (sampleRate); }

void VellProcessor::releaseResources() {}

// Hosts reset a plug-in when they stop it or before an export; the audio
// thread may be running, so the next block clears the tail.
void VellProcessor::reset() { core.requestTailReset(); }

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

void VellProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    restoredStateAwaitsAudio.store (false, std::memory_order_relaxed);
    if (reportPresetValues.load (std::memory_order_relaxed) && reportPresetValues.exchange (false))
        Vst3ProgramChange::announce (presetParameters);
    core.processInPlace (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), getTotalNumInputChannels(), getTotalNumOutputChannels(),
                         buffer.getNumSamples(), parameterValues());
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
    const bool stands = chosenValuesStand() && (! chosenByState || restoredProgramStands());
    return stands ? chosenProgram.load() : noProgram();
}

// A restored state's program stands only until audio runs: a host that
// sets it again then is restoring its session; afterwards a user choosing it
// from the host's menu means its values, so the host must pass that on.
bool VellProcessor::restoredProgramStands() { return chosenByState && restoredStateAwaitsAudio.load() && chosenValuesStand(); }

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
    const std::lock_guard lock (programLock);
    if (index == chosenProgram && restoredProgramStands())
        return;
    applyProgram (index);
}

void VellProcessor::chooseProgram (int index)
{
    if (! juce::isPositiveAndBelow (index, getNumPrograms()))
        return;
    const std::lock_guard lock (programLock);
    applyProgram (index);
}

// Under the lock: a state restored from another thread lands before or
// after a choice, never between its values.
void VellProcessor::applyProgram (int index)
{
    const bool report = Vst3ProgramChange::apply (*this, vst3Host, index,
                                                  [this, index]
                                                  {
        for (const auto& [id, value] : Presets::getFactoryPresets()[(size_t) index].values)
            if (auto* parameter = apvts.getParameter (id))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        chosenProgram = index;
        chosenByState = false;
        valuesWhenChosen = parameterValues();
    });
    if (report)
        reportPresetValues = true;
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

void VellProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0 || ! SavedState::isWellFormed (data, (size_t) sizeInBytes))
        return;
    const std::lock_guard lock (programLock);
    if (const auto program = SavedState::restore (apvts, data, (size_t) sizeInBytes))
        if (juce::isPositiveAndBelow (*program, getNumPrograms()))
            chosenProgram = *program;
    valuesWhenChosen = parameterValues();
    chosenByState = true;
    restoredStateAwaitsAudio = true;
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
    core.setMonoOnStereoBuses (monoTrack);
    return true;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VellProcessor(); }
