#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace juce
{
class AudioProcessor;
}

namespace vell
{
// A processor of its own, made from a saved state, for offline work (a
// render, an analysis). JUCE's parameter tree is not built for several
// threads at once, so processors are made and destroyed one at a time;
// processing with them runs in parallel.
class ProcessorInstance
{
public:
    explicit ProcessorInstance (const juce::MemoryBlock& state);
    ~ProcessorInstance();
    juce::AudioProcessor& get() noexcept { return *processor; }

private:
    std::unique_ptr<juce::AudioProcessor> processor;
};
} // namespace vell
