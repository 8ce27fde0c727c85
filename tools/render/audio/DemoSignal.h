#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace vell
{
// A few seconds of stereo music made in code: four plucked notes and a drum
// hit, then silence for the tail. The same samples on every run.
juce::AudioBuffer<float> makeDemoSignal (double sampleRate);
} // namespace vell
