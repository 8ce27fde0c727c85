#pragma once

#include "audio/OutputEncoding.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>
#include <string>

namespace vell
{
class OutputFile;

// Samples above full scale: how many an integer output clipped, and the peak.
struct OutputLevels
{
    juce::int64 clippedSamples = 0;
    float peak = 0.0f;         // of the finite samples
    juce::int64 nonFinite = 0; // NaN or infinite samples given to the writer
};

// Writes audio front to back into an output file through libsndfile. A
// regular file's header is completed at the end. A pipe or device cannot go
// back: uncompressed audio needs its length before the first sample, and
// gets the final header up front; a compressed format is encoded into a
// temporary file and sent whole at the end.
class AudioWriter
{
public:
    virtual ~AudioWriter() = default;
    virtual void write (const juce::AudioBuffer<float>& block, int numFrames) = 0;
    virtual void finish() = 0;

    const OutputLevels& levels() const noexcept { return measured; }

protected:
    // Every writer measures what it is given, before it is converted.
    void measure (const juce::AudioBuffer<float>& block, int numFrames);

    OutputLevels measured;
};

// The header an uncompressed file of this many frames ends with: what a
// pipe or device gets before the first sample.
std::string finalHeader (const OutputEncoding& encoding, double sampleRate, int numChannels, juce::int64 frames);

// A rate the format cannot hold (rateProblem) is the caller's to refuse,
// before anything is rendered.
std::unique_ptr<AudioWriter> makeAudioWriter (OutputFile& output, const OutputEncoding& encoding, double sampleRate, int numChannels,
                                              std::optional<juce::int64> totalFrames);

} // namespace vell
