#include "core/dsp/ReverbDesign.h"

#include <algorithm>
#include <cmath>

namespace qor::design
{
namespace
{
// Truncates toward zero and clamps into [lo, hi]. Clamping before the cast
// keeps NaN and huge values from becoming wild indices; for every value the
// plain (int32) cast handles, the result is the same.
int32_t truncateInto (double value, int32_t lo, int32_t hi)
{
    if (value >= (double) hi)
        return hi;
    if (value >= (double) lo)
        return (int32_t) value;
    return lo;
}
} // namespace

Capacities capacitiesFor (double sampleRate)
{
    Capacities capacities;

    for (size_t k = 0; k < numLines; ++k)
        capacities.line[k] = (int32_t) ((uint64_t) (lineMs[k] * 0.001 * sampleRate * 2) + ringSlack);

    for (size_t k = 0; k < numDiffusers; ++k)
    {
        const double t = diffuserMs[k] * 0.001;
        capacities.diffuser[k] = (int32_t) ((uint64_t) (sampleRate * t) + ringSlack);
        capacities.diffuserDelay[k] = (int32_t) (t * sampleRate);
    }

    capacities.preDelay = (int32_t) ((uint64_t) (sampleRate * preDelayBufferSeconds) + ringSlack);
    return capacities;
}

Settings settingsFor (const Capacities& capacities, double sampleRate, float size, float decay, float damp, float preDelayMs)
{
    Settings settings;

    // Size scales every line from 0.5 x (size 0) to 1.5 x (size 1).
    const double sizeFactor = (double) size + 0.5;
    for (size_t k = 0; k < numLines; ++k)
        settings.lineDelay[k] = truncateInto (lineMs[k] * 0.001 * sampleRate * sizeFactor, 1, std::max (1, capacities.line[k] - 1));

    // Written so that NaN takes the floor as well.
    const float decayFloored = decay >= minDecaySeconds ? decay : minDecaySeconds;
    const double decaySamples = (double) decayFloored * sampleRate;
    for (size_t k = 0; k < numLines; ++k)
        settings.lineGain[k] = (float) std::pow (10.0, -3.0 * settings.lineDelay[k] / decaySamples);

    // Never fully closed (the tail would fall silent) nor fully open.
    settings.damping = damp * 0.9f + 0.05f;

    settings.preDelaySamples = truncateInto ((double) preDelayMs * 0.001 * sampleRate, 0, std::max (0, capacities.preDelay - 1));
    return settings;
}
} // namespace qor::design
