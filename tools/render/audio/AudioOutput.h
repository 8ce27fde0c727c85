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
    OutputLevels measured;
};

std::unique_ptr<AudioWriter> makeAudioWriter (OutputFile& output, const OutputEncoding& encoding, double sampleRate, int numChannels,
                                              std::optional<juce::int64> totalFrames);

// Float to integer samples: scaled to the bit depth, TPDF-dithered when
// asked (from a fixed seed, so a render is repeatable), rounded half away
// from zero and clipped at full scale. An infinity is clipped like any
// sample past full scale; NaN has no level and becomes 0.
class Quantiser
{
public:
    Quantiser (int bits, bool dither);

    int32_t operator() (float sample) noexcept;

    juce::int64 clipped = 0;

private:
    float nextUniform() noexcept;

    double scale;
    double lowest, highest; // full scale, in double: 2^31 itself fits no int32

    bool dithered;
    uint64_t state = 0x9e3779b97f4a7c15ull;
};
} // namespace vell
