#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace vell
{
class OutputFile;

// Writes a 32-bit float WAV front to back. The render's length is known
// before the first sample, so the header is complete from the start and
// the file can go down a pipe or into a device as well as into a file.
// The bytes are the ones JUCE's WAV writer gives for the same audio.
class WavStreamWriter
{
public:
    WavStreamWriter (OutputFile& output, double sampleRate, int numChannels, juce::int64 totalFrames);

    void write (const juce::AudioBuffer<float>& block, int numFrames);

    // Checks that exactly the promised number of frames was written.
    void finish() const;

private:
    OutputFile& output;
    int numChannels;
    juce::int64 framesPromised, framesWritten = 0;
    std::vector<float> interleaved;
};
} // namespace vell
