#pragma once

#include "core/ParameterTable.h"
#include "core/TailRule.h"

#include <cstdint>

// The automatic tail of an offline render (vell-render, the Python module):
// after the input, render until every channel has stayed below -100 dBFS for
// 100 ms, counted from when the reverb can have answered the input's end,
// and never more than 60 s.
namespace vell
{
namespace autoTail
{
constexpr float silence = 1.0e-5f; // -100 dBFS
constexpr double quietSeconds = 0.1;
constexpr double longestSeconds = 60.0;
} // namespace autoTail

// How many frames after a sound the reverb can first answer it at these
// settings: the pre-delay, the diffusers and the longest line.
int64_t answerFrames (const Params::EngineSettings& settings, double sampleRate);

// Where the automatic tail ends. With a long pre-delay the first reflection
// of a short hit comes well after 100 ms, so quiet frames count only once
// the reverb can have answered.
class AutoTailEnd
{
public:
    AutoTailEnd (double sampleRate, int64_t answerFrames);

    // Looks at frames [from, numFrames) of the channels, the tail's next
    // frames; returns how many of them the tail keeps, or -1 for all.
    int scan (const float* const* channels, int numChannels, int from, int numFrames);

    // How many frames to render next, at most `most`, so that the tail's
    // end is never inside them but at most their last.
    int framesBeforeItCanEnd (int most) const;

private:
    TailRule rule;
    int64_t longest;
};
} // namespace vell
