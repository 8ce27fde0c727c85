#pragma once

#include "core/dsp/OutputStage.h"
#include "core/dsp/ReverbDesign.h"
#include "core/dsp/Vec8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// The engine's inner loops over a stretch: the input's finiteness guard, the
// diffusers, the eight damping filters, and the gains, Hadamard mix and
// write back of the eight lines, one sample at a time or eight at once. The
// wet pair goes to a sink: plain arrays, or the output stage into the host's
// channels.
namespace qor::fdn
{
using namespace vec;
using design::hadamardScale;
using design::numDiffusers;
using design::numLines;

// Loops over the eight lines, the four diffusers or the eight samples of a
// group are unrolled whatever the optimisation level: at -O2 GCC keeps them
// as loops, and the values they carry (the damping state among them) then
// go through memory on every step, which halves the engine's speed.
#define QOR_UNROLLED _Pragma ("GCC unroll 8")

// x itself when finite, else 0; written without a branch so loops vectorise.
QOR_KERNEL float finiteOrZero (float x) { return (x - x == 0.0f) ? x : 0.0f; }

// Eight lanes of PeakBits, for the loops that run eight samples at once.
struct PeakBits8
{
    Int8 bits {};

    __attribute__ ((always_inline)) void add (Vec8 x) // inlined, as every kernel taking a vector (see Vec8.h)
    {
        Int8 b;
        std::memcpy (&b, &x, sizeof b);
        b &= 0x7fffffff;
        bits = b > bits ? b : bits;
    }

    void addTo (PeakBits& peak) const { peak.bits = std::max (peak.bits, maxOfLanes (bits)); }
};

QOR_KERNEL uint32_t isNonFinite (float x)
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u ? 1u : 0u;
}

QOR_KERNEL uint32_t bitsOf (float x)
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits;
}

// What takeInput() saw of the mono input.
struct InputSeen
{
    bool nonFinite = false; // some sample came out infinite or NaN
    bool silent = false;    // every sample is +0.0, bit for bit
};

// The mono input, (left + right) * 0.5, written to `in`, with the peak of
// the first `measured` channels (0, 1 or 2) added to `peak`. Eight samples
// at a time by hand, so that every optimisation level runs it as vectors.
template <int measured>
QOR_KERNEL InputSeen takeInput (const float* left, const float* right, float* in, int n, PeakBits& peak)
{
    Int8 nonFinite {}, anyBits {};
    PeakBits8 peak8;
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const Vec8 l = load8 (left + i), r = load8 (right + i);
        const Vec8 x = (l + r) * 0.5f;
        store8 (in + i, x);
        Int8 bits;
        std::memcpy (&bits, &x, sizeof bits);
        nonFinite |= (bits & 0x7f800000) == 0x7f800000;
        anyBits |= bits;
        if constexpr (measured > 0)
            peak8.add (l);
        if constexpr (measured > 1)
            peak8.add (r);
    }
    uint32_t anyNonFinite = 0, anyBit = 0;
    for (; i < n; ++i)
    {
        in[i] = (left[i] + right[i]) * 0.5f;
        anyNonFinite |= isNonFinite (in[i]);
        anyBit |= bitsOf (in[i]);
        if constexpr (measured > 0)
            peak.add (left[i]);
        if constexpr (measured > 1)
            peak.add (right[i]);
    }
    peak8.addTo (peak);
    anyNonFinite |= orOfLanes (nonFinite);
    anyBit |= orOfLanes (anyBits);
    return { anyNonFinite != 0, anyBit == 0 };
}

// Whether n samples from p all have the bits of value.
QOR_KERNEL bool allAre (const float* p, int n, float value)
{
    const uint32_t valueBits = bitsOf (value);
    const Int8 expected = { (int) valueBits, (int) valueBits, (int) valueBits, (int) valueBits,
                            (int) valueBits, (int) valueBits, (int) valueBits, (int) valueBits };
    Int8 differ {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Int8 bits;
        std::memcpy (&bits, p + i, sizeof bits);
        differ |= bits ^ expected;
    }
    uint32_t anyDiffer = orOfLanes (differ);
    for (; i < n; ++i)
        anyDiffer |= bitsOf (p[i]) ^ valueBits;
    return anyDiffer == 0;
}

// Whether n samples of both channels are all +0.0, bit for bit: digital
// silence. Sixteen frames a step, the two channels ORed together. With
// writesZeros, +0.0 goes into first and, unless it is null, second in the
// same pass: for outputs apart from the inputs, which an ordinary block
// overwrites anyway should the input not be silent.
template <bool writesZeros>
QOR_KERNEL bool silentInput (const float* left, const float* right, int n, float* first, float* second)
{
    Int8 any0 {}, any1 {};
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        Int8 l0, r0, l1, r1;
        std::memcpy (&l0, left + i, sizeof l0);
        std::memcpy (&r0, right + i, sizeof r0);
        std::memcpy (&l1, left + i + 8, sizeof l1);
        std::memcpy (&r1, right + i + 8, sizeof r1);
        any0 |= l0 | r0;
        any1 |= l1 | r1;
        if constexpr (writesZeros)
        {
            const Vec8 zero {};
            store8 (first + i, zero);
            store8 (first + i + 8, zero);
            if (second != nullptr)
            {
                store8 (second + i, zero);
                store8 (second + i + 8, zero);
            }
        }
    }
    uint32_t any = orOfLanes (any0 | any1);
    for (; i < n; ++i)
    {
        any |= bitsOf (left[i]) | bitsOf (right[i]);
        if constexpr (writesZeros)
        {
            first[i] = 0.0f;
            if (second != nullptr)
                second[i] = 0.0f;
        }
    }
    return any == 0;
}

QOR_KERNEL bool bothSilent (const float* left, const float* right, int n) { return silentInput<false> (left, right, n, nullptr, nullptr); }

// The sink's share of a stretch whose wet pair is the same throughout:
// what a network at a fixed point gives.
template <typename Sink>
QOR_KERNEL void putHeldWet (Sink& sink, int n, float left, float right)
{
    const Vec8 l = { left, left, left, left, left, left, left, left }, r = { right, right, right, right, right, right, right, right };
    int i = 0;
    for (; i + 8 <= n; i += 8)
        sink.put8 (i, l, r);
    for (; i < n; ++i)
        sink.put (i, left, right);
}

// One step of the mix, for one sample (float) or eight at once (Vec8): the
// gains, the Hadamard butterflies, the values written back into the lines
// (diffused input added on even lines, subtracted on odd ones) and the wet
// output.
template <typename T>
QOR_KERNEL void mixStep (const T (&lp)[8], const float* gain, T e, T (&writeBack)[8], T& left, T& right)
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

    writeBack[0] = e + h0;
    writeBack[2] = e + h2;
    writeBack[4] = e + h4;
    writeBack[6] = e + h6;
    writeBack[1] = h1 - e;
    writeBack[3] = h3 - e;
    writeBack[5] = h5 - e;
    writeBack[7] = h7 - e;

    left = (((h2 + h0) + h4) + h6) * 0.5f;
    right = (((h3 + h1) + h5) + h7) * 0.5f;
}

// Where one stretch reads and writes: contiguous runs in the rings.
struct StretchRuns
{
    const float* delayed; // the pre-delay's output
    const float* diffuserTap[numDiffusers];
    float* diffuserWrite[numDiffusers];
    const float* lineTap[numLines];
    float* lineWrite[numLines];
};

QOR_KERNEL float loadAs (const float* p, float) { return *p; }
QOR_KERNEL Vec8 loadAs (const float* p, Vec8) { return load8 (p); }
QOR_KERNEL void storeAs (float* p, float x) { *p = x; }
QOR_KERNEL void storeAs (float* p, Vec8 x) { store8 (p, x); }

// The four allpass diffusers in series, for sample i (float) or samples
// i .. i + 7 (Vec8); returns the diffused input.
template <typename T>
QOR_KERNEL T diffuse (const StretchRuns& runs, int i)
{
    T u = loadAs (runs.delayed + i, T {});
    QOR_UNROLLED
    for (int k = 0; k < numDiffusers; ++k)
    {
        const T y = u * (-design::diffuserGain) + loadAs (runs.diffuserTap[k] + i, T {});
        storeAs (runs.diffuserWrite[k] + i, y * design::diffuserGain + u);
        u = y;
    }
    return u;
}

// Samples i .. i + 7 of the eight line taps, one sample per vector (lanes:
// the lines), moved through the damping recurrence s += (tap - s) * d. Each
// vector is loaded as two halves, lines j and j + 4, so the transpose needs
// no shuffle across the halves.
QOR_KERNEL void dampGroup (const StretchRuns& runs, int i, Vec8 d, Vec8& s, Vec8 (&m)[8])
{
    QOR_UNROLLED
    for (int j = 0; j < 4; ++j)
    {
        m[j] = loadHalves (runs.lineTap[j] + i, runs.lineTap[j + 4] + i);
        m[j + 4] = loadHalves (runs.lineTap[j] + i + 4, runs.lineTap[j + 4] + i + 4);
    }
    transposeHalves (m); // m[k]: sample i + k of every line
    QOR_UNROLLED
    for (int k = 0; k < 8; ++k)
    {
        s = (m[k] - s) * d + s;
        m[k] = s;
    }
}

// The mix of samples i .. i + 7, their values written back into the lines
// and their wet pair handed to the sink.
template <typename Sink>
QOR_KERNEL void mixGroup (const StretchRuns& runs, int i, Vec8 (&damped)[8], const float* gain, Sink& sink)
{
    const Vec8 e = diffuse<Vec8> (runs, i);
    transpose8 (damped); // damped[j]: line j over the eight samples
    Vec8 out[8], l, r;
    mixStep (damped, gain, e, out, l, r);
    QOR_UNROLLED
    for (int j = 0; j < numLines; ++j)
        store8 (runs.lineWrite[j] + i, out[j]);
    sink.put8 (i, l, r);
}

// The stretch eight samples at a time: the rows (one line each) are
// transposed so the damping recurrence runs across all lines in one vector,
// then transposed back for the mix, which runs across the eight samples.
//
// The recurrence is the critical path: three dependent operations a sample
// that nothing can shorten. Everything else (diffusers, mix, output) is
// independent work the processor can do while it waits, if that work is in
// flight beside it. So the recurrence runs one group ahead: the loop damps
// group g + 1 before it diffuses and mixes group g, whose damped values are
// long ready, and the processor's scheduler never fills up with work that
// waits for the recurrence. Same operations on the same values, same bits.
//
// Handles the first (n / 8) * 8 samples; returns how many it did.
template <typename Sink>
QOR_KERNEL int dampAndMixInGroups (const StretchRuns& runs, float* state, float damping, const float* gain, Sink& sink, int n)
{
    const int groups = n / 8;
    if (groups == 0)
        return 0;

    const Vec8 d = { damping, damping, damping, damping, damping, damping, damping, damping };
    Vec8 s = load8 (state);
    Vec8 damped[8];
    dampGroup (runs, 0, d, s, damped);

    for (int group = 1; group < groups; ++group)
    {
        Vec8 next[8];
        dampGroup (runs, group * 8, d, s, next);
        mixGroup (runs, group * 8 - 8, damped, gain, sink);
        QOR_UNROLLED
        for (int k = 0; k < 8; ++k)
            damped[k] = next[k];
    }
    mixGroup (runs, groups * 8 - 8, damped, gain, sink);

    store8 (state, s);
    return groups * 8;
}

// One sample at a time, for what the groups of eight leave over.
template <typename Sink>
QOR_KERNEL void dampAndMixEach (const StretchRuns& runs, float* state, float damping, const float* gain, Sink& sink, int from, int n)
{
    for (int i = from; i < n; ++i)
    {
        const float e = diffuse<float> (runs, i);
        float lp[8], out[8], left, right;
        QOR_UNROLLED
        for (int j = 0; j < numLines; ++j)
        {
            state[j] = (runs.lineTap[j][i] - state[j]) * damping + state[j];
            lp[j] = state[j];
        }
        mixStep (lp, gain, e, out, left, right);
        QOR_UNROLLED
        for (int j = 0; j < numLines; ++j)
            runs.lineWrite[j][i] = out[j];
        sink.put (i, left, right);
    }
}
} // namespace qor::fdn
