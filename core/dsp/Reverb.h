#pragma once

#include "core/dsp/OutputStage.h"
#include "core/dsp/ReverbDesign.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qor
{

// Stereo feedback-delay-network reverb: pre-delay, four allpass diffusers and
// eight damped delay lines mixed by an 8 x 8 Hadamard matrix. Framework-free;
// every setting holds for a whole block and nothing is smoothed.
//
// The output is, bit for bit, that of running the float formulas one sample
// at a time. It is computed in stretches no longer than the shortest delay
// path, so that every read in a stretch sees only samples written before it
// and each stage can run over the whole stretch at once. Every circular
// buffer carries a copy of its first samples after its end, so a stretch
// reads and writes each one as a plain contiguous array.
class Reverb
{
public:
    static constexpr int numLines = design::numLines;
    static constexpr int numDiffusers = design::numDiffusers;
    static constexpr int maxStretch = 256; // the longest stretch, and each ring's mirror

    Reverb() = default;
    Reverb (const Reverb&) = delete;
    Reverb& operator= (const Reverb&) = delete;

    // Sizes and clears every buffer for the rate and applies the default settings.
    void prepare (double sampleRate);

    // Zeroes buffers and running state; keeps sizes and settings.
    void reset();

    // size and damp are fractions (0..1), decay in seconds, preDelayMs in ms.
    void setParameters (float size, float decay, float damp, float preDelayMs);

    // Reads both arrays and overwrites them with the wet output, sample by sample.
    void process (float* left, float* right, int numSamples);

    // The plug-in's path: reads the dry input from the host's channels and
    // writes the output stage's result over it, in the engine's own loop,
    // measuring the peaks of what came in and what went out. second is
    // nullptr for mono, whose one channel feeds both of the engine's inputs.
    struct Peaks
    {
        float input = 0.0f, output = 0.0f;
    };
    Peaks processInPlace (float* first, float* second, int numSamples, OutputStage stage);

    // The same with the dry input read from other channels (a host's input
    // buffers) and the result written to first and second. An output may be
    // the other channel's input: every sample is read before its place is
    // written.
    Peaks processInto (const float* dryFirst, const float* drySecond, float* first, float* second, int numSamples, OutputStage stage);

    // processInto's block of an idle track on its own: asleep with a silent
    // wet pair, and digital silence in (drySecond is dryFirst for mono):
    // +0.0 written where an output is not its input, and the positions
    // advanced. Integer work only, so it needs no floating-point mode.
    // False, with nothing done, for any other block.
    bool sleepThroughSilence (const float* dryFirst, const float* drySecond, float* first, float* second, int numSamples);

    bool isPrepared() const noexcept { return ! preDelayBuffer.empty(); }

    // Read-only views of the running settings, for tests and tools.
    int getLineDelay (int k) const noexcept { return lineDelay[(std::size_t) k]; }
    float getLineGain (int k) const noexcept { return lineGain[(std::size_t) k]; }
    int getLineCapacity (int k) const noexcept { return lineSize[(std::size_t) k]; }
    int getDiffuserDelay (int k) const noexcept { return diffuserDelay[(std::size_t) k]; }
    int getDiffuserCapacity (int k) const noexcept { return diffuserSize[(std::size_t) k]; }
    int getPreDelaySamples() const noexcept { return preDelaySamples; }
    int getPreDelayCapacity() const noexcept { return preDelaySize; }
    float getDamping() const noexcept { return damping; }

    // Whether the network is asleep: see `asleep`.
    bool isAsleep() const noexcept { return asleep; }

private:
    void updateStretchLimit();
    void processStretch (float* left, float* right, int n);
    void processStretchStereo (const float* dryFirst, const float* drySecond, float* first, float* second, int n, OutputStage stage,
                               PeakBits& input, PeakBits& output);
    void processStretchMono (const float* dry, float* channel, int n, OutputStage stage, PeakBits& input, PeakBits& output);
    template <typename Sink>
    void runStretch (const float* left, const float* right, int n, Sink& sink);

    double sampleRate = 48000.0;
    std::array<std::vector<float>, numLines> lines;
    std::array<std::vector<float>, numDiffusers> diffusers;
    std::vector<float> preDelayBuffer;
    // Each buffer's start, side by side, for the stretch's reads and writes.
    std::array<float*, numLines> lineStart {};
    std::array<float*, numDiffusers> diffuserStart {};
    std::array<int32_t, numLines> lineDelay {};
    std::array<int32_t, numLines> lineWrite {};
    std::array<float, numLines> lineGain {};
    std::array<float, numLines> lineLowpass {};
    std::array<int32_t, numDiffusers> diffuserDelay {};
    std::array<int32_t, numDiffusers> diffuserWrite {};
    int32_t preDelayWrite = 0;
    int32_t preDelaySamples = 0;
    float damping = 0.5f;

    // Capacities of the circular buffers; each vector holds its buffer and
    // then the mirror of its first samples.
    std::array<int32_t, numLines> lineSize {};
    std::array<int32_t, numDiffusers> diffuserSize {};
    int32_t preDelaySize = 0;

    // The longest stretch whose reads all precede its writes.
    int stretchLimit = 1;

    // How many first samples of every ring are mirrored (see MirroredRing.h).
    int mirrored = 0;

    // The next stretch's length, for `remaining` samples still to do.
    int nextStretch (int remaining)
    {
        const int n = std::min (stretchLimit, remaining);
        if (n > mirrored)
            extendMirrors (n);
        return n;
    }
    void extendMirrors (int n);

    // Asleep: the network is at a fixed point. Each ring holds one value
    // throughout (the pre-delay +0.0), and fed +0.0, one sample's work would
    // write those same values back, leave the damping filters' states as
    // they are (a state too small to move once denormals are flushed stays
    // where it is) and give the same wet pair: then so would every later
    // sample, and a stretch whose mono input is all +0.0 needs no work
    // beyond the output stage (with that wet pair: +0.0, or a constant too
    // small to hear) and the positions' advance. The first other input
    // sample (-0.0 too) wakes it for the whole stretch, and so do new
    // settings. It falls asleep once the input is all +0.0 and every value
    // written into every ring has been that ring's one value for as long
    // as the longest ring (each place is rewritten in that time), bit for
    // bit, and the fixed point holds.
    bool asleep = false;
    int64_t quietFrames = 0; // frames whose every write was its ring's held value, in a row
    int32_t longestRing = 0;
    std::array<float, numLines> lineHeld {};
    std::array<float, numDiffusers> diffuserHeld {};
    float wetHeld[2] {};
    bool holdsStill();
    int32_t shortestRing = 1;

    // The arguments the current settings were computed from; the same
    // arguments again give the same settings, so they are not recomputed.
    std::array<float, 4> lastArguments {};
    bool settingsValid = false;
};

} // namespace qor
