#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/Parameters.h"
#include "qor/MeterLevels.h"
#include "qor/dsp/Reverb.h"

#include <atomic>

class VellProcessor : public juce::AudioProcessor
{
public:
    VellProcessor();
    ~VellProcessor() override;

    // The processor most recently made on this thread: how the LV2 entry
    // points learn which processor JUCE's wrapper made for an instance.
    static VellProcessor* newestOnThisThread();

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    // For hosts that own the parameter values and hand over separate
    // channels (the LV2, whose control ports are the values): the block
    // processBlock would make from the inputs copied into the outputs, with
    // these values instead of the parameters', and without that copy. An
    // output may be any input. Bypassed, the input passes through.
    void processBlockFrom (const float* const* inputs, float* const* outputs, int numChannels, int numSamples,
                           const Params::PlainValues& values);

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    // Names the preset in use without applying it: its values are already
    // in place (a host applied them itself, or a saved state restored
    // them). Out-of-range numbers change nothing.
    void adoptProgram (int index);

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    const MeterLevels& getMeterLevels() const noexcept { return meterLevels; }

    // Whether the engine sleeps (its input silent, its tail died away to
    // nothing): for tools and tests, asked between blocks on the thread that
    // processes them.
    bool isEngineAsleep() const noexcept { return reverb.isAsleep(); }

    juce::AudioProcessorValueTreeState apvts;

protected:
    bool applyBusLayouts (const BusesLayout& layouts) override;

private:
    Params::PlainValues parameterValues() const;
    Params::EngineSettings startBlock (const Params::PlainValues& values);
    bool idleBlock (const float* const* dry, float* const* outputs, int numChannels, int numSamples, const Params::PlainValues& values);
    qor::Reverb::Peaks runEngine (const float* const* dry, float* const* outputs, int numOutputs, int numSamples,
                                  const Params::EngineSettings& settings);

    std::atomic<float>* sizeParam = nullptr;
    std::atomic<float>* decayParam = nullptr;
    std::atomic<float>* dampParam = nullptr;
    std::atomic<float>* predelayParam = nullptr;
    std::atomic<float>* widthParam = nullptr;
    std::atomic<float>* mixParam = nullptr;
    std::atomic<float>* bypassParam = nullptr;

    qor::Reverb reverb;
    MeterLevels meterLevels;

    // The last block's values and what they gave (audio thread only).
    Params::PlainValues blockValues;
    Params::EngineSettings blockSettings {};
    bool blockValuesValid = false;
    std::atomic<int> currentProgram { 0 }; // hosts may change it from the audio thread
    std::atomic<bool> tailResetDue { false };

    // A mono track on stereo buses: the host asked for stereo in, mono out
    // (see applyBusLayouts). Changed only while audio is stopped.
    std::atomic<bool> monoOnStereoBuses { false };

    // A program chosen off the message thread (a VST3 host's program
    // parameter, set from the host's own thread) is applied on the message
    // thread, where the host hears of its values as edits. JUCE's VST3
    // wrapper holds values changed elsewhere and sends them with the next
    // block, so a host that sets the program and then restores a state
    // (Ardour, reopening a project) would get the preset's values after the
    // state's: a change made after loading a preset came back as the
    // preset's value. A state restored meanwhile supersedes the program.
    void applyProgram (int index);
    struct PendingProgram : juce::AsyncUpdater
    {
        explicit PendingProgram (VellProcessor& p) : processor (p) {}
        void handleAsyncUpdate() override;
        VellProcessor& processor;
        std::atomic<int> index { -1 };
    } pendingProgram { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VellProcessor)
};
