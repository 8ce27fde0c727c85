#pragma once

#include "plugin/core/VellCore.h"
#include "plugin/lv2/Lv2Ports.h"

#include <array>

// One LV2 plug-in instance: the block path and the host's port buffers,
// nothing of a framework: no thread, no window, no file.
struct Lv2Instance
{
    Lv2Instance (const Lv2Ports::Variant& variant, double sampleRate);

    void connect (uint32_t port, void* data);
    void run (uint32_t frames);

    const Lv2Ports::Variant& variant;
    VellCore core;

private:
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
