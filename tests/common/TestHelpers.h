#pragma once

#include "OfflineHost.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace juce
{
// JUCE's own message-loop step (Linux), not in its public headers.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace vell::test
{
// The offline host's block loop, as the tests run processors.
using vell::processInBlocks;

// Delivers the messages already posted (asynchronous clicks, updates, a
// hosted plug-in's notifications).
inline void pumpMessages (int rounds = 100)
{
    for (int i = 0; i < rounds && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {}
}

// Runs a function on a thread of its own, as a host calls from its own
// threads, delivering this thread's messages until it has returned.
template <typename Function>
void onAnotherThread (Function&& function)
{
    std::atomic<bool> finished { false };
    std::thread thread (
        [&]
        {
        function();
        finished = true;
    });
    while (! finished)
    {
        pumpMessages();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    thread.join();
}

// One input bus and one output bus of the same width (1 = mono, 2 = stereo).
inline juce::AudioProcessor::BusesLayout layoutFor (int numChannels)
{
    const auto set = juce::AudioChannelSet::canonicalChannelSet (numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return layout;
}

// The parameter ids in host order, from the plug-in's own table.
inline juce::StringArray parameterIds()
{
    juce::StringArray ids;
    for (const auto& parameter : Params::definitions())
        ids.add (parameter.id);
    return ids;
}

inline std::unique_ptr<VellProcessor> makeProcessor (int numChannels = 2, double sampleRate = 48000.0, int maxBlock = 512)
{
    std::unique_ptr<VellProcessor> processor (dynamic_cast<VellProcessor*> (createPluginFilter()));
    prepareOffline (*processor, numChannels, sampleRate, maxBlock);
    return processor;
}

inline void setPlain (VellProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float getPlain (VellProcessor& processor, const juce::String& id) { return processor.apvts.getRawParameterValue (id)->load(); }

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

} // namespace vell::test
