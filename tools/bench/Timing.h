#pragma once

// How vell-bench times: blocks filled before the clock starts, pieces of
// work interleaved round by round so machine noise falls on all of them.

#include "Cases.h"

#include <chrono>
#include <functional>
#include <vector>

namespace bench
{
using Clock = std::chrono::steady_clock;

// Every timed piece of work, one call per block.
using BlockWork = std::function<void (juce::AudioBuffer<float>&)>;

// Times each piece of work over the same input, round after round,
// interleaved so machine noise falls on all of them; returns each one's
// ns/frame, round by round. `ring` runs once over each block of the
// excitation (a second of noise, then ten of silence) before timing, for
// the silence case.
std::vector<std::vector<double>> timeInterleaved (const Case& c, double secondsPerCase, const std::vector<BlockWork>& works,
                                                  const BlockWork& ring);

double median (std::vector<double> v);
std::vector<double> medians (const std::vector<std::vector<double>>& perRound);
} // namespace bench
