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

// Copies n samples out of / into a circular buffer, starting at start and
// wrapping once at most (n never exceeds the buffer's size).
inline void readRing (float* dst, const std::vector<float>& ring, int start, int n)
{
    const int size = (int) ring.size();
    const int first = std::min (n, size - start);
    std::memcpy (dst, ring.data() + start, sizeof (float) * (size_t) first);
    std::memcpy (dst + first, ring.data(), sizeof (float) * (size_t) (n - first));
}

inline void writeRing (std::vector<float>& ring, int start, const float* src, int n)
{
    const int size = (int) ring.size();
    const int first = std::min (n, size - start);
    std::memcpy (ring.data() + start, src, sizeof (float) * (size_t) first);
    std::memcpy (ring.data(), src + first, sizeof (float) * (size_t) (n - first));
}

inline int32_t advance (int32_t position, int n, size_t size)
{
    position += n;
    return position >= (int32_t) size ? position - (int32_t) size : position;
}
} // namespace

void Reverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    for (size_t k = 0; k < numLines; ++k)
    {
        lineMs[k] = baseLineMs[k];
        lines[k].assign ((size_t) (uint64_t) (lineMs[k] * 0.001 * sampleRate * 2) + 4, 0.0f);
    }

    for (size_t k = 0; k < numDiffusers; ++k)
    {
        const double t = diffuserMs[k] * 0.001;
        diffusers[k].assign ((size_t) (uint64_t) (sampleRate * t) + 4, 0.0f);
        diffuserDelay[k] = (int32_t) (t * sampleRate);
    }

    preDelayBuffer.assign ((size_t) (uint64_t) (sampleRate * 0.2) + 4, 0.0f);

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
        const auto capacity = (int32_t) lines[k].size();
        lineDelay[k] = truncateInto (lineMs[k] * 0.001 * sampleRate * sizeFactor, 1, std::max (1, capacity - 1));
    }

    // Written so that NaN takes the floor as well.
    const float decayFloored = decay >= 0.1f ? decay : 0.1f;
    const double decaySamples = (double) decayFloored * sampleRate;

    for (size_t k = 0; k < numLines; ++k)
        lineGain[k] = (float) std::pow (10.0, -3.0 * lineDelay[k] / decaySamples);

    damping = damp * 0.9f + 0.05f;

    const auto preDelayCapacity = (int32_t) preDelayBuffer.size();
    preDelaySamples = truncateInto ((double) preDelayMs * 0.001 * sampleRate, 0, std::max (0, preDelayCapacity - 1));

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
        limit = std::min (limit, (int) preDelayBuffer.size() - preDelaySamples);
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
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
__attribute__ ((target_clones ("avx2", "default")))
#endif
void Reverb::processStretch (float* left, float* right, int n)
{
    alignas (32) float x[maxStretch], v[maxStretch], written[maxStretch];
    alignas (32) float lanes[numLines][maxStretch];

    // Mono input. A non-finite sample from the host would circulate in the
    // feedback network for ever; it enters as silence instead.
    for (int i = 0; i < n; ++i)
        x[i] = finiteOrZero ((finiteOrZero (left[i]) + finiteOrZero (right[i])) * 0.5f);

    // Pre-delay: each sample is written before the delayed one is read.
    const auto preDelaySize = (int32_t) preDelayBuffer.size();
    writeRing (preDelayBuffer, preDelayWrite, x, n);
    readRing (x, preDelayBuffer, (preDelayWrite + preDelaySize - preDelaySamples) % preDelaySize, n);
    preDelayWrite = advance (preDelayWrite, n, preDelayBuffer.size());

    // Four allpass diffusers in series.
    for (size_t k = 0; k < numDiffusers; ++k)
    {
        auto& buffer = diffusers[k];
        const auto size = (int32_t) buffer.size();
        const auto w = diffuserWrite[k];
        readRing (v, buffer, (w - diffuserDelay[k] + size) % size, n);
        for (int i = 0; i < n; ++i)
        {
            const float y = x[i] * (-diffuserGain) + v[i];
            written[i] = y * diffuserGain + x[i];
            x[i] = y;
        }
        writeRing (buffer, w, written, n);
        diffuserWrite[k] = advance (w, n, buffer.size());
    }
    const float* e = x;

    // Line taps, then the damping filters: eight recurrences, each sample's
    // state feeding the next.
    for (size_t j = 0; j < numLines; ++j)
    {
        const auto size = (int32_t) lines[j].size();
        readRing (lanes[j], lines[j], (lineWrite[j] - lineDelay[j] + size) % size, n);
    }

    float lp[numLines];
    std::copy (lineLowpass.begin(), lineLowpass.end(), lp);
    const float d = damping;
    for (int i = 0; i < n; ++i)
        for (size_t j = 0; j < numLines; ++j)
        {
            lp[j] = (lanes[j][i] - lp[j]) * d + lp[j];
            lanes[j][i] = lp[j];
        }
    std::copy (lp, lp + numLines, lineLowpass.begin());

    // Gains, Hadamard mix, write-back values and the wet output.
    const float g0 = lineGain[0], g1 = lineGain[1], g2 = lineGain[2], g3 = lineGain[3];
    const float g4 = lineGain[4], g5 = lineGain[5], g6 = lineGain[6], g7 = lineGain[7];
    float* l0 = lanes[0]; float* l1 = lanes[1]; float* l2 = lanes[2]; float* l3 = lanes[3];
    float* l4 = lanes[4]; float* l5 = lanes[5]; float* l6 = lanes[6]; float* l7 = lanes[7];

    for (int i = 0; i < n; ++i)
    {
        const float y0 = g0 * l0[i], y1 = g1 * l1[i], y2 = g2 * l2[i], y3 = g3 * l3[i];
        const float y4 = g4 * l4[i], y5 = g5 * l5[i], y6 = g6 * l6[i], y7 = g7 * l7[i];

        const float a0 = y0 + y1, a1 = y0 - y1, a2 = y2 + y3, a3 = y2 - y3;
        const float a4 = y4 + y5, a5 = y4 - y5, a6 = y6 + y7, a7 = y6 - y7;

        const float b0 = a0 + a2, b2 = a0 - a2, b1 = a1 + a3, b3 = a1 - a3;
        const float b4 = a4 + a6, b6 = a4 - a6, b5 = a5 + a7, b7 = a5 - a7;

        const float h0 = (b0 + b4) * hadamardScale, h4 = (b0 - b4) * hadamardScale;
        const float h1 = (b1 + b5) * hadamardScale, h5 = (b1 - b5) * hadamardScale;
        const float h2 = (b2 + b6) * hadamardScale, h6 = (b2 - b6) * hadamardScale;
        const float h3 = (b3 + b7) * hadamardScale, h7 = (b3 - b7) * hadamardScale;

        const float ei = e[i];
        l0[i] = ei + h0; l2[i] = ei + h2; l4[i] = ei + h4; l6[i] = ei + h6;
        l1[i] = h1 - ei; l3[i] = h3 - ei; l5[i] = h5 - ei; l7[i] = h7 - ei;

        left[i] = (((h2 + h0) + h4) + h6) * 0.5f;
        right[i] = (((h3 + h1) + h5) + h7) * 0.5f;
    }

    for (size_t k = 0; k < numLines; ++k)
    {
        writeRing (lines[k], lineWrite[k], lanes[k], n);
        lineWrite[k] = advance (lineWrite[k], n, lines[k].size());
    }
}

} // namespace qor
