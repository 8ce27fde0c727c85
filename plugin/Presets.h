#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace Presets
{
struct Preset
{
    juce::String name;
    // (parameter ID, plain value) pairs, applied in this order.
    std::vector<std::pair<juce::String, float>> values;
};

// The five factory presets; built on first use and shared by every instance.
const std::vector<Preset>& getFactoryPresets();
} // namespace Presets
