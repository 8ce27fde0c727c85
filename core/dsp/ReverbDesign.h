#pragma once

#include <array>
#include <cstdint>

// The engine's output is defined as its float formulas' bits; fast-math
// reorders and fuses them.
#ifdef __FAST_MATH__
#error "the reverb engine must not be built with -ffast-math"
#endif

// The numbers that make the reverb what it is, and the two computations that
// turn them into buffer sizes and running settings. The engine and the
// per-sample oracle the tests hold it to both use these, so they can differ
// only in how they process; tests tie these to values worked out by hand.
namespace qor::design
{
constexpr int numLines = 8;
constexpr int numDiffusers = 4;

// Line lengths at size 50 %, in ms: primes, so no two lines share a factor
// and their echoes seldom coincide (a smooth tail without flutter); 23 to
// 53 ms spans a small room to a hall.
constexpr std::array<double, numLines> lineMs { 23, 29, 31, 37, 41, 43, 47, 53 };

// Diffuser lengths in ms: short and mutually prime, so the four allpasses
// smear a transient into a dense cloud before the network, without echoes
// of their own.
constexpr std::array<double, numDiffusers> diffuserMs { 8, 11, 13, 17 };

// Allpass coefficient: strong diffusion while each allpass's own ringing
// stays short; higher values start to sound metallic.
constexpr float diffuserGain = 0.6f;

// 1 / sqrt (8), the nearest float: it makes the 8 x 8 Hadamard matrix
// orthogonal, so mixing neither adds nor removes energy and the decay is set
// by the line gains alone.
constexpr float hadamardScale = 0.35355338f;

// The pre-delay buffer holds 0.2 s, room above the plug-in's 150 ms.
constexpr double preDelayBufferSeconds = 0.2;

// Every ring keeps 4 samples beyond its longest delay, so even that delay
// leaves the write position a free slot.
constexpr int ringSlack = 4;

// The shortest decay gains are computed for, in seconds: it keeps
// 10^(-3 d / T) finite whatever a caller passes (0, negative, NaN). The
// plug-in's own minimum (0.2 s) lies above it.
constexpr float minDecaySeconds = 0.1f;

// What prepare() starts from until the first setParameters(): the base line
// times (size 0.5 scales them by 1) and the plug-in's default decay, damping
// and pre-delay.
constexpr float initialSize = 0.5f, initialDecay = 2.5f, initialDamp = 0.4f, initialPreDelayMs = 20.0f;

// Buffer sizes for a sample rate, in samples.
struct Capacities
{
    std::array<int32_t, numLines> line {};              // twice the base time (size 1.5 needs 1.5 times), plus slack
    std::array<int32_t, numDiffusers> diffuser {};      // the diffuser's time plus slack
    std::array<int32_t, numDiffusers> diffuserDelay {}; // fixed: size does not scale the diffusers
    int32_t preDelay = 0;
};

Capacities capacitiesFor (double sampleRate);

// The running settings for size (0..1), decay (s), damp (0..1) and
// pre-delay (ms). Every index is clamped into its buffer before the cast,
// whatever the arguments (NaN and infinities included).
struct Settings
{
    std::array<int32_t, numLines> lineDelay {};
    std::array<float, numLines> lineGain {}; // each line loses 60 dB over the decay time
    float damping = 0.0f;                    // the one-pole's coefficient, 0.05 .. 0.95
    int32_t preDelaySamples = 0;
};

Settings settingsFor (const Capacities& capacities, double sampleRate, float size, float decay, float damp, float preDelayMs);
} // namespace qor::design
