#pragma once

#include "audio/OutputEncoding.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>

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

// Writes audio front to back into an output file. With the length known
// before the first sample the header is complete from the start, so the
// file can go down a pipe or into a device; without it, the output must be
// able to seek, and the header is completed at the end.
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

// The two writers behind makeAudioWriter: WAV and AIFF, and FLAC.
std::unique_ptr<AudioWriter> makePcmWriter (OutputFile& output, const OutputEncoding& encoding, double sampleRate, int numChannels,
                                            std::optional<juce::int64> totalFrames);
std::unique_ptr<AudioWriter> makeFlacWriter (OutputFile& output, const OutputEncoding& encoding, double sampleRate, int numChannels,
                                             std::optional<juce::int64> totalFrames);

std::unique_ptr<AudioWriter> makeAudioWriter (OutputFile& output, const OutputEncoding& encoding, double sampleRate, int numChannels,
                                              std::optional<juce::int64> totalFrames);

} // namespace vell
