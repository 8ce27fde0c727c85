/*
 * Checks qor::Reverb against numbers worked by hand: buffer sizes and delays per sample rate,
 * feedback gains from the decay time, the damping and pre-delay mappings, clamping of hostile
 * settings, when an impulse first arrives, and how the tail decays. Every test builds its own
 * engine, and all but one call prepare before reading getters or processing. Line gains follow g =
 * 10^(-3 · delay / (decay · rate)), which is 60 dB of loss over the decay time.
 */
#include "core/dsp/Reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// One sample rate's expected sizes after prepare: eight line capacities and delays, four diffuser
// capacities and delays, then the pre-delay capacity and delay.
struct RateCase
{
    double sampleRate;
    std::vector<int> lineCapacity, lineDelay, diffuserCapacity, diffuserDelay;
    int preDelayCapacity, preDelay;
};

// Names each parameterised case by its rate in gtest's output.
std::ostream& operator<< (std::ostream& os, const RateCase& c) { return os << c.sampleRate << " Hz"; }

class PreparedSizes : public ::testing::TestWithParam<RateCase>
{};

TEST_P (PreparedSizes, MatchTheWorkedNumbers)
{
    const auto& c = GetParam();
    qor::Reverb reverb;
    reverb.prepare (c.sampleRate);

    for (int k = 0; k < 8; ++k)
    {
        EXPECT_EQ (reverb.getLineCapacity (k), c.lineCapacity[(size_t) k]) << "line " << k;
        EXPECT_EQ (reverb.getLineDelay (k), c.lineDelay[(size_t) k]) << "line " << k;
    }
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ (reverb.getDiffuserCapacity (k), c.diffuserCapacity[(size_t) k]) << "diffuser " << k;
        EXPECT_EQ (reverb.getDiffuserDelay (k), c.diffuserDelay[(size_t) k]) << "diffuser " << k;
    }
    EXPECT_EQ (reverb.getPreDelayCapacity(), c.preDelayCapacity);
    EXPECT_EQ (reverb.getPreDelaySamples(), c.preDelay);
    // The default damp of 0.4 maps through damp × 0.9 + 0.05. This exact check pins the float
    // rounding of that expression, and the next line checks the nominal 0.41.
    EXPECT_EQ (reverb.getDamping(), 0.4f * 0.9f + 0.05f);
    EXPECT_FLOAT_EQ (reverb.getDamping(), 0.41f);
}

// At 48 kHz each line capacity is twice its delay plus four (2 × 1104 + 4 = 2212), and 960
// pre-delay samples are 20 ms. At 44.1 kHz, 20 ms is 882 samples.
INSTANTIATE_TEST_SUITE_P (Rates, PreparedSizes,
                          ::testing::Values (RateCase { 48000.0,
                                                        { 2212, 2788, 2980, 3556, 3940, 4132, 4516, 5092 },
                                                        { 1104, 1392, 1488, 1776, 1968, 2064, 2256, 2544 },
                                                        { 388, 532, 628, 820 },
                                                        { 384, 528, 624, 816 },
                                                        9604,
                                                        960 },
                                             RateCase { 44100.0,
                                                        { 2032, 2561, 2738, 3267, 3620, 3796, 4149, 4678 },
                                                        { 1014, 1278, 1367, 1631, 1808, 1896, 2072, 2337 },
                                                        { 356, 489, 577, 753 },
                                                        { 352, 485, 573, 749 },
                                                        8824,
                                                        882 }));

TEST (ReverbEngine, DefaultGainsAt48k)
{
    qor::Reverb reverb;
    reverb.prepare (48000.0);
    const double expected[] = { 0.938426, 0.922996, 0.917910, 0.902818, 0.892894, 0.887973, 0.878213, 0.863774 };
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR (reverb.getLineGain (k), expected[k], 1.0e-6) << "line " << k;
}

TEST (ReverbEngine, SizeScalesLineDelays)
{
    qor::Reverb reverb;
    reverb.prepare (48000.0);

    // Delays are the prepared ones times (0.5 + size), truncated. Size 0 halves them, size 1
    // multiplies them by 1.5, and at 0.55, 1392 × 1.05 = 1461.6 gives 1461.
    const std::vector<std::pair<float, std::vector<int>>> cases {
        { 0.0f, { 552, 696, 744, 888, 984, 1032, 1128, 1272 } },
        { 1.0f, { 1656, 2088, 2232, 2664, 2952, 3096, 3384, 3816 } },
        { 0.55f, { 1159, 1461, 1562, 1864, 2066, 2167, 2368, 2671 } },
    };
    for (const auto& [size, delays] : cases)
    {
        reverb.setParameters (size, 2.5f, 0.4f, 20.0f);
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ (reverb.getLineDelay (k), delays[(size_t) k]) << "size " << size << " line " << k;
    }
}

TEST (ReverbEngine, DecaySetsGainsWithAFloorOfOneTenthSecond)
{
    qor::Reverb reverb;
    reverb.prepare (48000.0);

    reverb.setParameters (0.55f, 0.2f, 0.4f, 20.0f);
    EXPECT_NEAR (reverb.getLineGain (0), 0.43432, 1.0e-5);
    reverb.setParameters (0.55f, 2.5f, 0.4f, 20.0f);
    EXPECT_NEAR (reverb.getLineGain (0), 0.93546, 1.0e-5);
    reverb.setParameters (0.55f, 10.0f, 0.4f, 20.0f);
    EXPECT_NEAR (reverb.getLineGain (0), 0.98346, 1.0e-5);

    // Decays below 0.1 s are raised to 0.1 s, so 0.01 s gives exactly the gain that 0.1 s gives.
    reverb.setParameters (0.55f, 0.1f, 0.4f, 20.0f);
    const float atFloor = reverb.getLineGain (0);
    reverb.setParameters (0.55f, 0.01f, 0.4f, 20.0f);
    EXPECT_EQ (reverb.getLineGain (0), atFloor);
    EXPECT_EQ (atFloor, (float) std::pow (10.0, -3.0 * 1159 / (0.1f * 48000.0)));
}

TEST (ReverbEngine, DampingAndPreDelay)
{
    qor::Reverb reverb;
    reverb.prepare (48000.0);

    // Damp 0 gives 0.05 and damp 1 gives 0.95. A pre-delay of 150 ms is 150 × 48 = 7200 samples.
    reverb.setParameters (0.55f, 2.5f, 0.0f, 0.0f);
    EXPECT_EQ (reverb.getDamping(), 0.05f);
    EXPECT_EQ (reverb.getPreDelaySamples(), 0);

    reverb.setParameters (0.55f, 2.5f, 1.0f, 150.0f);
    EXPECT_EQ (reverb.getDamping(), 0.95f);
    EXPECT_EQ (reverb.getPreDelaySamples(), 7200);
}

TEST (ReverbEngine, HostileSettingsKeepEveryIndexInItsBuffer)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    qor::Reverb reverb;
    reverb.prepare (48000.0);

    // Each value goes in as both size and pre-delay. Infinities and ±1e30 overflow any conversion
    // to samples, and NaN fails every comparison.
    for (float v : { nan, inf, -inf, 1.0e30f, -1.0e30f, -5.0f })
    {
        reverb.setParameters (v, 2.5f, 0.4f, v);
        for (int k = 0; k < 8; ++k)
        {
            EXPECT_GE (reverb.getLineDelay (k), 1) << v;
            EXPECT_LE (reverb.getLineDelay (k), reverb.getLineCapacity (k) - 1) << v;
        }
        EXPECT_GE (reverb.getPreDelaySamples(), 0) << v;
        EXPECT_LE (reverb.getPreDelaySamples(), reverb.getPreDelayCapacity() - 1) << v;

        // A block is processed after each setting, so every clamped index is actually used to read
        // and write the buffers.
        std::vector<float> left (4096, 0.5f), right (4096, 0.5f);
        reverb.process (left.data(), right.data(), (int) left.size());
    }

    reverb.setParameters (0.5f, nan, 0.4f, 20.0f); // NaN decay takes the 0.1 s floor
    EXPECT_TRUE (std::isfinite (reverb.getLineGain (0)));
    // A gain below 1 is what lets the feedback die away.
    EXPECT_LT (reverb.getLineGain (0), 1.0f);
}

// Impulse into a freshly prepared engine, defaults of the plug-in's parameters.
std::vector<float> impulseResponse (qor::Reverb& reverb, int length, std::vector<float>* rightOut = nullptr)
{
    std::vector<float> left ((size_t) length, 0.0f), right ((size_t) length, 0.0f);
    // A unit impulse in both channels at sample 0. process then overwrites the arrays with the wet
    // signal.
    left[0] = right[0] = 1.0f;
    reverb.process (left.data(), right.data(), length);
    if (rightOut != nullptr)
        *rightOut = right;
    return left;
}

TEST (ReverbEngine, ImpulseArrivesAfterPreDelayPlusLineZero)
{
    qor::Reverb reverb;
    reverb.prepare (48000.0);
    reverb.setParameters (0.55f, 2.5f, 0.4f, 20.0f);

    std::vector<float> right;
    const auto left = impulseResponse (reverb, 4800, &right);

    for (int i = 0; i < 2119; ++i)
        ASSERT_EQ (left[(size_t) i], 0.0f) << i;
    for (int i = 0; i < 2119; ++i)
        ASSERT_EQ (right[(size_t) i], 0.0f) << i;

    EXPECT_NEAR (left[2119], 0.0351479, 1.0e-6);
    EXPECT_EQ (left[2119], right[2119]);
}

TEST (ReverbEngine, ZeroPreDelayFeedsTheDiffusersAtOnce)
{
    qor::Reverb reverb;
    reverb.prepare (48000.0);
    reverb.setParameters (0.55f, 2.5f, 0.4f, 0.0f);
    const auto left = impulseResponse (reverb, 2000);

    for (int i = 0; i < 1159; ++i)
        ASSERT_EQ (left[(size_t) i], 0.0f) << i;
    EXPECT_NE (left[1159], 0.0f);
}

TEST (ReverbEngine, UnpreparedEngineOutputsSilence)
{
    qor::Reverb reverb;
    // The inputs are non-zero so the test can show they are overwritten.
    std::vector<float> left (64, 1.0f), right (64, -1.0f);
    reverb.setParameters (0.55f, 2.5f, 0.4f, 20.0f);
    reverb.process (left.data(), right.data(), 64);
    for (size_t i = 0; i < 64; ++i)
    {
        EXPECT_EQ (left[i], 0.0f);
        EXPECT_EQ (right[i], 0.0f);
    }
}

TEST (ReverbEngine, NonFiniteInputIsTakenAsSilence)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    qor::Reverb clean, dirty;
    clean.prepare (48000.0);
    dirty.prepare (48000.0);

    // The clean run has zeros exactly where the dirty run has NaN or infinity. Bit-identical
    // outputs prove each non-finite sample entered as zero.
    std::vector<float> cl (20000, 0.0f), cr (20000, 0.0f);
    cl[0] = cr[0] = 1.0f;
    auto dl = cl, dr = cr;
    dl[100] = nan;
    dr[200] = inf;
    dl[300] = -inf;
    dr[300] = nan;

    clean.process (cl.data(), cr.data(), (int) cl.size());
    dirty.process (dl.data(), dr.data(), (int) dl.size());

    for (size_t i = 0; i < cl.size(); ++i)
    {
        ASSERT_EQ (dl[i], cl[i]) << i;
        ASSERT_EQ (dr[i], cr[i]) << i;
    }
}

TEST (ReverbEngine, PrepareAgainSilencesTheTailAndKeepsSizes)
{
    qor::Reverb reverb;
    reverb.prepare (48000.0);
    impulseResponse (reverb, 3000);

    // A second prepare keeps the capacities, restores the default delays and clears every buffer.
    // Silence in must then give silence out, with no leftover tail.
    reverb.prepare (48000.0);
    EXPECT_EQ (reverb.getLineCapacity (7), 5092);
    EXPECT_EQ (reverb.getLineDelay (0), 1104);

    std::vector<float> left (10000, 0.0f), right (10000, 0.0f);
    reverb.process (left.data(), right.data(), 10000);
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ (left[i], 0.0f) << i;
}

TEST (ReverbEngine, TailDecays)
{
    qor::Reverb reverb;
    reverb.prepare (48000.0);
    reverb.setParameters (0.55f, 1.0f, 0.4f, 20.0f);

    const auto response = impulseResponse (reverb, 48000 * 3);
    auto rms = [&] (int from, int to)
    {
        double sum = 0;
        for (int i = from; i < to; ++i)
            sum += (double) response[(size_t) i] * response[(size_t) i];
        return std::sqrt (sum / (to - from));
    };
    // The windows cover 0.1 to 0.3 s and 1.1 to 1.3 s. The early one starts after the 2119-sample
    // first arrival.
    const double early = rms (4800, 14400), late = rms (48000 + 4800, 48000 + 14400);
    // About 60 dB per second of decay: a second later the level is far lower.
    EXPECT_GT (early, 0.0);
    // A factor of 0.01 is 40 dB, which leaves margin under the roughly 60 dB a one-second decay
    // should give.
    EXPECT_LT (late, early * 0.01);
}
} // namespace
