#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace vell
{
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
