#pragma once

// When a reverb's tail has ended, for the offline programs: a run of quiet
// frames long enough. Renders and analyses both end their tails with it;
// they differ only in what counts as quiet:
// - a render keeps the tail until it is inaudible: below an absolute level,
//   counted only once the reverb can have answered the last input;
// - an analysis measures the decay down to a floor below the loudest frame
//   so far, wherever that frame's level lies.

#include <cstdint>

namespace vell
{
class TailRule
{
public:
    // Quiet: below `level`, from frame `firstCounted` + 1 of the tail on.
    static TailRule belowLevel (double level, int64_t framesNeeded, int64_t firstCounted);

    // Quiet: below the loudest frame so far times `ratio` (once any frame
    // was louder than 0).
    static TailRule belowPeak (double ratio, int64_t framesNeeded);

    // The next frame's level: its loudest channel's magnitude (a NaN
    // anywhere makes it NaN, which never counts as quiet).
    void add (double frameLevel)
    {
        ++frames;
        if (relativeToPeak)
        {
            peak = frameLevel > peak ? frameLevel : peak;
            quiet = peak > 0.0 && frameLevel < peak * threshold ? quiet + 1 : 0;
        }
        else
        {
            quiet = frameLevel < threshold && frames > firstCounted ? quiet + 1 : 0;
        }
    }

    bool quietLongEnough() const { return quiet >= framesNeeded && (! relativeToPeak || peak > 0.0); }
    int64_t framesSeen() const { return frames; }

    // The fewest further frames after which a belowLevel rule can be quiet
    // long enough: a stream that goes on after its tail renders exactly up
    // to the tail's end, never past it.
    int64_t fewestFramesToQuiet() const
    {
        const int64_t uncounted = firstCounted > frames ? firstCounted - frames : 0;
        return uncounted + (framesNeeded > quiet ? framesNeeded - quiet : 0);
    }

private:
    TailRule (bool relative, double level, int64_t needed, int64_t first)
        : relativeToPeak (relative), threshold (level), framesNeeded (needed), firstCounted (first)
    {}

    bool relativeToPeak;
    double threshold;
    int64_t framesNeeded, firstCounted;
    int64_t frames = 0, quiet = 0;
    double peak = 0.0;
};

inline TailRule TailRule::belowLevel (double level, int64_t framesNeeded, int64_t firstCounted)
{
    return TailRule (false, level, framesNeeded, firstCounted);
}

inline TailRule TailRule::belowPeak (double ratio, int64_t framesNeeded) { return TailRule (true, ratio, framesNeeded, 0); }
} // namespace vell
