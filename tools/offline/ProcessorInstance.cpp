/*
 * Builds a plug-in processor from createPluginFilter, loads the saved state into it, and destroys
 * it later, each under one function-local static mutex, so no two instances are ever built or torn
 * down at once.
 */
#include "ProcessorInstance.h"

#include <juce_audio_processors/juce_audio_processors.h>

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
} // namespace vell
