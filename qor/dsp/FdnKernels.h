#pragma once

#include "qor/dsp/MirroredRing.h"
#include "qor/dsp/OutputStage.h"
#include "qor/dsp/ReverbDesign.h"
#include "qor/dsp/Vec8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// The feedback network's inner loops over a stretch: the input's finiteness
// guard, the eight damping filters, and the gains, Hadamard mix and write
// back of the eight lines, one sample at a time or eight at once. The wet
// pair goes to a sink: plain arrays, or the output stage into the host's
// channels.
namespace qor::fdn
{
using ring::maxStretch;
using namespace vec;
using design::hadamardScale;

// x itself when finite, else 0; written without a branch so loops vectorise.
static inline float finiteOrZero (float x) { return (x - x == 0.0f) ? x : 0.0f; }

// Eight lanes of PeakBits, for the loops that run eight samples at once.
struct PeakBits8
{
    Int8 bits {};

    void add (Vec8 x)
    {
        Int8 b;
        std::memcpy (&b, &x, sizeof b);
        b &= 0x7fffffff;
        bits = b > bits ? b : bits;
    }

    void addTo (PeakBits& peak) const
    {
        for (int lane = 0; lane < 8; ++lane)
            peak.bits = std::max (peak.bits, bits[lane]);
    }
};

static inline uint32_t isNonFinite (float x)
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u ? 1u : 0u;
}

// The eight damping filters over a stretch: each line's tap moves its state
// by `damping`; the new state is the filter's output.
static inline void dampLines (const float* const taps[8], float (*out)[maxStretch], float* state, float damping, int n)
{
    const float* __restrict t0 = taps[0]; const float* __restrict t1 = taps[1];
    const float* __restrict t2 = taps[2]; const float* __restrict t3 = taps[3];
    const float* __restrict t4 = taps[4]; const float* __restrict t5 = taps[5];
    const float* __restrict t6 = taps[6]; const float* __restrict t7 = taps[7];
    float s0 = state[0], s1 = state[1], s2 = state[2], s3 = state[3];
    float s4 = state[4], s5 = state[5], s6 = state[6], s7 = state[7];

    for (int i = 0; i < n; ++i)
    {
        s0 = (t0[i] - s0) * damping + s0; out[0][i] = s0;
        s1 = (t1[i] - s1) * damping + s1; out[1][i] = s1;
        s2 = (t2[i] - s2) * damping + s2; out[2][i] = s2;
        s3 = (t3[i] - s3) * damping + s3; out[3][i] = s3;
        s4 = (t4[i] - s4) * damping + s4; out[4][i] = s4;
        s5 = (t5[i] - s5) * damping + s5; out[5][i] = s5;
        s6 = (t6[i] - s6) * damping + s6; out[6][i] = s6;
        s7 = (t7[i] - s7) * damping + s7; out[7][i] = s7;
    }

    state[0] = s0; state[1] = s1; state[2] = s2; state[3] = s3;
    state[4] = s4; state[5] = s5; state[6] = s6; state[7] = s7;
}

// One step of the mix, for one sample (float) or eight at once (Vec8): the
// gains, the Hadamard butterflies, the values written back into the lines
// (diffused input added on even lines, subtracted on odd ones) and the wet
// output.
template <typename T>
static inline void mixStep (const T (&lp)[8], const float* gain, T e, T (&writeBack)[8], T& left, T& right)
{
    const T y0 = gain[0] * lp[0], y1 = gain[1] * lp[1], y2 = gain[2] * lp[2], y3 = gain[3] * lp[3];
    const T y4 = gain[4] * lp[4], y5 = gain[5] * lp[5], y6 = gain[6] * lp[6], y7 = gain[7] * lp[7];

    const T a0 = y0 + y1, a1 = y0 - y1, a2 = y2 + y3, a3 = y2 - y3;
    const T a4 = y4 + y5, a5 = y4 - y5, a6 = y6 + y7, a7 = y6 - y7;

    const T b0 = a0 + a2, b2 = a0 - a2, b1 = a1 + a3, b3 = a1 - a3;
    const T b4 = a4 + a6, b6 = a4 - a6, b5 = a5 + a7, b7 = a5 - a7;

    const T h0 = (b0 + b4) * hadamardScale, h4 = (b0 - b4) * hadamardScale;
    const T h1 = (b1 + b5) * hadamardScale, h5 = (b1 - b5) * hadamardScale;
    const T h2 = (b2 + b6) * hadamardScale, h6 = (b2 - b6) * hadamardScale;
    const T h3 = (b3 + b7) * hadamardScale, h7 = (b3 - b7) * hadamardScale;

    writeBack[0] = e + h0; writeBack[2] = e + h2; writeBack[4] = e + h4; writeBack[6] = e + h6;
    writeBack[1] = h1 - e; writeBack[3] = h3 - e; writeBack[5] = h5 - e; writeBack[7] = h7 - e;

    left = (((h2 + h0) + h4) + h6) * 0.5f;
    right = (((h3 + h1) + h5) + h7) * 0.5f;
}

// The mix over a stretch, one sample at a time (what the groups of eight
// leave over); sample i's wet pair goes to sink.put (first + i, ...).
template <typename Sink>
static inline void mixLines (const float (*lp)[maxStretch], const float* gain, const float* e,
                             float* const writeBack[8], Sink& sink, int first, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float in[8] = { lp[0][i], lp[1][i], lp[2][i], lp[3][i], lp[4][i], lp[5][i], lp[6][i], lp[7][i] };
        float out[8], left, right;
        mixStep (in, gain, e[i], out, left, right);
        for (int j = 0; j < 8; ++j)
            writeBack[j][i] = out[j];
        sink.put (first + i, left, right);
    }
}

// Eight samples of the eight lines at once: the rows (one line each) are
// transposed so the damping recurrence runs across all lines in one vector,
// then transposed back for the mix, which runs across the eight samples. The
// recurrence is the critical path; the mix of one group of samples overlaps
// the recurrence of the next. Same operations, same order, same bits.
// The wet pair of samples i .. i + 7 goes to sink.put8 (i, ...), inside the
// loop, so whatever the sink does with it overlaps the recurrence too.
// Damps and mixes the first (n / 8) * 8 samples; returns how many it did.
template <typename Sink>
static inline int dampAndMixInGroups (const float* const taps[8], float* state, float damping, const float* gain,
                                      const float* e, float* const writeBack[8], Sink& sink, int n)
{
    const Vec8 d = { damping, damping, damping, damping, damping, damping, damping, damping };
    Vec8 s = load8 (state);
    const int groups = n / 8;

    for (int group = 0; group < groups; ++group)
    {
        const int i = group * 8;
        Vec8 m[8];
        for (int j = 0; j < 8; ++j)
            m[j] = load8 (taps[j] + i);

        transpose8 (m); // m[k]: sample i + k of every line
        for (int k = 0; k < 8; ++k)
        {
            s = (m[k] - s) * d + s;
            m[k] = s;
        }
        transpose8 (m); // m[j]: line j over the eight samples

        Vec8 out[8], l, r;
        mixStep (m, gain, load8 (e + i), out, l, r);
        for (int j = 0; j < 8; ++j)
            store8 (writeBack[j] + i, out[j]);
        sink.put8 (i, l, r);
    }

    store8 (state, s);
    return groups * 8;
}
} // namespace qor::fdn
