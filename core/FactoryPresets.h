#pragma once

#include "core/ParameterTable.h"

#include <array>

// The five factory presets' names and values, framework-free: the plug-in's
// programs, the LV2's presets and the Python module all read them here.
namespace FactoryPresets
{
struct Preset
{
    const char* name;
    // Plain values of size, decay, damp, pre-delay, width and mix, in host
    // order; a preset leaves bypass as it is.
    std::array<float, Params::bypass> values;
};

constexpr int count = 5;
const std::array<Preset, count>& all();
} // namespace FactoryPresets
