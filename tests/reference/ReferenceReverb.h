#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qor::test
{

// The reverb written the plain way: one sample at a time, an integer
// remainder for every index. The engine in qor/dsp must give exactly the
// same bits; this is the oracle the tests hold it to.
class ReferenceReverb
{
public:
    static constexpr int numLines = 8;
    static constexpr int numDiffusers = 4;

    ReferenceReverb() = default;
    ReferenceReverb (const ReferenceReverb&) = delete;
    ReferenceReverb& operator= (const ReferenceReverb&) = delete;

    // Sizes and clears every buffer for the rate and applies the default settings.
    void prepare (double sampleRate);

    // Zeroes buffers and running state; keeps sizes and settings.
    void reset();

    // size and damp are fractions (0..1), decay in seconds, preDelayMs in ms.
    void setParameters (float size, float decay, float damp, float preDelayMs);

    // Reads both arrays and overwrites them with the wet output, sample by sample.
    void process (float* left, float* right, int numSamples);

    bool isPrepared() const noexcept { return ! preDelayBuffer.empty(); }

    // Read-only views of the running settings, for tests and tools.
    double getSampleRate() const noexcept { return sampleRate; }
    int getLineDelay (int k) const noexcept { return lineDelay[(std::size_t) k]; }
    float getLineGain (int k) const noexcept { return lineGain[(std::size_t) k]; }
    int getLineCapacity (int k) const noexcept { return (int) lines[(std::size_t) k].size(); }
    int getDiffuserDelay (int k) const noexcept { return diffuserDelay[(std::size_t) k]; }
    int getDiffuserCapacity (int k) const noexcept { return (int) diffusers[(std::size_t) k].size(); }
    int getPreDelaySamples() const noexcept { return preDelaySamples; }
    int getPreDelayCapacity() const noexcept { return (int) preDelayBuffer.size(); }
    float getDamping() const noexcept { return damping; }

private:
    double sampleRate = 48000.0;
    std::array<std::vector<float>, numLines> lines;
    std::array<std::vector<float>, numDiffusers> diffusers;
    std::vector<float> preDelayBuffer;
    std::array<double, numLines> lineMs {};
    std::array<int32_t, numLines> lineDelay {};
    std::array<int32_t, numLines> lineWrite {};
    std::array<float, numLines> lineGain {};
    std::array<float, numLines> lineLowpass {};
    std::array<int32_t, numDiffusers> diffuserDelay {};
    std::array<int32_t, numDiffusers> diffuserWrite {};
    int32_t preDelayWrite = 0;
    int32_t preDelaySamples = 0;
    float damping = 0.5f;
};

} // namespace qor::test
