#include "qor/dsp/Reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qor
{
namespace
{
constexpr double baseLineMs[Reverb::numLines] = { 23, 29, 31, 37, 41, 43, 47, 53 };
constexpr double diffuserMs[Reverb::numDiffusers] = { 8, 11, 13, 17 };
constexpr float diffuserGain = 0.6f;
constexpr float hadamardScale = 0.35355338f; // nearest float to 1 / sqrt (8)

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

// x itself when finite, else 0; written without a branch so loops vectorise.
inline float finiteOrZero (float x) { return (x - x == 0.0f) ? x : 0.0f; }

// Each circular buffer of `size` samples is stored with a mirror of its
// first min (size, maxStretch) samples after it. A stretch of n <= that many
// samples then reads from any start as one contiguous run, and writes as one
// run too, after which the two copies are brought back in step.
inline int mirrorLength (int size) { return std::min (size, Reverb::maxStretch); }

inline void allocateRing (std::vector<float>& ring, int size)
{
    ring.assign ((size_t) (size + mirrorLength (size)), 0.0f);
}

inline void afterWrite (float* ring, int size, int start, int n)
{
    const int end = start + n;
    if (end > size) // the run went past the end: those samples belong at the start
        std::copy (ring + size, ring + end, ring);
    const int mirrored = mirrorLength (size);
    if (start < mirrored) // it touched samples that have a mirror
        std::copy (ring + start, ring + std::min (end, mirrored), ring + size + start);
}

// (position - delay) on a ring, for 0 <= position < size and 0 <= delay < size.
inline int32_t behind (int32_t position, int32_t delay, int32_t size)
{
    const int32_t p = position - delay;
    return p < 0 ? p + size : p;
}

inline int32_t advance (int32_t position, int n, int32_t size)
{
    position += n;
    return position >= size ? position - size : position;
}

inline uint32_t isNonFinite (float x)
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u ? 1u : 0u;
}

// The eight damping filters over a stretch: each line's tap moves its state
// by `damping`; the new state is the filter's output.
inline void dampLines (const float* const taps[8], float (*out)[Reverb::maxStretch], float* state, float damping, int n)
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
inline void mixStep (const T (&lp)[8], const float* gain, T e, T (&writeBack)[8], T& left, T& right)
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
// leave over).
inline void mixLines (const float (*lp)[Reverb::maxStretch], const float* gain, const float* e,
                      float* const writeBack[8], float* left, float* right, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float in[8] = { lp[0][i], lp[1][i], lp[2][i], lp[3][i], lp[4][i], lp[5][i], lp[6][i], lp[7][i] };
        float out[8];
        mixStep (in, gain, e[i], out, left[i], right[i]);
        for (int j = 0; j < 8; ++j)
            writeBack[j][i] = out[j];
    }
}

// Eight samples of the eight lines at once: the rows (one line each) are
// transposed so the damping recurrence runs across all lines in one vector,
// then transposed back for the mix, which runs across the eight samples. The
// recurrence is the critical path; the mix of one group of samples overlaps
// the recurrence of the next. Same operations, same order, same bits.
typedef float Vec8 __attribute__ ((vector_size (32)));
typedef int Mask8 __attribute__ ((vector_size (32)));

// Lanes picked from a (0..7) and b (8..15).
#if defined(__clang__)
 #define shuffle8(a, b, ...) __builtin_shufflevector (a, b, __VA_ARGS__)
#else
 #define shuffle8(a, b, ...) __builtin_shuffle (a, b, Mask8 { __VA_ARGS__ })
#endif

inline Vec8 load8 (const float* p)
{
    Vec8 v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void store8 (float* p, Vec8 v) { std::memcpy (p, &v, sizeof v); }

inline void transpose8 (Vec8 (&m)[8])
{
    const Vec8 t0 = shuffle8 (m[0], m[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const Vec8 t1 = shuffle8 (m[0], m[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const Vec8 t2 = shuffle8 (m[2], m[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const Vec8 t3 = shuffle8 (m[2], m[3], 2, 10, 3, 11, 6, 14, 7, 15);
    const Vec8 t4 = shuffle8 (m[4], m[5], 0, 8, 1, 9, 4, 12, 5, 13);
    const Vec8 t5 = shuffle8 (m[4], m[5], 2, 10, 3, 11, 6, 14, 7, 15);
    const Vec8 t6 = shuffle8 (m[6], m[7], 0, 8, 1, 9, 4, 12, 5, 13);
    const Vec8 t7 = shuffle8 (m[6], m[7], 2, 10, 3, 11, 6, 14, 7, 15);

    const Vec8 u0 = shuffle8 (t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    const Vec8 u1 = shuffle8 (t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    const Vec8 u2 = shuffle8 (t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    const Vec8 u3 = shuffle8 (t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    const Vec8 u4 = shuffle8 (t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
    const Vec8 u5 = shuffle8 (t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
    const Vec8 u6 = shuffle8 (t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
    const Vec8 u7 = shuffle8 (t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);

    m[0] = shuffle8 (u0, u4, 0, 1, 2, 3, 8, 9, 10, 11);
    m[1] = shuffle8 (u1, u5, 0, 1, 2, 3, 8, 9, 10, 11);
    m[2] = shuffle8 (u2, u6, 0, 1, 2, 3, 8, 9, 10, 11);
    m[3] = shuffle8 (u3, u7, 0, 1, 2, 3, 8, 9, 10, 11);
    m[4] = shuffle8 (u0, u4, 4, 5, 6, 7, 12, 13, 14, 15);
    m[5] = shuffle8 (u1, u5, 4, 5, 6, 7, 12, 13, 14, 15);
    m[6] = shuffle8 (u2, u6, 4, 5, 6, 7, 12, 13, 14, 15);
    m[7] = shuffle8 (u3, u7, 4, 5, 6, 7, 12, 13, 14, 15);
}

// Damps and mixes the first (n / 8) * 8 samples; returns how many it did.
inline int dampAndMixInGroups (const float* const taps[8], float* state, float damping, const float* gain,
                               const float* e, float* const writeBack[8], float* left, float* right, int n)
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
        store8 (left + i, l);
        store8 (right + i, r);
    }

    store8 (state, s);
    return groups * 8;
}

} // namespace

void Reverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    for (size_t k = 0; k < numLines; ++k)
    {
        lineMs[k] = baseLineMs[k];
        lineSize[k] = (int32_t) ((uint64_t) (lineMs[k] * 0.001 * sampleRate * 2) + 4);
        allocateRing (lines[k], lineSize[k]);
    }

    for (size_t k = 0; k < numDiffusers; ++k)
    {
        const double t = diffuserMs[k] * 0.001;
        diffuserSize[k] = (int32_t) ((uint64_t) (sampleRate * t) + 4);
        allocateRing (diffusers[k], diffuserSize[k]);
        diffuserDelay[k] = (int32_t) (t * sampleRate);
    }

    preDelaySize = (int32_t) ((uint64_t) (sampleRate * 0.2) + 4);
    allocateRing (preDelayBuffer, preDelaySize);

    settingsValid = false;
    setParameters (0.5f, 2.5f, 0.4f, 20.0f);
    reset();
}

void Reverb::reset()
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
    for (auto& diffuser : diffusers)
        std::fill (diffuser.begin(), diffuser.end(), 0.0f);
    std::fill (preDelayBuffer.begin(), preDelayBuffer.end(), 0.0f);

    lineWrite.fill (0);
    lineLowpass.fill (0.0f);
    diffuserWrite.fill (0);
    preDelayWrite = 0;
}

void Reverb::setParameters (float size, float decay, float damp, float preDelayMs)
{
    const std::array<float, 4> arguments { size, decay, damp, preDelayMs };
    if (settingsValid && std::memcmp (arguments.data(), lastArguments.data(), sizeof (arguments)) == 0)
        return;

    lastArguments = arguments;
    settingsValid = true;

    const double sizeFactor = (double) size + 0.5;

    for (size_t k = 0; k < numLines; ++k)
    {
        lineDelay[k] = truncateInto (lineMs[k] * 0.001 * sampleRate * sizeFactor, 1, std::max (1, lineSize[k] - 1));
    }

    // Written so that NaN takes the floor as well.
    const float decayFloored = decay >= 0.1f ? decay : 0.1f;
    const double decaySamples = (double) decayFloored * sampleRate;

    for (size_t k = 0; k < numLines; ++k)
        lineGain[k] = (float) std::pow (10.0, -3.0 * lineDelay[k] / decaySamples);

    damping = damp * 0.9f + 0.05f;

    preDelaySamples = truncateInto ((double) preDelayMs * 0.001 * sampleRate, 0, std::max (0, preDelaySize - 1));

    updateStretchLimit();
}

// Within a stretch of n samples each stage first reads, then writes. That is
// the per-sample order as long as no sample reads what an earlier sample of
// the same stretch wrote: n may not exceed any line's or diffuser's delay,
// and the pre-delay (written before it is read) must not wrap onto itself.
void Reverb::updateStretchLimit()
{
    int limit = maxStretch;
    for (auto delay : lineDelay)
        limit = std::min (limit, (int) delay);
    for (auto delay : diffuserDelay)
        limit = std::min (limit, std::max (1, (int) delay));
    if (isPrepared())
        limit = std::min (limit, preDelaySize - preDelaySamples);
    stretchLimit = std::max (1, limit);
}

void Reverb::process (float* left, float* right, int numSamples)
{
    if (! isPrepared())
    {
        // Nothing to read from yet: the wet output is silence.
        std::fill (left, left + std::max (0, numSamples), 0.0f);
        std::fill (right, right + std::max (0, numSamples), 0.0f);
        return;
    }

    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (stretchLimit, numSamples - done);
        processStretch (left + done, right + done, n);
        done += n;
    }
}

// Vector instructions are chosen when the code is loaded: AVX2 where the
// processor has it, SSE2 elsewhere. Both give the same bits.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(QOR_BASELINE_ONLY)
__attribute__ ((target_clones ("avx2", "default")))
#endif
void Reverb::processStretch (float* left, float* right, int n)
{
    alignas (32) float x[maxStretch];
    alignas (32) float lowpassed[numLines][maxStretch];

    // Mono input, straight into the pre-delay. A non-finite sample from the
    // host would circulate in the feedback network for ever; it enters as
    // silence instead. Finite input never takes the slow path.
    float* preDelay = preDelayBuffer.data();
    float* in = preDelay + preDelayWrite;
    uint32_t nonFinite = 0;
    for (int i = 0; i < n; ++i)
    {
        in[i] = (left[i] + right[i]) * 0.5f;
        nonFinite |= isNonFinite (in[i]);
    }
    if (nonFinite != 0)
        for (int i = 0; i < n; ++i)
            in[i] = finiteOrZero ((finiteOrZero (left[i]) + finiteOrZero (right[i])) * 0.5f);
    afterWrite (preDelay, preDelaySize, preDelayWrite, n);

    // Each sample is written before the delayed one is read.
    const float* delayed = preDelay + behind (preDelayWrite, preDelaySamples, preDelaySize);
    preDelayWrite = advance (preDelayWrite, n, preDelaySize);

    // Four allpass diffusers in series.
    const float* stageIn = delayed;
    for (size_t k = 0; k < numDiffusers; ++k)
    {
        float* buffer = diffusers[k].data();
        const auto size = diffuserSize[k];
        const auto w = diffuserWrite[k];
        const float* v = buffer + behind (w, diffuserDelay[k], size);
        float* out = buffer + w;

        for (int i = 0; i < n; ++i)
        {
            const float y = stageIn[i] * (-diffuserGain) + v[i];
            out[i] = y * diffuserGain + stageIn[i];
            x[i] = y;
        }

        afterWrite (buffer, size, w, n);
        diffuserWrite[k] = advance (w, n, size);
        stageIn = x;
    }

    const float* taps[numLines];
    float* writeBack[numLines];
    for (size_t j = 0; j < numLines; ++j)
    {
        taps[j] = lines[j].data() + behind (lineWrite[j], lineDelay[j], lineSize[j]);
        writeBack[j] = lines[j].data() + lineWrite[j];
    }

    const int grouped = dampAndMixInGroups (taps, lineLowpass.data(), damping, lineGain.data(), x, writeBack, left, right, n);

    if (const int rest = n - grouped; rest > 0)
    {
        for (size_t j = 0; j < numLines; ++j)
        {
            taps[j] += grouped;
            writeBack[j] += grouped;
        }
        dampLines (taps, lowpassed, lineLowpass.data(), damping, rest);
        mixLines (lowpassed, lineGain.data(), x + grouped, writeBack, left + grouped, right + grouped, rest);
    }

    for (size_t k = 0; k < numLines; ++k)
    {
        afterWrite (lines[k].data(), lineSize[k], lineWrite[k], n);
        lineWrite[k] = advance (lineWrite[k], n, lineSize[k]);
    }
}

} // namespace qor
