// engine-hash: renders one fixed input through the reverb engine and prints
// one hash of every output bit. Builds that differ in compiler, flags or
// processor must print the same line: the engine is defined by its float
// formulas, not by how they were compiled.
//
// The input has noise, silence and NaN; the settings change every few
// blocks and the block lengths from call to call, as hosts do around loop
// points and automation; each rate runs the stereo, mono and wet-only paths.

#include "core/dsp/Reverb.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
struct Hash
{
    uint64_t value = 1469598103934665603ull; // FNV-1a

    void add (float x)
    {
        // A NaN's payload is the processor's business, not the formulas'.
        if (std::isnan (x))
            x = std::numeric_limits<float>::quiet_NaN();
        uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        for (int b = 0; b < 4; ++b)
            value = (value ^ ((bits >> (8 * b)) & 0xff)) * 1099511628211ull;
    }
};

struct Noise
{
    uint64_t state = 0x9e3779b97f4a7c15ull;

    float next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (float) (int32_t) (state >> 32) * (1.0f / 2147483648.0f);
    }
};

// Sample i of the fixed input: noise, with a stretch of silence and a NaN now and then.
float inputAt (Noise& noise, long i)
{
    const float x = noise.next() * 0.5f;
    if (i % 30011 == 17)
        return std::numeric_limits<float>::quiet_NaN();
    if ((i / 20000) % 4 == 2)
        return 0.0f;
    return x;
}

struct Settings
{
    float size, decay, damp, preDelayMs, width, mix;
};

const Settings settingsCycle[] = {
    { 0.55f, 2.5f, 0.4f, 20.0f, 1.0f, 0.3f }, { 0.0f, 0.2f, 0.0f, 0.0f, 0.0f, 1.0f },    { 1.0f, 10.0f, 1.0f, 150.0f, 2.0f, 0.5f },
    { 0.25f, 0.8f, 0.55f, 8.0f, 0.9f, 0.2f }, { 0.95f, 8.0f, 0.25f, 60.0f, 1.5f, 0.0f },
};

const int blockLengths[] = { 256, 1, 37, 512, 13, 256, 300, 2, 1024, 64, 7, 255 };

enum class Path { stereo, mono, wetOnly };

uint64_t render (double rate, Path path)
{
    qor::Reverb reverb;
    reverb.prepare (rate);
    Noise noise;
    Hash hash;
    const long total = (long) (rate * 1.5);
    std::vector<float> left (1024), right (1024);

    long done = 0;
    for (int block = 0; done < total; ++block)
    {
        const auto& s = settingsCycle[(block / 3) % (sizeof settingsCycle / sizeof settingsCycle[0])];
        reverb.setParameters (s.size, s.decay, s.damp, s.preDelayMs);
        const int n = (int) std::min<long> (blockLengths[block % (sizeof blockLengths / sizeof blockLengths[0])], total - done);

        for (int i = 0; i < n; ++i)
        {
            left[(size_t) i] = inputAt (noise, done + i);
            right[(size_t) i] = path == Path::mono ? 0.0f : inputAt (noise, done + i + 7);
        }

        if (path == Path::wetOnly)
            reverb.process (left.data(), right.data(), n);
        else
        {
            const auto peaks = reverb.processInPlace (left.data(), path == Path::mono ? nullptr : right.data(), n,
                                                      qor::OutputStage { s.width, s.mix });
            hash.add (peaks.input);
            hash.add (peaks.output);
        }

        for (int i = 0; i < n; ++i)
        {
            hash.add (left[(size_t) i]);
            if (path != Path::mono)
                hash.add (right[(size_t) i]);
        }
        done += n;
    }
    return hash.value;
}
} // namespace

int main()
{
    Hash all;
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto path : { Path::stereo, Path::mono, Path::wetOnly })
        {
            const auto h = render (rate, path);
            for (int b = 0; b < 8; ++b)
                all.value = (all.value ^ ((h >> (8 * b)) & 0xff)) * 1099511628211ull;
        }
    std::printf ("%016llx\n", (unsigned long long) all.value);
    return 0;
}
