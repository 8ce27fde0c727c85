#include "qor/dsp/Reverb.h"
#include "dsp/reference/ReferenceReverb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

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

class EngineIdentity : public ::testing::TestWithParam<IdentityCase> {};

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

    const int totalSamples = (int) (c.sampleRate * 1.5);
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

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, EngineIdentity, ::testing::Values (
    IdentityCase { 48000.0, 1, false },    IdentityCase { 48000.0, 7, true },
    IdentityCase { 48000.0, 32, false },   IdentityCase { 48000.0, 256, true },
    IdentityCase { 48000.0, 4096, false }, IdentityCase { 44100.0, 127, false },
    IdentityCase { 44100.0, 1000, true },  IdentityCase { 96000.0, 333, false },
    IdentityCase { 8000.0, 200, false },   IdentityCase { 192000.0, 512, true },
    IdentityCase { 22050.0, 2049, false }));

TEST (EngineIdentity, HostileSettingsStillMatch)
{
    // Clamped delays of one sample and a pre-delay at the end of its buffer
    // force the shortest stretches.
    qor::Reverb fast;
    qor::test::ReferenceReverb reference;
    fast.prepare (44100.0);
    reference.prepare (44100.0);

    const float inf = std::numeric_limits<float>::infinity();
    const float settings[][4] = { { -10.0f, 1.0f, 0.5f, 20.0f }, { 1.0e9f, 3.0f, 0.2f, -5.0f },
                                  { 0.3f, 0.05f, 1.0f, 1.0e9f }, { inf, inf, 0.5f, inf }, { -0.499f, 2.0f, 0.4f, 0.0f } };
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
} // namespace
