#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/Parameters.h"
#include "plugin/core/VellCore.h"

#include <atomic>
#include <mutex>
#include <optional>

class VellProcessor : public juce::AudioProcessor
{
public:
    VellProcessor();
    ~VellProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    // The program whose values stand: the one last chosen (or restored with
    // a state) while the six values it set are unchanged; once any of them
    // moves, or before any program was chosen, noProgram(). A host asks it
    // before passing a choice on (JUCE's VST3 wrapper passes only a program
    // that differs from it), so every choice that would change the sound
    // reaches setCurrentProgram: the first on a new instance, and the
    // current one again after a tweak.
    int getCurrentProgram() override;
    // A host's choice: applies a preset, except the one a restored state
    // stands for (a host restoring its program parameter after the state
    // never undoes it). From a host's own thread it is applied on the
    // message thread, where the host hears of the values as edits; a state
    // restored before then supersedes it. Before the first block it waits
    // for that block: a host restoring a session sets the program and then
    // the state before any audio runs, so the state always wins there.
    void setCurrentProgram (int index) override;
    // The user's choice in the editor: always applied, even the program on
    // display, so choosing it again undoes any change since.
    virtual void chooseProgram (int index);
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    // The preset last chosen or restored, whether or not its values still
    // stand: what the editor's preset box and the saved state name.
    int getChosenProgram() const noexcept { return chosenProgram.load(); }
    // Names the preset in use without applying it: its values are already
    // in place (a host applied them itself). Out-of-range numbers change
    // nothing.
    void adoptProgram (int index);
    // "No program" for hosts: its VST3 normalised value is -1, which the
    // format reads as "none" (a default of -1 is the only one outside
    // 0..1 that validators accept), and it maps back to no program.
    int noProgram() { return -(getNumPrograms() - 1); }

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    const MeterLevels& getMeterLevels() const noexcept { return core.meterLevels(); }
    // Where an editor apart from the audio (the LV2's UI) puts the levels it
    // hears of, for the meters to show.
    MeterLevels& meterLevelsToShow() noexcept { return core.meterLevelsToShow(); }

    // Whether the engine sleeps (its input silent, its tail died away to
    // nothing): for tools and tests, asked between blocks on the thread that
    // processes them.
    bool isEngineAsleep() const noexcept { return core.isAsleep(); }

    juce::AudioProcessorValueTreeState apvts;

protected:
    bool applyBusLayouts (const BusesLayout& layouts) override;

private:
    Params::PlainValues parameterValues() const;

    std::atomic<float>* sizeParam = nullptr;
    std::atomic<float>* decayParam = nullptr;
    std::atomic<float>* dampParam = nullptr;
    std::atomic<float>* predelayParam = nullptr;
    std::atomic<float>* widthParam = nullptr;
    std::atomic<float>* mixParam = nullptr;
    std::atomic<float>* bypassParam = nullptr;

    VellCore core;

    // The program last chosen and the values it left, for
    // getCurrentProgram; choices and state restores take the lock in turn.
    std::atomic<int> chosenProgram { 0 };
    std::optional<Params::PlainValues> valuesWhenChosen;
    bool chosenByState = false; // valuesWhenChosen came from a state
    std::recursive_mutex programLock;

    void applyProgram (int index, bool evenOverARestoredState);
    bool chosenValuesStand();
    // A host's choice made off the message thread, waiting to be applied
    // there once audio runs (see setCurrentProgram).
    void applyPendingProgram();
    struct PendingProgram : juce::Timer
    {
        explicit PendingProgram (VellProcessor& p) : processor (p) {}
        void timerCallback() override;
        VellProcessor& processor;
        std::atomic<int> index { -1 };
    } pendingProgram { *this };
    std::atomic<bool> audioStarted { false }; // set by every block

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VellProcessor)
};
