// The design numbers, worked by hand. The engine and the per-sample oracle
// share this code, so a mistake in it would pass the identity test: here
// each result is tied to arithmetic done outside the code.

#include "core/dsp/Reverb.h"
#include "core/dsp/ReverbDesign.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// The first sample where the wet output is not zero, for an impulse on both inputs.
int firstArrival (double sampleRate, float size, float preDelayMs)
{
    qor::Reverb reverb;
    reverb.prepare (sampleRate);
    reverb.setParameters (size, 2.5f, 0.4f, preDelayMs);

    const int length = (int) (0.4 * sampleRate);
    std::vector<float> left ((size_t) length, 0.0f), right ((size_t) length, 0.0f);
    left[0] = right[0] = 1.0f;
    reverb.process (left.data(), right.data(), length);

    for (int i = 0; i < length; ++i)
        if (left[(size_t) i] != 0.0f || right[(size_t) i] != 0.0f)
            return i;
    return -1;
}

TEST (Design, FirstArrivalIsThePreDelayPlusTheShortestLine)
{
    // Shortest line 23 ms, scaled by size + 0.5; both truncated to samples.
    const struct
    {
        double rate;
        float size, preDelayMs;
        int arrival;
    } cases[] = {
        { 44100.0, 0.0f, 0.0f, 507 },          // 23 ms × 44.1 × 0.5 = 507.15
        { 44100.0, 1.0f, 0.0f, 1521 },         // 23 × 44.1 × 1.5 = 1521.45
        { 44100.0, 0.0f, 150.0f, 6615 + 507 }, // 150 ms × 44.1 = 6615
        { 44100.0, 1.0f, 150.0f, 6615 + 1521 },
        { 96000.0, 0.0f, 0.0f, 1104 }, // 23 × 96 × 0.5
        { 96000.0, 1.0f, 0.0f, 3312 }, // 23 × 96 × 1.5
        { 96000.0, 0.0f, 150.0f, 14400 + 1104 },
        { 96000.0, 1.0f, 150.0f, 14400 + 3312 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (firstArrival (c.rate, c.size, c.preDelayMs), c.arrival)
            << c.rate << " Hz, size " << c.size << ", pre-delay " << c.preDelayMs << " ms";
}

TEST (Design, LineGainsAndDampingAtASecondRate)
{
    // 44.1 kHz, size 0.5: delays are the base times in samples, truncated
    // (23 ms → 1014.3 → 1014 …); gain = 10^(-3 × delay / (decay × rate)).
    const auto capacities = qor::design::capacitiesFor (44100.0);
    const auto defaults = qor::design::settingsFor (capacities, 44100.0, 0.5f, 2.5f, 0.4f, 20.0f);
    const int delays[] = { 1014, 1278, 1367, 1631, 1808, 1896, 2072, 2337 };
    const double gains[] = { 0.938444, 0.923048, 0.917916, 0.902857, 0.892900, 0.887990, 0.878252, 0.863790 };
    for (size_t k = 0; k < 8; ++k)
    {
        EXPECT_EQ (defaults.lineDelay[k], delays[k]) << k;
        EXPECT_NEAR (defaults.lineGain[k], gains[k], 2.0e-6) << k;
    }

    // 96 kHz, size 1 (× 1.5), decay 1 s: line 7 is 53 × 96 × 1.5 = 7632 samples,
    // gain 10^(-3 × 7632 / 96000) = 0.577431.
    const auto large = qor::design::settingsFor (qor::design::capacitiesFor (96000.0), 96000.0, 1.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ (large.lineDelay[7], 7632);
    EXPECT_NEAR (large.lineGain[7], 0.577431, 2.0e-6);

    // Damping spans 0.05 (damp 0) to 0.95 (damp 1); the rate plays no part.
    EXPECT_FLOAT_EQ (large.damping, 0.05f);
    EXPECT_FLOAT_EQ (qor::design::settingsFor (capacities, 44100.0, 0.5f, 2.5f, 1.0f, 0.0f).damping, 0.95f);
    EXPECT_FLOAT_EQ (defaults.damping, 0.41f);
}
} // namespace
