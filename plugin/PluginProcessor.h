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

    // For hosts that hand over separate input channels (the LV2 entry
    // point): the block processBlock would make from the inputs copied into
    // the outputs, made without that copy when the engine makes it. An
    // output may be any input. Returns false, leaving the outputs as they
    // were, when the block needs processBlock (bypass, an empty block).
    bool processBlockFrom (const float* const* inputs, float* const* outputs, int numChannels, int numSamples);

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

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    const MeterLevels& getMeterLevels() const noexcept { return meterLevels; }

    juce::AudioProcessorValueTreeState apvts;

protected:
    bool applyBusLayouts (const BusesLayout& layouts) override;

private:
    Params::EngineSettings startBlock();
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
    std::atomic<int> currentProgram { 0 }; // hosts may change it from the audio thread
    std::atomic<bool> tailResetDue { false };

    // A mono track on stereo buses: the host asked for stereo in, mono out
    // (see applyBusLayouts). Changed only while audio is stopped.
    std::atomic<bool> monoOnStereoBuses { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VellProcessor)
};
