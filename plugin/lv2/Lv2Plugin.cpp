// The LV2 plug-ins' DSP entry points: "QOR VELL" (stereo) and "QOR VELL
// Mono", one processor each. The host owns the parameter values: they are
// its control ports, read at the start of every run, so they apply from
// the block they arrive in and whatever the host shows and saves is what
// plays. The plug-in needs no host feature: any block length works, and
// nothing is sent back but the latency (0) and the meters' peaks. This
// binary holds the block path alone: no framework, no thread, no window.

#include "plugin/lv2/Lv2Instance.h"

#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

Lv2Instance::Lv2Instance (const Lv2Ports::Variant& v, double sampleRate) : variant (v)
{
    core.prepare (sampleRate);
    constexpr double fadeSeconds = 0.01;
    fadeStep = (float) (1.0 / std::max (1.0, fadeSeconds * sampleRate));
    for (auto& channel : dry)
        channel.resize (scratchFrames);
    legalValues = Params::defaultValues();
    for (size_t index = 0; index < Params::count; ++index)
    {
        mappings[index] = Params::mappingOf ((Params::Index) index);
        portValuesSeen[index] = legalValues[index];
        parameterPorts[index] = &portValuesSeen[index];
    }
    values = Params::plainValuesFrom (legalValues);
}

void Lv2Instance::connect (uint32_t port, void* data)
{
    if (port < Params::count)
        parameterPorts[port] = data != nullptr ? static_cast<const float*> (data) : &portValuesSeen[port];
    else if (port == Lv2Ports::enabled)
        enabledPort = static_cast<const float*> (data);
    else if (port == Lv2Ports::latency)
        latencyPort = static_cast<float*> (data);
    else if (port >= Lv2Ports::firstAudio && port < Lv2Ports::audioOut (variant.numChannels, 0))
        audioIn[port - Lv2Ports::firstAudio] = static_cast<const float*> (data);
    else if (port >= Lv2Ports::audioOut (variant.numChannels, 0) && port < Lv2Ports::inputPeak (variant.numChannels))
        audioOut[port - Lv2Ports::audioOut (variant.numChannels, 0)] = static_cast<float*> (data);
    else if (port == Lv2Ports::inputPeak (variant.numChannels))
        inputPeakPort = static_cast<float*> (data);
    else if (port == Lv2Ports::outputPeak (variant.numChannels))
        outputPeakPort = static_cast<float*> (data);
}

const Params::PlainValues& Lv2Instance::valuesFromPorts()
{
    // Most runs bring the values of the one before: their bits compared in
    // registers, with no branch a port.
    uint32_t differ = 0;
    for (size_t index = 0; index < Params::count; ++index)
    {
        uint32_t now, seen;
        std::memcpy (&now, parameterPorts[index], sizeof now);
        std::memcpy (&seen, &portValuesSeen[index], sizeof seen);
        differ |= now ^ seen;
    }
    if (differ == 0)
        return values;

    bool changed = false;
    for (size_t index = 0; index < Params::count; ++index)
    {
        const float value = *parameterPorts[index];
        if (std::memcmp (&value, &portValuesSeen[index], sizeof value) == 0)
            continue;
        portValuesSeen[index] = value;
        if (! std::isfinite (value))
            continue; // no value: the last one stays
        // A toggled port is on above 0 (LV2's rule), however little.
        legalValues[index] = index == Params::bypass ? (value > 0.0f ? 1.0f : 0.0f) : Params::settledValue (mappings[index], value);
        changed = true;
    }
    if (changed)
        values = Params::plainValuesFrom (legalValues);
    return values;
}

void Lv2Instance::run (uint32_t frames)
{
    if (latencyPort != nullptr)
        *latencyPort = 0.0f;

    // Every audio port must be connected (LV2's rule); a host that breaks it
    // gets no audio rather than a crash.
    for (uint32_t channel = 0; channel < variant.numChannels; ++channel)
        if (audioIn[channel] == nullptr || audioOut[channel] == nullptr)
            return;

    const auto blockValues = valuesFromPorts();
    const auto frameCount = (int) std::min<uint32_t> (frames, (uint32_t) std::numeric_limits<int>::max());
    enabled = enabledPort == nullptr || *enabledPort > 0.0f; // LV2: above 0 processes
    const float target = enabled ? 1.0f : 0.0f;
    if (adoptSwitchAtOnce)
        processedShare = target;
    adoptSwitchAtOnce = false;
    if (processedShare != target)
        runFading (frameCount, blockValues);
    else
        runSettled (audioIn.data(), audioOut.data(), frameCount, blockValues);

    const auto& meters = core.meterLevels();
    const auto withinRange = [] (float peak) { return peak < Lv2Ports::meterMaximum ? peak : Lv2Ports::meterMaximum; };
    if (inputPeakPort != nullptr)
        *inputPeakPort = withinRange (meters.inputPeak.load (std::memory_order_relaxed));
    if (outputPeakPort != nullptr)
        *outputPeakPort = withinRange (meters.outputPeak.load (std::memory_order_relaxed));
}

void Lv2Instance::activate()
{
    core.requestTailReset();
    adoptSwitchAtOnce = true;
}

// The host's switch settled: processing, or the same pass-through as our
// bypass.
void Lv2Instance::runSettled (const float* const* inputs, float* const* outputs, int frames, Params::PlainValues values)
{
    if (! enabled)
        values.bypass = 1.0f;
    const auto channels = (int) variant.numChannels;
    core.process (inputs, outputs, channels, channels, channels, frames, values);
}

// A block while the host's switch fades: in chunks, the plug-in's output
// and the input mixed by the processed share, which moves a step a frame;
// once it arrives, the rest of the block runs as any other.
void Lv2Instance::runFading (int frames, const Params::PlainValues& values)
{
    const auto channels = (int) variant.numChannels;
    const float target = enabled ? 1.0f : 0.0f;
    for (int done = 0; done < frames;)
    {
        const int chunk = std::min (scratchFrames, frames - done);
        std::array<const float*, 2> in {};
        std::array<float*, 2> out {};
        for (int channel = 0; channel < channels; ++channel)
        {
            in[(size_t) channel] = audioIn[(size_t) channel] + done;
            out[(size_t) channel] = audioOut[(size_t) channel] + done;
        }
        if (processedShare == target)
            return runSettled (in.data(), out.data(), frames - done, values);

        for (int channel = 0; channel < channels; ++channel)
            std::copy_n (in[(size_t) channel], chunk, dry[(size_t) channel].data());

        core.process (in.data(), out.data(), channels, channels, channels, chunk, values);
        float share = processedShare;
        for (int i = 0; i < chunk; ++i)
        {
            share = enabled ? std::min (1.0f, share + fadeStep) : std::max (0.0f, share - fadeStep);
            for (int channel = 0; channel < channels; ++channel)
            {
                const float input = dry[(size_t) channel][(size_t) i];
                out[(size_t) channel][i] = input + share * (out[(size_t) channel][i] - input);
            }
        }
        processedShare = share;
        done += chunk;
    }
}

namespace
{
Lv2Instance& instanceOf (LV2_Handle handle) { return *static_cast<Lv2Instance*> (handle); }

LV2_Handle instantiate (const LV2_Descriptor* descriptor, double rate, const char*, const LV2_Feature* const*)
{
    const auto* variant = Lv2Ports::variantOf (descriptor->URI);
    if (variant == nullptr || ! (rate > 0.0))
        return nullptr;
    return new Lv2Instance (*variant, rate);
}

void connectPort (LV2_Handle handle, uint32_t port, void* data) { instanceOf (handle).connect (port, data); }

// LV2 asks activate to start from silence: the reverb's tail is cleared
// (Ardour activates its plug-ins again before every export).
void activate (LV2_Handle handle) { instanceOf (handle).activate(); }

void run (LV2_Handle handle, uint32_t frames) { instanceOf (handle).run (frames); }

void deactivate (LV2_Handle) {}

void cleanup (LV2_Handle handle) { delete &instanceOf (handle); }

const void* extensionData (const char*) { return nullptr; }

constexpr LV2_Descriptor descriptorFor (const Lv2Ports::Variant& variant)
{
    return { variant.uri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData };
}

constexpr LV2_Descriptor descriptors[] = { descriptorFor (Lv2Ports::variants[0]), descriptorFor (Lv2Ports::variants[1]) };
static_assert (std::size (descriptors) == std::size (Lv2Ports::variants));
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index < std::size (descriptors) ? &descriptors[index] : nullptr;
}
