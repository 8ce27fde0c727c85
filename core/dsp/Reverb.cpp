#include "core/dsp/Reverb.h"

#include "core/dsp/FdnKernels.h"
#include "core/dsp/MirroredRing.h"

#include <algorithm>
#include <cstring>

namespace qor
{
using namespace ring;
using namespace fdn;

static_assert (Reverb::maxStretch == ring::maxStretch, "one stretch fits every ring's mirror");
static_assert (RingPositions<Positions4>::count == Reverb::numDiffusers && RingPositions<Positions8>::count == Reverb::numLines);

namespace
{
// Where a stretch's wet pair goes. The engine on its own: two arrays (the
// ones its input came from).
struct WetArrays
{
    static constexpr int inputsMeasured = 0;
    float* left;
    float* right;

    __attribute__ ((always_inline)) void put8 (int i, Vec8 l, Vec8 r)
    {
        store8 (left + i, l);
        store8 (right + i, r);
    }
    __attribute__ ((always_inline)) void put (int i, float l, float r)
    {
        left[i] = l;
        right[i] = r;
    }

    // A wet pair of +0.0 over an input of +0.0: what is there already.
    void putSilenceOverSilence (int) {}
};

// The plug-in: the output stage mixes the wet pair with the dry signal
// (the host's one or two channels, or its separate inputs) into those
// channels; the peaks of what came in and of what goes out are measured on
// the way. Both dry samples are read before either output is written, so
// an output may be the other channel's input.
template <int numChannels>
struct MixedIntoChannels
{
    static constexpr int inputsMeasured = numChannels;
    const float* dryFirst;
    const float* drySecond;
    float* first;
    float* second;
    OutputStage stage;
    PeakBits input, output;
    PeakBits8 output8;

    __attribute__ ((always_inline)) void put8 (int i, Vec8 l, Vec8 r)
    {
        Vec8 out0 = load8 (dryFirst + i);
        if constexpr (numChannels == 2)
        {
            Vec8 out1 = load8 (drySecond + i);
            stage.apply (l, r, out0, out1);
            store8 (second + i, out1);
            output8.add (out1);
        }
        else
        {
            stage.apply (l, r, out0);
        }
        store8 (first + i, out0);
        output8.add (out0);
    }

    __attribute__ ((always_inline)) void put (int i, float l, float r)
    {
        float out0 = dryFirst[i];
        if constexpr (numChannels == 2)
        {
            float out1 = drySecond[i];
            stage.apply (l, r, out0, out1);
            second[i] = out1;
            output.add (out1);
        }
        else
        {
            stage.apply (l, r, out0);
        }
        first[i] = out0;
        output.add (out0);
    }

    // A wet pair of +0.0 over a dry signal of +0.0: +0.0 out, whatever
    // the width and mix (both are never negative), and peaks of 0.
    void putSilenceOverSilence (int n)
    {
        if (first != dryFirst)
            std::fill (first, first + n, 0.0f);
        if (numChannels == 2 && second != drySecond)
            std::fill (second, second + n, 0.0f);
    }

    void addPeaksTo (PeakBits& in, PeakBits& out) const
    {
        in.add (input);
        out.add (output);
        output8.addTo (out);
    }
};

// The output stage with a silent wet pair, for an engine not yet prepared.
template <int numChannels>
void mixSilence (MixedIntoChannels<numChannels> mixed, int numSamples, PeakBits& input, PeakBits& output)
{
    for (int i = 0; i < numSamples; ++i)
    {
        mixed.input.add (mixed.dryFirst[i]);
        if constexpr (numChannels == 2)
            mixed.input.add (mixed.drySecond[i]);
        mixed.put (i, 0.0f, 0.0f);
    }
    mixed.addPeaksTo (input, output);
}
} // namespace

void Reverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    const auto capacities = design::capacitiesFor (sampleRate);
    lineSize = capacities.line;
    diffuserSize = capacities.diffuser;
    diffuserDelay = capacities.diffuserDelay;
    preDelaySize = capacities.preDelay;
    shortestRing = std::min ({ *std::min_element (lineSize.begin(), lineSize.end()),
                               *std::min_element (diffuserSize.begin(), diffuserSize.end()), preDelaySize });
    longestRing = std::max ({ *std::max_element (lineSize.begin(), lineSize.end()),
                              *std::max_element (diffuserSize.begin(), diffuserSize.end()), preDelaySize });

    for (size_t k = 0; k < numLines; ++k)
    {
        allocateRing (lines[k], lineSize[k]);
        lineStart[k] = lines[k].data();
    }
    for (size_t k = 0; k < numDiffusers; ++k)
    {
        allocateRing (diffusers[k], diffuserSize[k]);
        diffuserStart[k] = diffusers[k].data();
    }
    allocateRing (preDelayBuffer, preDelaySize);

    settingsValid = false;
    setParameters (design::initialSize, design::initialDecay, design::initialDamp, design::initialPreDelayMs);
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
    mirrored = 0;
    lineHeld.fill (0.0f); // all of it +0.0
    diffuserHeld.fill (0.0f);
    quietFrames = longestRing;
    asleep = holdsStill();
}

void Reverb::setParameters (float size, float decay, float damp, float preDelayMs)
{
    const std::array<float, 4> arguments { size, decay, damp, preDelayMs };
    if (settingsValid && std::memcmp (arguments.data(), lastArguments.data(), sizeof (arguments)) == 0)
        return;

    lastArguments = arguments;
    settingsValid = true;
    asleep = false; // the fixed point is checked again with the new settings

    const auto settings = design::settingsFor ({ lineSize, diffuserSize, diffuserDelay, preDelaySize }, sampleRate, size, decay, damp,
                                               preDelayMs);
    lineDelay = settings.lineDelay;
    lineGain = settings.lineGain;
    damping = settings.damping;
    preDelaySamples = settings.preDelaySamples;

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

// A stretch of n samples reads runs that pass the end of a ring by up to n
// samples: nextStretch() has the first n of every ring mirrored before it
// starts, here, the first time a stretch is that long.
void Reverb::extendMirrors (int n)
{
    for (size_t k = 0; k < numLines; ++k)
        extendMirror (lines[k].data(), lineSize[k], mirrored, n);
    for (size_t k = 0; k < numDiffusers; ++k)
        extendMirror (diffusers[k].data(), diffuserSize[k], mirrored, n);
    extendMirror (preDelayBuffer.data(), preDelaySize, mirrored, n);
    mirrored = n;
}

// One sample from the held values, with the input at +0.0, in the
// per-sample formulas: whether it writes back what it read and leaves the
// damping filters as they are. Then every later sample does the same, and
// gives the wet pair it gave.
bool Reverb::holdsStill()
{
    float u = 0.0f; // the pre-delay's output
    for (size_t k = 0; k < numDiffusers; ++k)
    {
        const float y = u * (-design::diffuserGain) + diffuserHeld[k];
        if (bitsOf (y * design::diffuserGain + u) != bitsOf (diffuserHeld[k]))
            return false;
        u = y;
    }
    float lp[numLines], out[numLines];
    for (size_t j = 0; j < numLines; ++j)
    {
        lp[j] = (lineHeld[j] - lineLowpass[j]) * damping + lineLowpass[j];
        if (bitsOf (lp[j]) != bitsOf (lineLowpass[j]))
            return false;
    }
    mixStep (lp, lineGain.data(), u, out, wetHeld[0], wetHeld[1]);
    for (size_t j = 0; j < numLines; ++j)
        if (bitsOf (out[j]) != bitsOf (lineHeld[j]))
            return false;
    return true;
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
        const int n = nextStretch (numSamples - done);
        processStretch (left + done, right + done, n);
        done += n;
    }
}

Reverb::Peaks Reverb::processInPlace (float* first, float* second, int numSamples, OutputStage stage)
{
    return processInto (first, second, first, second, numSamples, stage);
}

Reverb::Peaks Reverb::processInto (const float* dryFirst, const float* drySecond, float* first, float* second, int numSamples,
                                   OutputStage stage)
{
    PeakBits input, output;
    if (! isPrepared())
    {
        // Nothing to read from yet: the wet pair is silence.
        if (second != nullptr)
            mixSilence (MixedIntoChannels<2> { dryFirst, drySecond, first, second, stage, {}, {}, {} }, numSamples, input, output);
        else
            mixSilence (MixedIntoChannels<1> { dryFirst, nullptr, first, nullptr, stage, {}, {}, {} }, numSamples, input, output);
        return { input.value(), output.value() };
    }

    if (asleep && sleepThroughSilence (dryFirst, second != nullptr ? drySecond : dryFirst, first, second, numSamples))
        return {};

    for (int done = 0; done < numSamples;)
    {
        const int n = nextStretch (numSamples - done);
        if (second != nullptr)
            processStretchStereo (dryFirst + done, drySecond + done, first + done, second + done, n, stage, input, output);
        else
            processStretchMono (dryFirst + done, first + done, n, stage, input, output);
        done += n;
    }
    return { input.value(), output.value() };
}

template <typename Sink>
__attribute__ ((always_inline)) inline void Reverb::runStretch (const float* left, const float* right, int n, Sink& sink)
{
    // Asleep, with the wet pair +0.0 and both channels of digital silence
    // (an idle track): nothing to compute, and the pre-delay already holds
    // the +0.0 it would be given.
    if (asleep && bitsOf (wetHeld[0]) == 0 && bitsOf (wetHeld[1]) == 0 && bothSilent (left, right, n))
    {
        sink.putSilenceOverSilence (n);
        preDelayWrite = advance (preDelayWrite, n, preDelaySize);
        RingPositions<Positions4>::advance (diffuserWrite.data(), diffuserSize.data(), n);
        RingPositions<Positions8>::advance (lineWrite.data(), lineSize.data(), n);
        return;
    }

    // Mono input, straight into the pre-delay. A non-finite sample from the
    // host would circulate in the feedback network for ever; it enters as
    // silence instead. Finite input never takes the slow path.
    float* preDelay = preDelayBuffer.data();
    float* in = preDelay + preDelayWrite;
    PeakBits inputPeak;
    auto seen = takeInput<Sink::inputsMeasured> (left, right, in, n, inputPeak);
    if (seen.nonFinite)
    {
        for (int i = 0; i < n; ++i)
            in[i] = finiteOrZero ((finiteOrZero (left[i]) + finiteOrZero (right[i])) * 0.5f);
        seen.silent = allAre (in, n, 0.0f);
    }
    if constexpr (Sink::inputsMeasured > 0)
        sink.input.add (inputPeak);
    afterWrite (preDelay, preDelaySize, preDelayWrite, n, mirrored);

    // Each sample is written before the delayed one is read.
    const float* delayed = preDelay + behind (preDelayWrite, preDelaySamples, preDelaySize);
    preDelayWrite = advance (preDelayWrite, n, preDelaySize);

    if (asleep)
    {
        if (seen.silent) // what the network would give, without running it
        {
            putHeldWet (sink, n, wetHeld[0], wetHeld[1]);
            RingPositions<Positions4>::advance (diffuserWrite.data(), diffuserSize.data(), n);
            RingPositions<Positions8>::advance (lineWrite.data(), lineSize.data(), n);
            return;
        }
        asleep = false;
        quietFrames = 0;
    }

    // The four allpass diffusers in series and the eight lines. A stretch
    // never reads what it writes, so the diffusers work sample by sample
    // alongside the network.
    StretchRuns runs;
    runs.delayed = delayed;
    for (size_t k = 0; k < numDiffusers; ++k)
    {
        runs.diffuserTap[k] = diffuserStart[k] + behind (diffuserWrite[k], diffuserDelay[k], diffuserSize[k]);
        runs.diffuserWrite[k] = diffuserStart[k] + diffuserWrite[k];
    }
    for (size_t j = 0; j < numLines; ++j)
    {
        runs.lineTap[j] = lineStart[j] + behind (lineWrite[j], lineDelay[j], lineSize[j]);
        runs.lineWrite[j] = lineStart[j] + lineWrite[j];
    }

    const int grouped = dampAndMixInGroups (runs, lineLowpass.data(), damping, lineGain.data(), sink, n);
    dampAndMixEach (runs, lineLowpass.data(), damping, lineGain.data(), sink, grouped, n);

    // Falling asleep: only ever checked while the input is silent.
    if (seen.silent)
    {
        bool held = true;
        for (size_t k = 0; k < numDiffusers && held; ++k)
            held = allAre (runs.diffuserWrite[k], n, diffuserHeld[k]);
        for (size_t j = 0; j < numLines && held; ++j)
            held = allAre (runs.lineWrite[j], n, lineHeld[j]);
        if (held)
        {
            quietFrames += n;
            asleep = quietFrames >= longestRing && holdsStill();
        }
        else
        {
            // Perhaps the values the network settles on: compared from the next stretch on.
            quietFrames = 0;
            for (size_t k = 0; k < numDiffusers; ++k)
                diffuserHeld[k] = runs.diffuserWrite[k][n - 1];
            for (size_t j = 0; j < numLines; ++j)
                lineHeld[j] = runs.lineWrite[j][n - 1];
        }
    }
    else
    {
        quietFrames = 0;
    }

    if (__builtin_expect (RingPositions<Positions4>::anyTouchesAnEnd (diffuserWrite.data(), diffuserSize.data(), n, mirrored), 0))
        for (size_t k = 0; k < numDiffusers; ++k)
            afterWrite (diffusers[k].data(), diffuserSize[k], diffuserWrite[k], n, mirrored);
    RingPositions<Positions4>::advance (diffuserWrite.data(), diffuserSize.data(), n);

    if (__builtin_expect (RingPositions<Positions8>::anyTouchesAnEnd (lineWrite.data(), lineSize.data(), n, mirrored), 0))
        for (size_t k = 0; k < numLines; ++k)
            afterWrite (lines[k].data(), lineSize[k], lineWrite[k], n, mirrored);
    RingPositions<Positions8>::advance (lineWrite.data(), lineSize.data(), n);
}

// Vector instructions are chosen when the code is loaded: AVX-512 where the
// processor has it (used 256 bits wide, for its 32 vector registers: the
// loop's values then stay in registers), AVX2, or SSE2 elsewhere. All give
// the same bits. QOR_AVX2_AT_MOST leaves out the AVX-512 variant, so a test
// build can hold the AVX2 one to those bits on a machine that has both.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(QOR_BASELINE_ONLY)
#if defined(QOR_AVX2_AT_MOST)
#define QOR_VECTOR_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
#define QOR_VECTOR_CLONES __attribute__ ((target_clones ("arch=x86-64-v4", "avx2", "default")))
#endif
#else
#define QOR_VECTOR_CLONES
#endif

// In one go, what the block's stretches would do: +0.0 out, peaks of 0,
// the positions advanced.
QOR_VECTOR_CLONES
bool Reverb::sleepThroughSilence (const float* dryFirst, const float* drySecond, float* first, float* second, int numSamples)
{
    if (! asleep || bitsOf (wetHeld[0]) != 0 || bitsOf (wetHeld[1]) != 0 || numSamples <= 0)
        return false;
    const bool apart = first != dryFirst && first != drySecond && (second == nullptr || (second != dryFirst && second != drySecond));
    if (apart)
    {
        // Zeros written while the input is checked: a block that is not
        // silent after all is made in full, over them.
        if (! silentInput<true> (dryFirst, drySecond, numSamples, first, second))
            return false;
    }
    else
    {
        if (! bothSilent (dryFirst, drySecond, numSamples))
            return false;
        if (first != dryFirst)
            std::fill (first, first + numSamples, 0.0f);
        if (second != nullptr && second != drySecond)
            std::fill (second, second + numSamples, 0.0f);
    }
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (numSamples - done, (int) shortestRing);
        preDelayWrite = advance (preDelayWrite, n, preDelaySize);
        RingPositions<Positions4>::advance (diffuserWrite.data(), diffuserSize.data(), n);
        RingPositions<Positions8>::advance (lineWrite.data(), lineSize.data(), n);
        done += n;
    }
    return true;
}

QOR_VECTOR_CLONES
void Reverb::processStretch (float* left, float* right, int n)
{
    WetArrays wet { left, right };
    runStretch (left, right, n, wet);
}

QOR_VECTOR_CLONES
void Reverb::processStretchStereo (const float* dryFirst, const float* drySecond, float* first, float* second, int n, OutputStage stage,
                                   PeakBits& input, PeakBits& output)
{
    MixedIntoChannels<2> mixed { dryFirst, drySecond, first, second, stage, {}, {}, {} };
    runStretch (dryFirst, drySecond, n, mixed);
    mixed.addPeaksTo (input, output);
}

QOR_VECTOR_CLONES
void Reverb::processStretchMono (const float* dry, float* channel, int n, OutputStage stage, PeakBits& input, PeakBits& output)
{
    // The one channel feeds both of the engine's inputs.
    MixedIntoChannels<1> mixed { dry, nullptr, channel, nullptr, stage, {}, {}, {} };
    runStretch (dry, dry, n, mixed);
    mixed.addPeaksTo (input, output);
}

} // namespace qor
