#pragma once

#include "plugin/PluginProcessor.h"
#include "plugin/lv2/Lv2MessageLoop.h"
#include "plugin/lv2/Lv2Ports.h"

#include <array>
#include <memory>

// One LV2 plug-in instance: the processor and the host's port buffers. The
// DSP entry points drive it; the editor reaches it through instance-access.
struct Lv2Instance
{
    Lv2Instance (const Lv2Ports::Variant& variant, double sampleRate);
    ~Lv2Instance();

    Lv2JuceRuntime juceRuntime; // before the processor, which needs JUCE running

    void connect (uint32_t port, void* data);
    void run (uint32_t frames);

    const Lv2Ports::Variant& variant;
    std::unique_ptr<VellProcessor> processor;

private:
    // The parameters' values from their ports, settled as a host's value is
    // for the other formats' parameters. Only a port whose value changed is
    // looked at again.
    const Params::PlainValues& valuesFromPorts();

    // An unconnected port reads its own last value: nothing changes.
    std::array<const float*, Params::count> parameterPorts {};
    std::array<float, Params::count> portValuesSeen {};
    std::array<float, Params::count> legalValues {};
    std::array<Params::Mapping, Params::count> ranges;
    Params::PlainValues values;

    const float* enabledPort = nullptr;
    const float* freeWheelingPort = nullptr;
    float* latencyPort = nullptr;
    std::array<const float*, 2> audioIn {};
    std::array<float*, 2> audioOut {};
};
