#pragma once

#include "files/FileTargets.h"
#include "cli/Options.h"

#include <optional>
#include <vector>

class VellProcessor;

namespace vell
{
// What the command line reads and writes, every path resolved (and every
// clash refused) before anything is read.
struct Files
{
    std::vector<ResolvedPath> inputs; // none: the built-in demo
    std::vector<ResolvedPath> audio;  // one per input (or the demo's)
    std::optional<ResolvedPath> state, savedState, snapshot;
    std::optional<ResolvedPath> analysisPicture, analysisJson; // --analyze's -o and --json
    std::optional<ResolvedPath> record;                        // --record
};

Files resolveFiles (const RenderOptions& options);

// A --state file's bytes; anything far larger than a state is refused unread.
juce::MemoryBlock readState (const ResolvedPath& file);

// The run's settings (--state, then --preset, then --set) applied to the
// processor, and returned as its saved state.
juce::MemoryBlock settingsState (const RenderOptions& options, const Files& files, VellProcessor& processor);
} // namespace vell
