/*
 * Drives a plug-in processor offline over an audio source: prepareFor sets its buses to the
 * source's channel count, then blocks are fed one after another, padded with silence past the
 * source's end so the reverb can ring out. The tail is either a fixed frame count or ended by an
 * AutoTailEnd watch that scans the output after the source ends, seeded with the frames the reverb
 * needs to first answer. Each block loop checks for an interrupt first. prepareFor must run before
 * renderAudio or playIntro.
 */
#include "run/Render.h"

#include "OfflineHost.h"

#include "audio/AudioInput.h"
#include "audio/AudioOutput.h"
#include "files/Interrupt.h"
#include "files/ToolError.h"

#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

#include <limits>

namespace vell
{
namespace
{
// Fills the block with the source's audio where there is some, silence after.
void fillBlock (AudioSource& source, juce::AudioBuffer<float>& block, juce::int64 position, int numFrames)
{
    // Avoiding reallocation lets the last short block shrink the buffer in place.
    block.setSize (source.numChannels, numFrames, false, false, true);
    block.clear();
    if (position < source.length)
    {
        // With a source length of 1000, a position of 768 and 512 frames, 232 frames are read and
        // the remaining 280 stay silent.
        const auto frames = (int) juce::jmin<juce::int64> (numFrames, source.length - position);
        source.read (block, position, frames);
        source.countNonFinite (block, position, frames);
    }
}
} // namespace

juce::int64 answerFrames (juce::AudioProcessor& processor, double sampleRate)
{
    // For any processor that is not a VellProcessor, this returns 0.
    auto* vell = dynamic_cast<VellProcessor*> (&processor);
    return vell == nullptr ? 0 : vell::answerFrames (Params::toEngineSettings (Params::currentPlainValues (vell->apvts)), sampleRate);
}

void prepareFor (juce::AudioProcessor& processor, const AudioSource& source, int blockSize)
{
    if (! prepareOffline (processor, source.numChannels, source.sampleRate, blockSize))
        fail ("the plug-in refused a " + juce::AudioChannelSet::canonicalChannelSet (source.numChannels).getDescription() + " layout");
}

juce::int64 renderAudio (juce::AudioProcessor& processor, AudioSource& source, int blockSize, std::optional<juce::int64> tailFrames,
                         AudioWriter* writer, const std::function<void (juce::int64)>& onProgress)
{
    juce::AudioBuffer<float> block (source.numChannels, blockSize);
    juce::MidiBuffer midi;
    AutoTailEnd watch (source.sampleRate, answerFrames (processor, source.sampleRate));
    // With a fixed tail the loop ends at length plus tail; otherwise end is unbounded and only the
    // watch's stop ends the loop.
    const auto end = tailFrames ? source.length + *tailFrames : std::numeric_limits<juce::int64>::max();

    juce::int64 position = 0;
    while (position < end)
    {
        throwIfInterrupted();
        const int numFrames = (int) juce::jmin<juce::int64> (blockSize, end - position);
        fillBlock (source, block, position, numFrames);
        processor.processBlock (block, midi);

        int kept = numFrames;
        bool finished = false;
        // Only blocks that reach past the source are scanned, starting from the first frame after
        // the source. With a length of 1000 and a position of 768, tailFrom is 232.
        if (! tailFrames && position + numFrames > source.length)
        {
            const int tailFrom = (int) juce::jmax<juce::int64> (0, source.length - position);
            const int stop = watch.scan (block.getArrayOfReadPointers(), block.getNumChannels(), tailFrom, numFrames);
            if (stop >= 0)
            {
                // stop is an offset within this block; the frames after it are dropped.
                kept = stop;
                finished = true;
            }
        }

        if (writer != nullptr)
            writer->write (block, kept);
        // The position advances only by the frames kept, so position minus length is the tail that
        // was rendered.
        position += kept;
        if (onProgress)
            onProgress (position);
        if (finished)
            break;
    }

    // If the source length is 1000 and the watch stops at frame 1300, this returns 300; with a
    // fixed tail it returns exactly that tail.
    return position - source.length;
}

void playIntro (juce::AudioProcessor& processor, AudioSource& source, int blockSize, double seconds)
{
    juce::AudioBuffer<float> block (source.numChannels, blockSize);
    juce::MidiBuffer midi;
    // At 48000 Hz, 2 s gives 96000 frames, or fewer when the source is shorter. The processed
    // blocks are discarded.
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
