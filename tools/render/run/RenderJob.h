#pragma once

#include "audio/AudioOutput.h"
#include "files/FileTargets.h"
#include "OfflineHost.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

namespace juce
{
class AudioProcessor;
}

namespace vell
{
// What every file of a run is rendered with.
struct JobSettings
{
    juce::MemoryBlock state; // the processor's saved state, settings applied
    int blockSize = 512;
    std::optional<double> tailSeconds; // unset: the automatic tail
    OutputEncoding encoding;
    int track = 0; // the audio track to read; 0: the file's default, else its first
};

struct JobOutcome
{
    juce::String summary;
    juce::StringArray warnings;
    std::unique_ptr<OutputFile> output; // finished, not yet moved into place; none when skipped
    bool skipped = false;               // the output exists and is kept (--no-clobber)
    juce::int64 frames = 0;             // written, the tail included
};

// Once the output is committed: if another run wrote it meanwhile and
// --no-clobber kept theirs, the outcome says it was skipped.
void noteKeptOutput (JobOutcome& outcome);

// Renders one input (none: the built-in demo) into one output. Throws
// ToolError or Interrupted; the output is removed unless committed.
JobOutcome renderOne (const JobSettings& settings, const std::optional<ResolvedPath>& input, const ResolvedPath& output,
                      const std::function<void (double fraction)>& onProgress);

// Opens an input for reading: a file, standard input, a pipe or a device.
class AudioSource;
std::unique_ptr<AudioSource> openInput (const std::optional<ResolvedPath>& input, int track = 0);
} // namespace vell
