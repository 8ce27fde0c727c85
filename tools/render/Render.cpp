#include "Render.h"

#include "AudioInput.h"
#include "Interrupt.h"
#include "ToolError.h"
#include "WavStreamWriter.h"

#include <iostream>

namespace vell
{
namespace
{
class ProgressBar
{
public:
    explicit ProgressBar (bool shown) : enabled (shown) {}

    void update (double fraction)
    {
        const int percent = (int) (fraction * 100.0);
        if (! enabled || percent == lastPercent)
            return;
        lastPercent = percent;
        const int filled = percent * 40 / 100;
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (40 - filled), ' ') << "] "
                  << percent << "%" << std::flush;
        if (percent >= 100)
            std::cerr << "\n";
    }

private:
    bool enabled;
    int lastPercent = -1;
};

// Fills the block with the source's audio where there is some, silence after.
void fillBlock (AudioSource& source, juce::AudioBuffer<float>& block, juce::int64 position, int numFrames)
{
    block.setSize (source.numChannels, numFrames, false, false, true);
    block.clear();
    if (position < source.length)
        source.read (block, position, (int) juce::jmin<juce::int64> (numFrames, source.length - position));
}
} // namespace

void prepareFor (juce::AudioProcessor& processor, const AudioSource& source, int blockSize)
{
    const auto channelSet = juce::AudioChannelSet::canonicalChannelSet (source.numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);
    if (! processor.setBusesLayout (layout))
        fail ("the plug-in refused a " + channelSet.getDescription() + " layout");

    processor.setRateAndBufferSizeDetails (source.sampleRate, blockSize);
    processor.prepareToPlay (source.sampleRate, blockSize);
}

float renderAudio (juce::AudioProcessor& processor, AudioSource& source, int blockSize, juce::int64 tailFrames,
                   WavStreamWriter& writer, bool showProgress)
{
    const auto totalFrames = source.length + tailFrames;
    juce::AudioBuffer<float> block (source.numChannels, blockSize);
    juce::MidiBuffer midi;
    ProgressBar progress (showProgress && totalFrames > (juce::int64) (20.0 * source.sampleRate));
    float peak = 0.0f;

    for (juce::int64 position = 0; position < totalFrames; position += blockSize)
    {
        throwIfInterrupted();
        const int numFrames = (int) juce::jmin<juce::int64> (blockSize, totalFrames - position);
        fillBlock (source, block, position, numFrames);
        processor.processBlock (block, midi);
        peak = juce::jmax (peak, block.getMagnitude (0, numFrames));
        writer.write (block, numFrames);
        progress.update ((double) (position + numFrames) / (double) totalFrames);
    }

    writer.finish();
    return peak;
}

void playIntro (juce::AudioProcessor& processor, AudioSource& source, int blockSize, double seconds)
{
    juce::AudioBuffer<float> block (source.numChannels, blockSize);
    juce::MidiBuffer midi;
    const auto frames = juce::jmin<juce::int64> (source.length, (juce::int64) (seconds * source.sampleRate));

    for (juce::int64 position = 0; position < frames; position += blockSize)
    {
        throwIfInterrupted();
        const int numFrames = (int) juce::jmin<juce::int64> (blockSize, frames - position);
        fillBlock (source, block, position, numFrames);
        processor.processBlock (block, midi);
    }
}
} // namespace vell
