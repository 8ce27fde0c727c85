/*
 * Builds processors ready to run in tests and reads and writes their parameters in plain units.
 * makeProcessor gives one input and one output bus of the same width, sets rate and block size and
 * calls prepareToPlay, after which noise and processInBlocks feed it audio.
 */
#pragma once

#include "plugin/PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace vell::test
{
inline std::unique_ptr<VellProcessor> makeProcessor (int numChannels = 2, double sampleRate = 48000.0, int maxBlock = 512)
{
    std::unique_ptr<VellProcessor> processor (dynamic_cast<VellProcessor*> (createPluginFilter()));
    const auto set = juce::AudioChannelSet::canonicalChannelSet (numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor->setBusesLayout (layout);
    processor->setRateAndBufferSizeDetails (sampleRate, maxBlock);
    processor->prepareToPlay (sampleRate, maxBlock);
    return processor;
}

inline void setPlain (VellProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);
    // convertTo0to1 maps the plain value through the parameter's own range, and
    // setValueNotifyingHost tells listeners, so attached controls follow.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float getPlain (VellProcessor& processor, const juce::String& id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

// Deterministic white noise, -0.5 .. 0.5.
inline juce::AudioBuffer<float> noise (int numChannels, int numSamples, juce::int64 seed = 1234)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, random.nextFloat() - 0.5f);
    return buffer;
}

// Runs the whole buffer through the processor in blocks of the given size.
inline void processInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, audio.getNumSamples() - start);
        // This buffer points into audio at offset start, so processBlock works in place; with 1000
        // samples and blocks of 512, the second block holds 488.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
        processor.processBlock (block, midi);
    }
}
} // namespace vell::test
