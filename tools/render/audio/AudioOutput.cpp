#include "audio/AudioOutput.h"

#include <cmath>

namespace vell
{
const char* extensionFor (OutputFormat format)
{
    return format == OutputFormat::wav ? "wav" : format == OutputFormat::aiff ? "aiff" : "flac";
}

const char* nameOf (OutputFormat format) { return format == OutputFormat::wav ? "WAV" : format == OutputFormat::aiff ? "AIFF" : "FLAC"; }

void AudioWriter::measure (const juce::AudioBuffer<float>& block, int numFrames)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const auto* samples = block.getReadPointer (ch);
        for (int i = 0; i < numFrames; ++i)
        {
            if (std::isfinite (samples[i]))
                measured.peak = juce::jmax (measured.peak, std::abs (samples[i]));
            else
                ++measured.nonFinite;
        }
    }
}

std::unique_ptr<AudioWriter> makeAudioWriter (OutputFile& output, const OutputEncoding& encoding, double sampleRate, int numChannels,
                                              std::optional<juce::int64> totalFrames)
{
    if (encoding.format == OutputFormat::flac)
        return makeFlacWriter (output, encoding, sampleRate, numChannels, totalFrames);
    return makePcmWriter (output, encoding, sampleRate, numChannels, totalFrames);
}
} // namespace vell
