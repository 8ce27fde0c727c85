#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/Parameters.h"
#include "plugin/Vst3ProgramChange.h"
#include "core/VellCore.h"

#include <atomic>
#include <mutex>
#include <optional>

class VellProcessor : public juce::AudioProcessor, public juce::VST3ClientExtensions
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
    // The program whose values stand: the one last chosen while the six
    // values it set are unchanged, or the one a state restored, until a
    // value moves or audio runs; otherwise noProgram(). A host asks it
    // before passing a choice on (JUCE's VST3 wrapper passes only a program
    // that differs from it), so every choice that could change the sound
    // reaches setCurrentProgram: the first on a new instance, the current
    // one again after a tweak, a restored one from the host's menu.
    int getCurrentProgram() override;
    // A host's choice: applies a preset at once, on the caller's thread,
    // except the program a restored state names while its values stand and
    // no audio has run since (a host reopening a session may set its program
    // again after the state: that must not undo a change saved with it).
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
    // A state's values are its program's as they stand: the program it
    // names (or the one chosen before) is current until a value moves or
    // audio runs, so a host that sets that program again while it reopens
    // a session changes nothing.
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // What a VST3 host is, for telling it of a program's values.
    void setIComponentHandler (Steinberg::FUnknown* handler) override { vst3Host.componentHandler = handler; }
    void setIHostApplication (Steinberg::FUnknown* host) override { vst3Host.setHostApplication (host); }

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
    // Set by a state restore, cleared by the next block.
    std::atomic<bool> restoredStateAwaitsAudio { false };
    Vst3ProgramChange::Host vst3Host;
    // A VST3 pick's values, for the next block to report.
    juce::Array<juce::AudioProcessorParameter*> presetParameters;
    std::atomic<bool> reportPresetValues { false };

    void applyProgram (int index);
    bool chosenValuesStand();
    bool restoredProgramStands();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VellProcessor)
};
