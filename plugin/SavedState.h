#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <optional>

// The plug-in's saved state: the parameter tree in JUCE's binary value-tree
// format. A state comes from a project file or a vell-render --state file,
// and so from anyone: everything here treats it as outside input.
namespace SavedState
{
// Whether a block is a complete value tree in JUCE's binary stream format,
// nested no deeper than a saved state plausibly is, and with no count that
// promises more than the block holds. JUCE's reader trusts its input: a
// deeply nested block overflows its stack, a huge child count makes it
// allocate gigabytes, and a truncated block loads half a state. Anything
// this accepts, JUCE reads completely and safely.
bool isWellFormed (const void* data, size_t size);

constexpr int maxDepth = 32;

// Whether a block is a state of this plug-in: well formed and naming at
// least one of its parameters (any bytes may parse as some value tree).
bool isOurs (const juce::AudioProcessorValueTreeState& parameters, const void* data, size_t size);

// Applies a saved state to the parameters. A block that is not well formed
// changes nothing. Stored values are brought into their ranges (NaN becomes
// the default), and parameters the state does not mention keep their values.
// Returns the program number the state was saved with, when it has one.
std::optional<int> restore (juce::AudioProcessorValueTreeState& parameters, const void* data, size_t size);

// The root property that names the program in use when the state was saved:
// restored without applying the program, so a host that sets its program
// parameter again after the state (VST3 hosts keep one) finds it unchanged
// and leaves the saved values alone.
inline const juce::Identifier programProperty { "program" };
} // namespace SavedState
