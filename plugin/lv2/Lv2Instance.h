#pragma once

#include "core/VellCore.h"
#include "plugin/lv2/Lv2Ports.h"

#include <array>
#include <vector>

// One LV2 plug-in instance: the block path and the host's port buffers,
// nothing of a framework: no thread, no window, no file.
struct Lv2Instance
{
    Lv2Instance (const Lv2Ports::Variant& variant, double sampleRate);

    void connect (uint32_t port, void* data);
    void run (uint32_t frames);
    // LV2's activate: from silence, and in the host's switch's state at
    // once (a session that starts bypassed fades from nothing).
    void activate();

    const Lv2Ports::Variant& variant;
    VellCore core;

private:
    // The host's bypass switches over a short crossfade, as LV2 asks of
    // lv2:enabled: the plug-in's output and the input mixed, the share moving
    // by `fadeStep` a frame. The bypass parameter stays instant, as in every
    // format.
    void runFading (int frames, const Params::PlainValues& values);
    void runSettled (const float* const* inputs, float* const* outputs, int frames, Params::PlainValues values);
    bool enabled = true;         // where the last fade went
    float processedShare = 1.0f; // of the output: 1 processing, 0 bypassed
    float fadeStep = 0.0f;
    bool adoptSwitchAtOnce = true;
    static constexpr int scratchFrames = 256;
    std::array<std::vector<float>, 2> dry; // the input of a fading block (the host may run in place)

    // The parameters' values from their ports, settled as a host's value is
    // for the other formats' parameters. Only a port whose value changed is
    // looked at again.
    const Params::PlainValues& valuesFromPorts();

    // An unconnected port reads its own last value: nothing changes.
    std::array<const float*, Params::count> parameterPorts {};
    std::array<float, Params::count> portValuesSeen {};
    std::array<float, Params::count> legalValues {};
    std::array<Params::Mapping, Params::count> mappings {};
    Params::PlainValues values;

    const float* enabledPort = nullptr;
    float* latencyPort = nullptr;
    float* inputPeakPort = nullptr;
    float* outputPeakPort = nullptr;
    std::array<const float*, 2> audioIn {};
    std::array<float*, 2> audioOut {};
};
