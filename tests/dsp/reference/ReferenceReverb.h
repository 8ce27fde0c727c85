#pragma once

#include "core/dsp/ReverbDesign.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qor::test
{

// The reverb written the plain way: one sample at a time, an integer
// remainder for every index. The engine in qor/dsp must give exactly the
// same bits; this is the oracle the tests hold it to. It shares the
// engine's design (constants, buffer sizes, settings), which tests tie to
// numbers worked by hand, and has its own processing only.
class ReferenceReverb
{
public:
    static constexpr int numLines = design::numLines;
    static constexpr int numDiffusers = design::numDiffusers;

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

private:
    double sampleRate = 48000.0;
    design::Capacities capacities;
    design::Settings settings;
    std::array<std::vector<float>, numLines> lines;
    std::array<std::vector<float>, numDiffusers> diffusers;
    std::vector<float> preDelayBuffer;
    std::array<int32_t, numLines> lineWrite {};
    std::array<float, numLines> lineLowpass {};
    std::array<int32_t, numDiffusers> diffuserWrite {};
    int32_t preDelayWrite = 0;
};

} // namespace qor::test
