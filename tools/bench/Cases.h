#pragma once

// What vell-bench measures: the cases (layout, rate, block, setting,
// signal), their input, and the processor set up for one.

#include "plugin/PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace bench
{
enum class Signal { noise, silenceAfterTail };

struct Case
{
    int channels;
    double sampleRate;
    int blockSize;
    int program; // -1: parameter defaults
    Signal signal;
};

// "stereo 48000 256 defaults noise", in the report's columns.
std::string describe (const Case& c);

// The input the timed blocks see, one block's worth repeated from a longer
// buffer so the engine does not see the same block over and over.
struct Input
{
    juce::AudioBuffer<float> audio;
    int position = 0;

    Input (int channels, int length, Signal signal) : audio (channels, length)
    {
        audio.clear();
        if (signal == Signal::noise)
        {
            juce::Random random (42);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < length; ++i)
                    audio.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.5f);
        }
    }

    void next (juce::AudioBuffer<float>& block)
    {
        const int n = block.getNumSamples();
        if (position + n > audio.getNumSamples())
            position = 0;
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, audio, ch, position, n);
        position += n;
    }
};

// QOR VELL prepared for the case, its program set.
std::unique_ptr<VellProcessor> makeVell (const Case& c);

// The settings the engine runs at in that processor.
Params::EngineSettings settingsOf (VellProcessor& vell);

// The cases that sum the engine up: 48 kHz stereo noise at 256 and 32
// frames, 96 kHz, mono, silence after a tail, and the longest preset.
std::vector<Case> keyCases();

// Every layout, rate, block size, setting and signal.
std::vector<Case> allCases();
} // namespace bench
