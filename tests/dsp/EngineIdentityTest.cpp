#include "core/dsp/Reverb.h"
#include "dsp/reference/ReferenceReverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
struct IdentityCase
{
    double sampleRate;
    int blockSize;
    bool monoInput; // both channels carry the same signal, as in the mono layout
};

std::ostream& operator<< (std::ostream& os, const IdentityCase& c)
{
    return os << c.sampleRate << " Hz, blocks of " << c.blockSize << (c.monoInput ? ", mono" : ", stereo");
}

class EngineIdentity : public ::testing::TestWithParam<IdentityCase>
{};

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

// The fast engine against the per-sample oracle: long noise, new settings at
// every block (including the ends of every range), the same bits out.
TEST_P (EngineIdentity, GivesTheSameBitsAsThePerSampleFormulas)
{
    const auto c = GetParam();
    qor::Reverb fast;
    qor::test::ReferenceReverb reference;
    fast.prepare (c.sampleRate);
    reference.prepare (c.sampleRate);

    std::mt19937 random (1234u + (unsigned) c.blockSize);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f), sample (-1.0f, 1.0f);
    auto pick = [&] (float lo, float hi)
    {
        const float u = unit (random);
        return u < 0.1f ? lo : u > 0.9f ? hi : lo + (hi - lo) * unit (random);
    };

    // At least a few thousand samples, so even the lowest rate's rings go
    // round many times.
    const int totalSamples = std::max ((int) (c.sampleRate * 1.5), 4000);
    std::vector<float> fl ((size_t) c.blockSize), fr ((size_t) c.blockSize), rl, rr;

    for (int done = 0; done < totalSamples; done += c.blockSize)
    {
        const float size = pick (0.0f, 1.0f), decay = pick (0.2f, 10.0f), damp = pick (0.0f, 1.0f), pre = pick (0.0f, 150.0f);
        fast.setParameters (size, decay, damp, pre);
        reference.setParameters (size, decay, damp, pre);

        for (size_t i = 0; i < fl.size(); ++i)
        {
            // Quiet stretches let the tail decay towards denormals too.
            const bool quiet = (done / 4096) % 3 == 2;
            fl[i] = quiet ? 0.0f : sample (random);
            fr[i] = c.monoInput ? fl[i] : (quiet ? 0.0f : sample (random));
        }
        if (done % 7919 < c.blockSize)
            fl[0] = std::numeric_limits<float>::quiet_NaN();

        rl = fl;
        rr = fr;
        fast.process (fl.data(), fr.data(), c.blockSize);
        reference.process (rl.data(), rr.data(), c.blockSize);

        for (size_t i = 0; i < fl.size(); ++i)
        {
            ASSERT_TRUE (sameBits (fl[i], rl[i])) << "left, sample " << done + (int) i << ": " << fl[i] << " vs " << rl[i];
            ASSERT_TRUE (sameBits (fr[i], rr[i])) << "right, sample " << done + (int) i << ": " << fr[i] << " vs " << rr[i];
        }
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, EngineIdentity,
                          ::testing::Values (IdentityCase { 48000.0, 1, false }, IdentityCase { 48000.0, 7, true },
                                             IdentityCase { 48000.0, 32, false }, IdentityCase { 48000.0, 256, true },
                                             IdentityCase { 48000.0, 4096, false }, IdentityCase { 44100.0, 127, false },
                                             IdentityCase { 44100.0, 1000, true }, IdentityCase { 96000.0, 333, false },
                                             IdentityCase { 8000.0, 200, false }, IdentityCase { 192000.0, 512, true },
                                             IdentityCase { 22050.0, 2049, false },
                                             // so low a rate that the diffusers have no delay at all
                                             IdentityCase { 100.0, 3, false }));

TEST (EngineIdentity, HostileSettingsStillMatch)
{
    // Clamped delays of one sample and a pre-delay at the end of its buffer
    // force the shortest stretches.
    qor::Reverb fast;
    qor::test::ReferenceReverb reference;
    fast.prepare (44100.0);
    reference.prepare (44100.0);

    const float inf = std::numeric_limits<float>::infinity();
    const float settings[][4] = { { -10.0f, 1.0f, 0.5f, 20.0f },
                                  { 1.0e9f, 3.0f, 0.2f, -5.0f },
                                  { 0.3f, 0.05f, 1.0f, 1.0e9f },
                                  { inf, inf, 0.5f, inf },
                                  { -0.499f, 2.0f, 0.4f, 0.0f } };
    std::mt19937 random (99);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    std::vector<float> fl (999), fr (999);

    for (int round = 0; round < 40; ++round)
    {
        const auto& s = settings[round % 5];
        fast.setParameters (s[0], s[1], s[2], s[3]);
        reference.setParameters (s[0], s[1], s[2], s[3]);
        for (size_t i = 0; i < fl.size(); ++i)
        {
            fl[i] = sample (random);
            fr[i] = sample (random);
        }
        auto rl = fl, rr = fr;
        fast.process (fl.data(), fr.data(), (int) fl.size());
        reference.process (rl.data(), rr.data(), (int) rl.size());
        for (size_t i = 0; i < fl.size(); ++i)
        {
            ASSERT_TRUE (sameBits (fl[i], rl[i])) << "round " << round << " sample " << i;
            ASSERT_TRUE (sameBits (fr[i], rr[i])) << "round " << round << " sample " << i;
        }
    }
}
// Hosts change their block length as they please (and a block longer than
// the engine's longest stretch arrives as several stretches): short blocks,
// then longer ones, then short again, must still give the oracle's bits.
TEST (EngineIdentity, BlocksOfChangingLengthMatch)
{
    qor::Reverb fast;
    qor::test::ReferenceReverb reference;
    fast.prepare (48000.0);
    reference.prepare (48000.0);
    fast.setParameters (0.0f, 3.0f, 0.3f, 0.0f); // the shortest delays: stretches meet the ends of the rings often
    reference.setParameters (0.0f, 3.0f, 0.3f, 0.0f);

    std::mt19937 random (5);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    const int lengths[] = { 3, 16, 1, 40, 17, 64, 256, 5, 600, 100, 2, 1024, 31 };
    int done = 0;
    for (int round = 0; done < 96000; ++round)
    {
        const int n = lengths[round % (int) std::size (lengths)];
        std::vector<float> fl ((size_t) n), fr ((size_t) n);
        for (size_t i = 0; i < fl.size(); ++i)
        {
            fl[i] = sample (random);
            fr[i] = sample (random);
        }
        auto rl = fl, rr = fr;
        fast.process (fl.data(), fr.data(), n);
        reference.process (rl.data(), rr.data(), n);
        for (size_t i = 0; i < fl.size(); ++i)
        {
            ASSERT_TRUE (sameBits (fl[i], rl[i])) << "left, sample " << done + (int) i << " (blocks of " << n << ")";
            ASSERT_TRUE (sameBits (fr[i], rr[i])) << "right, sample " << done + (int) i << " (blocks of " << n << ")";
        }
        done += n;
    }
}

// The plug-in's path: the engine reads the host's channels and writes the
// output stage's result over them. Against the oracle's wet pair put
// through the output stage's formulas, and the peaks of the block in and
// out, for mono and stereo, odd block lengths and a NaN from the host.
struct InPlaceCase
{
    int channels;
    float width, mix;
    int blockSize;
};

std::ostream& operator<< (std::ostream& os, const InPlaceCase& c)
{
    return os << c.channels << " ch, width " << c.width << ", mix " << c.mix << ", blocks of " << c.blockSize;
}

class EngineInPlace : public ::testing::TestWithParam<InPlaceCase>
{};

float largestMagnitude (const std::vector<float>& a, const std::vector<float>& b, int channels)
{
    float peak = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
    {
        peak = std::isnan (a[i]) || std::isnan (peak) ? std::numeric_limits<float>::quiet_NaN() : std::max (peak, std::abs (a[i]));
        if (channels == 2)
            peak = std::isnan (b[i]) || std::isnan (peak) ? std::numeric_limits<float>::quiet_NaN() : std::max (peak, std::abs (b[i]));
    }
    return peak;
}

TEST_P (EngineInPlace, MatchesTheOracleThroughTheOutputStage)
{
    const auto c = GetParam();
    qor::Reverb fast, apart, crossed; // in place; into outputs of their own; each output over the other input
    qor::test::ReferenceReverb reference;
    for (auto* engine : { &fast, &apart, &crossed })
        engine->prepare (48000.0);
    reference.prepare (48000.0);

    std::mt19937 random (77u + (unsigned) c.blockSize);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f), sample (-1.0f, 1.0f);
    std::vector<float> first ((size_t) c.blockSize), second ((size_t) c.blockSize);

    for (int block = 0; block < 200; ++block)
    {
        const float size = unit (random), decay = 0.2f + 9.8f * unit (random), damp = unit (random), pre = 150.0f * unit (random);
        for (auto* engine : { &fast, &apart, &crossed })
            engine->setParameters (size, decay, damp, pre);
        reference.setParameters (size, decay, damp, pre);

        for (size_t i = 0; i < first.size(); ++i)
        {
            first[i] = sample (random);
            second[i] = sample (random);
        }
        if (block == 50)
            first[first.size() / 2] = std::numeric_limits<float>::quiet_NaN();
        if (c.channels == 1)
            second = first; // the one channel feeds both of the engine's inputs

        // What the host's channels must hold afterwards.
        auto wetLeft = first, wetRight = second;
        reference.process (wetLeft.data(), wetRight.data(), c.blockSize);
        std::vector<float> expected0 (first.size()), expected1 (first.size());
        for (size_t i = 0; i < first.size(); ++i)
        {
            const float mid = (wetLeft[i] + wetRight[i]) * 0.5f;
            const float side = ((wetLeft[i] - wetRight[i]) * 0.5f) * c.width;
            expected0[i] = first[i] * (1.0f - c.mix) + (mid + side) * c.mix;
            expected1[i] = second[i] * (1.0f - c.mix) + (mid - side) * c.mix;
        }
        const float inputPeak = largestMagnitude (first, second, c.channels);
        const float outputPeak = largestMagnitude (expected0, expected1, c.channels);

        // The same from separate inputs: into outputs of their own, and (stereo)
        // each output written over the other channel's input.
        const qor::OutputStage stage { c.width, c.mix };
        std::vector<float> apart0 (first.size()), apart1 (first.size());
        const auto apartPeaks = apart.processInto (first.data(), second.data(), apart0.data(), c.channels == 2 ? apart1.data() : nullptr,
                                                   c.blockSize, stage);
        auto crossedFirst = first, crossedSecond = second;
        if (c.channels == 2)
            crossed.processInto (crossedFirst.data(), crossedSecond.data(), crossedSecond.data(), crossedFirst.data(), c.blockSize, stage);

        const auto peaks = fast.processInPlace (first.data(), c.channels == 2 ? second.data() : nullptr, c.blockSize, stage);
        ASSERT_TRUE (sameBits (apartPeaks.input, peaks.input) && sameBits (apartPeaks.output, peaks.output)) << "block " << block;
        for (size_t i = 0; i < first.size(); ++i)
        {
            ASSERT_TRUE (sameBits (apart0[i], first[i])) << "block " << block << ", apart, first channel, sample " << i;
            if (c.channels == 2)
            {
                ASSERT_TRUE (sameBits (apart1[i], second[i])) << "block " << block << ", apart, second channel, sample " << i;
                ASSERT_TRUE (sameBits (crossedSecond[i], first[i])) << "block " << block << ", crossed, first channel, sample " << i;
                ASSERT_TRUE (sameBits (crossedFirst[i], second[i])) << "block " << block << ", crossed, second channel, sample " << i;
            }
        }

        for (size_t i = 0; i < first.size(); ++i)
        {
            ASSERT_TRUE (sameBits (first[i], expected0[i])) << "block " << block << ", first channel, sample " << i;
            if (c.channels == 2)
                ASSERT_TRUE (sameBits (second[i], expected1[i])) << "block " << block << ", second channel, sample " << i;
        }
        ASSERT_TRUE (sameBits (peaks.input, inputPeak) || (std::isnan (peaks.input) && std::isnan (inputPeak))) << "block " << block;
        ASSERT_TRUE (sameBits (peaks.output, outputPeak) || (std::isnan (peaks.output) && std::isnan (outputPeak))) << "block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P (LayoutsWidthsAndMixes, EngineInPlace,
                          ::testing::Values (InPlaceCase { 2, 1.0f, 0.35f, 256 }, InPlaceCase { 2, 0.0f, 1.0f, 37 },
                                             InPlaceCase { 2, 2.0f, 0.5f, 1 }, InPlaceCase { 2, 1.0f, 0.0f, 300 },
                                             InPlaceCase { 1, 1.0f, 0.35f, 256 }, InPlaceCase { 1, 0.5f, 1.0f, 13 }));

// Before prepare() the wet pair is silence: the output stage leaves the dry
// signal scaled by 1 - mix.
TEST (EngineInPlace, UnpreparedGivesTheDrySignalOnly)
{
    qor::Reverb engine;
    std::vector<float> first { 0.5f, -1.0f, 0.25f }, second { -0.5f, 2.0f, 0.0f };
    const auto peaks = engine.processInPlace (first.data(), second.data(), 3, { 1.0f, 0.25f });
    EXPECT_EQ (first, (std::vector<float> { 0.375f, -0.75f, 0.1875f }));
    EXPECT_EQ (second, (std::vector<float> { -0.375f, 1.5f, 0.0f }));
    EXPECT_EQ (peaks.input, 2.0f);
    EXPECT_EQ (peaks.output, 1.5f);

    std::vector<float> mono { 0.5f, -1.0f };
    const auto monoPeaks = engine.processInPlace (mono.data(), nullptr, 2, { 1.0f, 0.25f });
    EXPECT_EQ (mono, (std::vector<float> { 0.375f, -0.75f }));
    EXPECT_EQ (monoPeaks.input, 1.0f);
    EXPECT_EQ (monoPeaks.output, 0.75f);
}
} // namespace

// Denormals flushed, as the plug-in runs the engine: only then does a tail
// die away to +0.0 in finite time, and the engine fall asleep.
class FlushDenormalsHere
{
public:
#if defined(__SSE__)
    FlushDenormalsHere() : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040); } // FTZ and DAZ
    ~FlushDenormalsHere() { _mm_setcsr (saved); }

private:
    unsigned saved;
#elif defined(__aarch64__)
    FlushDenormalsHere()
    {
        asm volatile("mrs %0, fpcr" : "=r"(saved));
        asm volatile("msr fpcr, %0" ::"r"(saved | (1ull << 24))); // FZ
    }
    ~FlushDenormalsHere() { asm volatile("msr fpcr, %0" ::"r"(saved)); }

private:
    uint64_t saved;
#endif
};

// Asleep, the engine skips the network; its output must still be the
// oracle's, bit for bit: a burst, silence until it sleeps, a click in the
// middle of a block that wakes it, silence again (with -0.0 on one side,
// which sums to +0.0), and -0.0 on both sides, which wakes it. Blocks of
// a length that splits into stretches and groups unevenly. With little
// damping the network settles on values too small to decay further (once
// denormals are flushed) instead of +0.0: its wet pair asleep is then a
// constant, not silence.
struct SleepCase
{
    float damp;
    bool settlesOnSilence;
};

class EngineSleep : public ::testing::TestWithParam<SleepCase>
{};

TEST_P (EngineSleep, SleepsWhenSilentAndWakesWithTheOraclesBits)
{
    FlushDenormalsHere flushed;
    const auto c = GetParam();
    const double rate = 48000.0;
    qor::Reverb fast, mixed; // the wet pair alone; the output stage into the host's channels
    qor::test::ReferenceReverb reference;
    fast.prepare (rate);
    mixed.prepare (rate);
    reference.prepare (rate);
    EXPECT_TRUE (fast.isAsleep()); // all of it +0.0 from the start
    for (auto* engine : { &fast, &mixed })
        engine->setParameters (0.3f, 0.2f, c.damp, 10.0f);
    reference.setParameters (0.3f, 0.2f, c.damp, 10.0f);
    const qor::OutputStage stage { 1.3f, 0.3f };

    const int block = 300;
    const int clickAt = (int) (6.0 * rate) + 137, minusZeroAt = (int) (12.0 * rate) + 11, end = (int) (15.0 * rate);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    int fellAsleep = -1, wokeAt = -1, sleptAgain = -1, wokeByMinusZero = -1;
    bool asleepBeforeClick = false, wetWhileAsleep = false;
    for (int done = 0; done < end; done += block)
    {
        const bool asleepBefore = fast.isAsleep(); // this block is then made asleep, unless it wakes it
        std::vector<float> fl (block), fr (block);
        for (int i = 0; i < block; ++i)
        {
            const int t = done + i;
            fl[(size_t) i] = t < (int) (0.2 * rate) ? sample (random) : t == clickAt ? 1.0f : t >= minusZeroAt ? -0.0f : 0.0f;
            fr[(size_t) i] = t < (int) (0.2 * rate) ? sample (random) : t >= minusZeroAt || (t > clickAt && t % 2 == 1) ? -0.0f : 0.0f;
        }
        const auto dryLeft = fl, dryRight = fr;
        auto rl = fl, rr = fr, ml = fl, mr = fr;
        fast.process (fl.data(), fr.data(), block);
        reference.process (rl.data(), rr.data(), block);
        mixed.processInPlace (ml.data(), mr.data(), block, stage);
        for (int i = 0; i < block; ++i)
        {
            ASSERT_TRUE (sameBits (fl[(size_t) i], rl[(size_t) i])) << "left, sample " << done + i;
            ASSERT_TRUE (sameBits (fr[(size_t) i], rr[(size_t) i])) << "right, sample " << done + i;
            float out0 = dryLeft[(size_t) i], out1 = dryRight[(size_t) i];
            stage.apply (rl[(size_t) i], rr[(size_t) i], out0, out1);
            ASSERT_TRUE (sameBits (ml[(size_t) i], out0)) << "mixed left, sample " << done + i;
            ASSERT_TRUE (sameBits (mr[(size_t) i], out1)) << "mixed right, sample " << done + i;
        }
        ASSERT_EQ (mixed.isAsleep(), fast.isAsleep()) << "after sample " << done + block;
        if (asleepBefore && fast.isAsleep())
            wetWhileAsleep = wetWhileAsleep || fl[0] != 0.0f || fr[0] != 0.0f;

        const int next = done + block;
        if (fast.isAsleep() && fellAsleep < 0)
            fellAsleep = next;
        if (next <= clickAt)
            asleepBeforeClick = fast.isAsleep();
        if (next > clickAt && wokeAt < 0 && ! fast.isAsleep())
            wokeAt = next;
        if (wokeAt > 0 && next < minusZeroAt && fast.isAsleep() && sleptAgain < 0)
            sleptAgain = next;
        if (next > minusZeroAt && ! fast.isAsleep() && wokeByMinusZero < 0)
            wokeByMinusZero = next;
    }
    EXPECT_GT (fellAsleep, (int) (0.2 * rate)) << "asleep while the tail still rang";
    EXPECT_TRUE (asleepBeforeClick) << "never fell asleep before the click (at " << clickAt << ")";
    EXPECT_EQ (wokeAt, clickAt - clickAt % block + block) << "the click's block did not wake it";
    EXPECT_GT (sleptAgain, 0) << "did not fall asleep again after the click";
    EXPECT_EQ (wokeByMinusZero, minusZeroAt - minusZeroAt % block + block) << "-0.0 on both sides did not wake it";
    EXPECT_EQ (wetWhileAsleep, ! c.settlesOnSilence) << "the wet pair while asleep";
}

INSTANTIATE_TEST_SUITE_P (Damping, EngineSleep, ::testing::Values (SleepCase { 0.4f, true }, SleepCase { 0.05f, false }),
                          [] (const auto& row)
                          { return row.param.settlesOnSilence ? std::string ("SettlesOnSilence") : std::string ("SettlesOnAConstant"); });
