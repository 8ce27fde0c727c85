#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qor
{
// The output stage. The engine's wet pair becomes mid and side, the side
// scaled by width; the first output takes mid + side and the second
// mid - side, each mixed linearly with the dry signal already in it. For
// one sample (float) or eight at once (vec::Vec8): same operations, same
// bits.
//
// Always inlined: the engine's AVX variants pass it 8-float vectors, and a
// call into a copy built for another instruction set would take them from
// the wrong registers (as an unoptimised build would otherwise make it).
struct OutputStage
{
    float width = 1.0f, mix = 1.0f;

    template <typename T>
    __attribute__ ((always_inline)) void apply (T wetLeft, T wetRight, T& out0, T& out1) const
    {
        const T mid = (wetLeft + wetRight) * 0.5f;
        const T side = ((wetLeft - wetRight) * 0.5f) * width;
        out0 = out0 * (1.0f - mix) + (mid + side) * mix;
        out1 = out1 * (1.0f - mix) + (mid - side) * mix;
    }

    // The mono layout: its one output is the first.
    template <typename T>
    __attribute__ ((always_inline)) void apply (T wetLeft, T wetRight, T& out0) const
    {
        const T mid = (wetLeft + wetRight) * 0.5f;
        const T side = ((wetLeft - wetRight) * 0.5f) * width;
        out0 = out0 * (1.0f - mix) + (mid + side) * mix;
    }
};

// A block's peak magnitude, kept as the bits of |x|: for every non-NaN float
// these order like the values, and an integer max vectorises where a float
// max (for its NaN rules) does not. The peak is the one
// juce::AudioBuffer::getMagnitude finds.
struct PeakBits
{
    int32_t bits = 0;

    void add (float x)
    {
        int32_t b;
        std::memcpy (&b, &x, sizeof b);
        bits = std::max (bits, b & 0x7fffffff);
    }

    void add (const PeakBits& other) { bits = std::max (bits, other.bits); }

    float value() const
    {
        float x;
        std::memcpy (&x, &bits, sizeof x);
        return x;
    }
};

} // namespace qor
