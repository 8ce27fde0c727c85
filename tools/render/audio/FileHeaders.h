#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace vell
{
// The samples' shape, as the header states it.
struct SampleShape
{
    int channels = 2;
    double sampleRate = 48000.0;
    int bits = 32;        // 16, 24 or 32
    bool isFloat = false; // 32-bit IEEE float (WAV only)

    uint64_t bytesFor (uint64_t frames) const noexcept { return frames * (uint64_t) channels * (uint64_t) (bits / 8); }
};

// Everything before the samples of a WAV file holding `frames` frames,
// field by field. Up to 4 GiB it is a RIFF file (float samples with the
// 18-byte fmt chunk and the fact chunk the format asks for); past that an
// RF64 file, whose ds64 chunk takes the place of a JUNK chunk of the same
// size, so a header written before the audio can be rewritten after it
// whichever it turns out to be.
juce::MemoryBlock wavHeader (const SampleShape& shape, uint64_t frames);

// The same for AIFF, whose sizes are 32 bits: at most 4 GiB of audio.
juce::MemoryBlock aiffHeader (const SampleShape& shape, uint64_t frames);

// The largest audio data an AIFF file (or a plain RIFF WAV) can state.
constexpr uint64_t largest32BitData = 0xffff0000ull;
} // namespace vell
