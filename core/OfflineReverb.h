#pragma once

#include "core/VellCore.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vell
{
// The reverb over whole buffers, as vell-render renders a file: one rate and
// one channel count (1 or 2) per stream, the values read once per block, in
// blocks of `blockFrames`, then a tail. A stream goes on across calls, so a
// buffer given in pieces gives the bits the whole buffer gives (the engine's
// output does not depend on where blocks end).
class OfflineReverb
{
public:
    static constexpr int blockFrames = 512; // vell-render's default block

    // Starts a stream: the engine for the rate, its tail cleared. Allocates.
    void start (int channels, double sampleRate);

    // `frames` frames of input into output (each channel's own array; an
    // output may be its input). Counts the input's NaN and infinite
    // samples, which the engine takes as silence.
    void run (const float* const* input, float* const* output, int64_t frames, const Params::PlainValues& values) noexcept;

    // A tail of a given length: silence in.
    void runSilence (float* const* output, int64_t frames, const Params::PlainValues& values) noexcept;

    // The automatic tail (core/AutoTail.h), appended to out[0 .. channels).
    // Returns its length.
    int64_t runAutomaticTail (std::array<std::vector<float>, 2>& out, const Params::PlainValues& values);

    int64_t nonFiniteSamples() const noexcept { return nonFinite; }
    int64_t firstNonFiniteFrame() const noexcept { return firstNonFinite; } // of the stream; -1: none

private:
    void countNonFinite (const float* const* input, int64_t frames) noexcept;

    VellCore core;
    int numChannels = 0;
    double rate = 0.0;
    int64_t position = 0, nonFinite = 0, firstNonFinite = -1;
    std::array<std::vector<float>, 2> silence;
};
} // namespace vell
