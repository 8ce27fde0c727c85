#pragma once

// vell-bench's measurements, each printing its report lines.

#include "Cases.h"

namespace bench
{
// processBlock against juce::Reverb on the same input and block size:
// prints the case's row of the comparison table.
void printComparisonHeader();
void compareWithJuceReverb (const Case& c, double secondsPerCase);

// Where processBlock's time goes, in ns/frame and as shares of the whole.
void printStagesHeader();
void runStages (const Case& c, double secondsPerCase);
void printStagesFooter();

// An hour (or any length) of noise with new random settings every block:
// the peak, and the cost per frame over the first and the last minute.
// Returns 1 when the output was ever not finite.
int runEndurance (double seconds);

// For each factory preset, how long after its input stops (1 s of noise,
// then digital silence) the engine falls asleep. Returns 1 when one never
// does within ten minutes.
int reportSleep();
} // namespace bench
