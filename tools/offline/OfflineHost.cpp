/*
 * Creates, prepares and runs a plug-in processor outside a host. Construction and destruction of a
 * ProcessorInstance take one shared mutex, so processors are made and freed one at a time.
 * prepareOffline sets one input and one output bus before the rate and prepareToPlay, and
 * processInBlocks then feeds the buffer through processBlock in place.
 */
#include "OfflineHost.h"

#include <mutex>

namespace vell
{
namespace
{
std::mutex& processorLifecycle()
{
    static std::mutex mutex;
    return mutex;
}
} // namespace

ProcessorInstance::ProcessorInstance (const juce::MemoryBlock& state)
{
    const std::lock_guard<std::mutex> lock (processorLifecycle());
    processor.reset (createPluginFilter());
    processor->setStateInformation (state.getData(), (int) state.getSize());
}

ProcessorInstance::~ProcessorInstance()
{
    const std::lock_guard<std::mutex> lock (processorLifecycle());
    processor.reset();
}

bool prepareOffline (juce::AudioProcessor& processor, int channels, double sampleRate, int maxBlock)
{
    const auto set = juce::AudioChannelSet::canonicalChannelSet (channels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        return false;
    processor.setRateAndBufferSizeDetails (sampleRate, maxBlock);
    processor.prepareToPlay (sampleRate, maxBlock);
    return true;
}

void processInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, audio.getNumSamples() - start);
        // This wraps the audio's own channel pointers from frame start, so processBlock writes
        // straight into audio without a copy.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
        processor.processBlock (block, midi);
    }
}
} // namespace vell
