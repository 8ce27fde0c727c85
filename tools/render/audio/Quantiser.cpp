/*
 * Turns float samples into clipped integers of the given depth, with optional dither from its own
 * generator.
 */
#include "audio/Quantiser.h"

#include <cmath>

namespace vell
{
Quantiser::Quantiser (int bits, bool dither) : scale (std::ldexp (1.0, bits - 1)), lowest (-scale), highest (scale - 1.0), dithered (dither)
{}

float Quantiser::nextUniform() noexcept
{
    // xorshift64*: fast, and the same numbers on every machine.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    // The top 24 bits of the product, times 2^-24, give a float in [0, 1).
    return (float) ((state * 0x2545f4914f6cdd1dull) >> 40) * (1.0f / 16777216.0f);
}

int32_t Quantiser::operator() (float sample) noexcept
{
    if (std::isnan (sample))
        return 0;
    if (std::isinf (sample))
    {
        ++clipped;
        return (int32_t) (sample > 0.0f ? highest : lowest);
    }
    double scaled = (double) sample * scale;
    if (dithered)
        scaled += (double) nextUniform() - (double) nextUniform(); // triangular, ±1 step
    const double rounded = std::round (scaled);
    // At 16 bits scale is 32768, so a sample of 1.0 rounds to 32768, past highest (32767), and is
    // counted and clipped.
    if (rounded > highest || rounded < lowest)
    {
        ++clipped;
        return (int32_t) (rounded > highest ? highest : lowest);
    }
    return (int32_t) rounded;
}
} // namespace vell
