#pragma once

#include "core/ParameterTable.h"
#include "core/MeterLevels.h"
#include "core/dsp/Reverb.h"

#include <atomic>

// The plug-in's block path, framework-free: the engine, the values handed
// to it once per block, bypass, the meters' feed. Every format runs this:
// the JUCE processor (VST3, the app, vell-render) around it, and the LV2's
// DSP binary, which links nothing else.
class VellCore
{
public:
    // Allocates the engine for the rate: not on the audio thread.
    void prepare (double sampleRate);

    // Clears the tail at the start of the next block (hosts reset from any
    // thread, the audio one running).
    void requestTailReset() noexcept { tailResetDue.store (true, std::memory_order_release); }

    // A mono track on stereo buses: the first input rendered as mono, both
    // outputs carrying it. Changed only while audio is stopped.
    void setMonoOnStereoBuses (bool mono) noexcept { monoOnStereoBuses.store (mono, std::memory_order_relaxed); }

    // A block in place in `channels`: numInputs of them hold the input,
    // numOutputs are the buses' outputs, the rest are the host's extras.
    // Bypassed, the input passes through and the engine does not advance.
    void processInPlace (float* const* channels, int numChannels, int numInputs, int numOutputs, int numSamples,
                         const Params::PlainValues& values) noexcept;

    // A block from separate inputs into outputs (an output may be any
    // input): what processInPlace makes from the inputs copied into the
    // outputs, without that copy.
    void process (const float* const* inputs, float* const* outputs, int numChannels, int numInputs, int numOutputs, int numSamples,
                  const Params::PlainValues& values) noexcept;

    const MeterLevels& meterLevels() const noexcept { return meters; }
    // The editor of a UI apart from the DSP shows what it hears of the meters.
    MeterLevels& meterLevelsToShow() noexcept { return meters; }

    // Whether the engine sleeps (its input silent, its tail died away to
    // nothing), asked between blocks on the thread that processes them.
    bool isAsleep() const noexcept { return reverb.isAsleep(); }

private:
    Params::EngineSettings startBlock (const Params::PlainValues& values) noexcept;
    bool idleBlock (const float* const* dry, float* const* outputs, int numChannels, int numInputs, int numOutputs, int numSamples,
                    const Params::PlainValues& values) noexcept;
    qor::Reverb::Peaks runEngine (const float* const* dry, float* const* outputs, int numOutputs, int numSamples,
                                  const Params::EngineSettings& settings) noexcept;

    qor::Reverb reverb;
    MeterLevels meters;

    // The last block's values and what they gave (audio thread only).
    Params::PlainValues blockValues;
    Params::EngineSettings blockSettings {};
    bool blockValuesValid = false;
    std::atomic<bool> tailResetDue { false };
    std::atomic<bool> monoOnStereoBuses { false };
};
