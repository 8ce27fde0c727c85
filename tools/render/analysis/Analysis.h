#pragma once

#include "analysis/DecayAnalysis.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace vell
{
// The reverb's impulse response and what it says about the decay: the same
// processor a render uses, with the run's settings, mix forced to 100 %,
// fed a unit impulse on both channels.
struct Analysis
{
    double sampleRate = 48000.0;
    juce::String settings;              // the settings measured, as the plug-in shows them
    std::vector<double> left, right;    // the wet response
    std::vector<double> broadbandCurve; // Schroeder curve (dB) of left + right
    std::array<std::vector<double>, decay::octaveCentres.size()> bandCurves;
    decay::ReverbTimes broadband;
    std::array<decay::ReverbTimes, decay::octaveCentres.size()> bands;
    double firstArrivalMs = -1.0;
    double spread = 0.0; // after 50 ms
};

// Renders until the response has stayed 120 dB below its peak for 100 ms,
// or for 30 s, and measures it.
Analysis analyseReverb (const juce::MemoryBlock& state, double sampleRate);

// The printed table, and the same numbers for scripts.
juce::String describeAnalysis (const Analysis& analysis);
juce::String analysisToJson (const Analysis& analysis);

// Level envelopes, decay curves of every band and RT60 against frequency,
// about 1200 x 700, in the editor's colours.
juce::Image drawAnalysis (const Analysis& analysis);
} // namespace vell
