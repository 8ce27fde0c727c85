/*
 * Works out where an offline render's automatic tail stops. answerFrames adds up the reverb's
 * earliest possible response to a sound. AutoTailEnd feeds each frame's loudest channel magnitude
 * into a below-level TailRule, which counts quiet frames only after that response and stops at a
 * length cap. Callers alternate two calls: framesBeforeItCanEnd sizes the next block, then scan
 * checks that block.
 */
#include "core/AutoTail.h"

#include "core/dsp/ReverbDesign.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vell
{
int64_t answerFrames (const Params::EngineSettings& engine, double sampleRate)
{
    const auto capacities = qor::design::capacitiesFor (sampleRate);
    const auto settings = qor::design::settingsFor (capacities, sampleRate, engine.size, engine.decay, engine.damp, engine.preDelayMs);
    return (int64_t) settings.preDelaySamples
        + std::accumulate (capacities.diffuserDelay.begin(), capacities.diffuserDelay.end(), (int64_t) 0)
        + *std::max_element (settings.lineDelay.begin(), settings.lineDelay.end());
}

AutoTailEnd::AutoTailEnd (double sampleRate, int64_t answer)
    : rule (TailRule::belowLevel (autoTail::silence, (int64_t) std::llround (autoTail::quietSeconds * sampleRate), answer)),
      longest ((int64_t) std::llround (autoTail::longestSeconds * sampleRate))
{}

int AutoTailEnd::scan (const float* const* channels, int numChannels, int from, int numFrames)
{
    for (int i = from; i < numFrames; ++i)
    {
        float level = 0.0f; // NaN when any channel is NaN: never quiet
        for (int ch = 0; ch < numChannels && ! std::isnan (level); ++ch)
        {
            const float magnitude = std::abs (channels[ch][i]);
            level = std::isnan (magnitude) ? magnitude : std::max (level, magnitude);
        }
        rule.add (level);
        // The return value is a count, not an index: a tail that ends at frame i keeps i + 1
        // frames. The length cap ends the tail even if it never goes quiet.
        if (rule.quietLongEnough() || rule.framesSeen() >= longest)
            return i + 1;
    }
    return -1;
}

int AutoTailEnd::framesBeforeItCanEnd (int most) const
{
    const auto frames = std::min (rule.fewestFramesToQuiet(), longest - rule.framesSeen());
    // The result is never below 1, so a render loop keeps advancing even when the rule already
    // needs no more frames.
    return (int) std::clamp<int64_t> (frames, 1, most);
}
} // namespace vell
