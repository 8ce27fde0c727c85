#pragma once

// The processor as offline programs hold it (vell-render's renders and
// analyses, vell-bench, the tests): made from a saved state, its buses set,
// prepared, and run block by block.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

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

// One input and one output bus of `channels` (1 mono, 2 stereo), the rate
// and the largest block, then prepareToPlay. False when the processor
// refuses the layout.
bool prepareOffline (juce::AudioProcessor& processor, int channels, double sampleRate, int maxBlock);

// Runs the whole buffer through the processor in place, in blocks of
// blockSize frames (the last one shorter).
void processInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize);
} // namespace vell
