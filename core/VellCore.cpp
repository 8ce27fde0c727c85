#include "core/VellCore.h"

#include "core/FlushDenormals.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Whether the engine makes the whole block: not bypassed, some samples,
// and no channels beyond the buses.
bool engineMakesTheBlock (const Params::EngineSettings& settings, int numChannels, int numOutputs, int numSamples) noexcept
{
    return ! settings.bypass && numSamples > 0 && numOutputs > 0 && numChannels == numOutputs;
}

// The largest magnitude in the channels: what a meter shows of a block.
float magnitude (const float* const* channels, int numChannels, int numSamples) noexcept
{
    float lowest = 0.0f, highest = 0.0f;
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
        {
            lowest = std::min (lowest, channels[channel][i]);
            highest = std::max (highest, channels[channel][i]);
        }
    return std::max (-lowest, highest);
}

// The input as it is, whichever output is whose input: each frame's samples
// are all read before any is written. Returns the block's peak.
float passThrough (const float* const* inputs, float* const* outputs, int numChannels, int numSamples) noexcept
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
        if (outputs[channel] != inputs[channel])
            std::memmove (outputs[channel], inputs[channel], sizeof (float) * (size_t) numSamples);
    return magnitude (outputs, numChannels, numSamples);
}
} // namespace

// Any block length works: the engine needs no buffer sized for it.
void VellCore::prepare (double sampleRate)
{
    reverb.prepare (sampleRate); // back to the engine's first settings: the block's values are applied again
    blockValuesValid = false;
}

// Clears the tail when a reset is due and hands the values to the engine;
// returns the block's settings.
Params::EngineSettings VellCore::startBlock (const Params::PlainValues& values) noexcept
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
qor::Reverb::Peaks VellCore::runEngine (const float* const* dry, float* const* outputs, int numOutputs, int numSamples,
                                        const Params::EngineSettings& settings) noexcept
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

// An idle track: the engine asleep, the last block's values, digital
// silence in. The block is then integer work only (a check of the input,
// zeros where an output is not its input), so it runs before the control
// register is set for denormals: writing that register costs a fifth of
// such a block. False, with nothing done, for any other block.
bool VellCore::idleBlock (const float* const* dry, float* const* outputs, int numChannels, int numInputs, int numOutputs, int numSamples,
                          const Params::PlainValues& values) noexcept
{
    if (! reverb.isAsleep() || ! blockValuesValid || ! Params::sameBits (values, blockValues)
        || tailResetDue.load (std::memory_order_relaxed))
        return false;
    numOutputs = std::min (numOutputs, numChannels);
    if (! engineMakesTheBlock (blockSettings, numChannels, numOutputs, numSamples) || numInputs < numOutputs)
        return false;

    // As runEngine hands the block to the engine.
    const bool monoTrack = monoOnStereoBuses.load (std::memory_order_relaxed);
    const bool stereo = numOutputs >= 2 && ! monoTrack;
    if (! reverb.sleepThroughSilence (dry[0], stereo ? dry[1] : dry[0], outputs[0], stereo ? outputs[1] : nullptr, numSamples))
        return false;
    if (monoTrack && numOutputs >= 2)
        std::copy_n (outputs[0], numSamples, outputs[1]);
    meters.inputPeak.store (0.0f, std::memory_order_relaxed);
    meters.outputPeak.store (0.0f, std::memory_order_relaxed);
    return true;
}

void VellCore::processInPlace (float* const* channels, int numChannels, int numInputs, int numOutputs, int numSamples,
                               const Params::PlainValues& values) noexcept
{
    // The values are handed to the engine only when it is awake: an idle
    // block compares them and nothing more.
    if (reverb.isAsleep() && numInputs >= numChannels
        && idleBlock (channels, channels, numChannels, numInputs, numOutputs, numSamples, values))
        return;

    ScopedFlushDenormals flushDenormals;
    const auto settings = startBlock (values);
    numOutputs = std::min (numOutputs, numChannels);

    for (int channel = numInputs; channel < numOutputs; ++channel)
        std::fill_n (channels[channel], std::max (0, numSamples), 0.0f);

    if (engineMakesTheBlock (settings, numChannels, numOutputs, numSamples))
    {
        const auto peaks = runEngine (channels, channels, numOutputs, numSamples, settings);
        meters.inputPeak.store (peaks.input, std::memory_order_relaxed);
        meters.outputPeak.store (peaks.output, std::memory_order_relaxed);
        return;
    }

    // Bypassed the engine does not advance: its tail stays frozen. Empty
    // blocks, and buffers with channels beyond our buses, are measured whole.
    const float inputPeak = magnitude (channels, numChannels, std::max (0, numSamples));
    meters.inputPeak.store (inputPeak, std::memory_order_relaxed);

    if (! settings.bypass && numSamples > 0 && numOutputs > 0)
        runEngine (channels, channels, numOutputs, numSamples, settings);

    meters.outputPeak.store (settings.bypass ? inputPeak : magnitude (channels, numChannels, std::max (0, numSamples)),
                             std::memory_order_relaxed);
}

void VellCore::process (const float* const* inputs, float* const* outputs, int numChannels, int numInputs, int numOutputs, int numSamples,
                        const Params::PlainValues& values) noexcept
{
    if (reverb.isAsleep() && idleBlock (inputs, outputs, numChannels, numInputs, numOutputs, numSamples, values))
        return;

    ScopedFlushDenormals flushDenormals;
    const auto settings = startBlock (values);
    numOutputs = std::min (numOutputs, numChannels);

    if (engineMakesTheBlock (settings, numChannels, numOutputs, numSamples) && numInputs >= numOutputs)
    {
        const auto peaks = runEngine (inputs, outputs, numOutputs, numSamples, settings);
        meters.inputPeak.store (peaks.input, std::memory_order_relaxed);
        meters.outputPeak.store (peaks.output, std::memory_order_relaxed);
        return;
    }

    // Bypassed the engine does not advance: its tail stays frozen.
    const float peak = passThrough (inputs, outputs, numChannels, std::max (0, numSamples));
    meters.inputPeak.store (peak, std::memory_order_relaxed);
    meters.outputPeak.store (peak, std::memory_order_relaxed);
}
