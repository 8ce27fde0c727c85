/*
 * A sample-at-a-time reverb that serves as the bit-exact oracle for the engine. Input is mixed to
 * mono and passed through a pre-delay ring, four series allpass diffusers, then eight damped delay
 * lines whose outputs are mixed by an 8-point Hadamard transform and fed back. prepare must come
 * first, since it sizes every buffer from design::capacitiesFor; before that, process outputs
 * silence. setParameters only swaps in new design::Settings, and reset clears the running state
 * without resizing.
 */
#include "ReferenceReverb.h"

#include <algorithm>
#include <cmath>

namespace qor::test
{
namespace
{
using design::diffuserGain;
using design::hadamardScale;

float finiteOrZero (float x) { return std::isfinite (x) ? x : 0.0f; }
} // namespace

void ReferenceReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    capacities = design::capacitiesFor (sampleRate);

    for (size_t k = 0; k < numLines; ++k)
        lines[k].assign ((size_t) capacities.line[k], 0.0f);
    for (size_t k = 0; k < numDiffusers; ++k)
        diffusers[k].assign ((size_t) capacities.diffuser[k], 0.0f);
    preDelayBuffer.assign ((size_t) capacities.preDelay, 0.0f);

    // setParameters needs the capacities and rate set above. reset then zeroes every write index
    // and filter state.
    setParameters (design::initialSize, design::initialDecay, design::initialDamp, design::initialPreDelayMs);
    reset();
}

void ReferenceReverb::reset()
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

void ReferenceReverb::setParameters (float size, float decay, float damp, float preDelayMs)
{
    settings = design::settingsFor (capacities, sampleRate, size, decay, damp, preDelayMs);
}

void ReferenceReverb::process (float* left, float* right, int numSamples)
{
    if (! isPrepared())
    {
        // Nothing to read from yet: the wet output is silence.
        std::fill (left, left + std::max (0, numSamples), 0.0f);
        std::fill (right, right + std::max (0, numSamples), 0.0f);
        return;
    }

    // Non-zero here, because isPrepared means the pre-delay buffer is not empty.
    const auto preDelaySize = (int32_t) preDelayBuffer.size();

    for (int i = 0; i < numSamples; ++i)
    {
        // A non-finite sample from the host would circulate in the feedback
        // network for ever; it enters as silence instead.
        const float in = finiteOrZero ((finiteOrZero (left[i]) + finiteOrZero (right[i])) * 0.5f);

        preDelayBuffer[(size_t) preDelayWrite] = in;
        // The read comes after the write, so a pre-delay of 0 returns the sample just stored.
        // Adding the size keeps the remainder non-negative, provided preDelaySamples lies in
        // 0..size-1.
        float x = preDelayBuffer[(size_t) ((preDelayWrite + preDelaySize - settings.preDelaySamples) % preDelaySize)];
        preDelayWrite = (preDelayWrite + 1) % preDelaySize;

        for (size_t k = 0; k < numDiffusers; ++k)
        {
            auto& buffer = diffusers[k];
            const auto n = (int32_t) buffer.size();
            const auto w = diffuserWrite[k];
            const float v = buffer[(size_t) ((w - capacities.diffuserDelay[k] + n) % n)];
            // Allpass: output = -g · x + delayed, and the buffer stores g · output + x. Each
            // diffuser's output feeds the next one.
            const float y = x * (-diffuserGain) + v;
            buffer[(size_t) w] = y * diffuserGain + x;
            diffuserWrite[k] = (w + 1) % n;
            x = y;
        }

        const float e = x;

        float y[numLines];
        for (size_t j = 0; j < numLines; ++j)
        {
            const auto n = (int32_t) lines[j].size();
            const float t = lines[j][(size_t) ((lineWrite[j] - settings.lineDelay[j] + n) % n)];
            // One-pole lowpass: damping 0.95 follows the line closely, while 0.05 smooths it
            // heavily.
            lineLowpass[j] = (t - lineLowpass[j]) * settings.damping + lineLowpass[j];
            y[j] = settings.lineGain[j] * lineLowpass[j];
        }

        // Three butterfly stages form the unnormalised 8-point Hadamard transform, which
        // hadamardScale then scales.
        const float a0 = y[0] + y[1], a1 = y[0] - y[1], a2 = y[2] + y[3], a3 = y[2] - y[3];
        const float a4 = y[4] + y[5], a5 = y[4] - y[5], a6 = y[6] + y[7], a7 = y[6] - y[7];

        const float b0 = a0 + a2, b2 = a0 - a2, b1 = a1 + a3, b3 = a1 - a3;
        const float b4 = a4 + a6, b6 = a4 - a6, b5 = a5 + a7, b7 = a5 - a7;

        float h[numLines];
        h[0] = b0 + b4;
        h[4] = b0 - b4;
        h[1] = b1 + b5;
        h[5] = b1 - b5;
        h[2] = b2 + b6;
        h[6] = b2 - b6;
        h[3] = b3 + b7;
        h[7] = b3 - b7;

        for (auto& v : h)
            v *= hadamardScale;

        for (size_t k = 0; k < numLines; ++k)
        {
            const auto n = (int32_t) lines[k].size();
            // The diffused input is added to even lines and subtracted from odd ones.
            lines[k][(size_t) lineWrite[k]] = (k % 2 == 0) ? e + h[k] : h[k] - e;
            lineWrite[k] = (lineWrite[k] + 1) % n;
        }

        // The additions stay in this fixed order, because reordering float sums changes the
        // rounding and the engine must match bit for bit.
        left[i] = (((h[2] + h[0]) + h[4]) + h[6]) * 0.5f;
        right[i] = (((h[3] + h[1]) + h[5]) + h[7]) * 0.5f;
    }
}

} // namespace qor::test
