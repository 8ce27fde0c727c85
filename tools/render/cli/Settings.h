#pragma once

#include "cli/Options.h"

#include <juce_core/juce_core.h>

class VellProcessor;

namespace vell
{
// Prints the parameters (ids, ranges, defaults) and the factory presets.
void listParametersAndPresets (VellProcessor& processor);

// Applies a saved state (when given), then --preset, then each --set.
// A state that is not ours is a file error; an unknown preset or
// parameter, or a value that is not one, is a usage error.
void applySettings (VellProcessor& processor, const RenderOptions& options, const juce::MemoryBlock* savedState,
                    const juce::String& stateName);
} // namespace vell
