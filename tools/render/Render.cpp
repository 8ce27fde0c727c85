/*
 * Drives a processor over an input source block by block. prepareFor comes first: it sets a bus
 * layout that matches the source, the source's rate and the block size. renderAudio then feeds the
 * input followed by silence and hands each processed block to an optional writer. It ends either
 * after a fixed tail or, through SilenceWatch, once the output has stayed quiet long enough.
 * playIntro runs the input's opening seconds through the processor and keeps no output.
 */
#include "Render.h"

#include "AudioInput.h"
#include "AudioOutput.h"
#include "Interrupt.h"
#include "ToolError.h"

#include <limits>

namespace vell
{
namespace
{
// Fills the block with the source's audio where there is some, silence after.
void fillBlock (AudioSource& source, juce::AudioBuffer<float>& block, juce::int64 position, int numFrames)
{
    // setSize avoids reallocating when the last, shorter run shrinks the block, and clear zeroes
    // it, so frames past the source's end are silence. Example: length 1000, position 768 and 512
    // frames read 232 frames and leave 280 silent.
    block.setSize (source.numChannels, numFrames, false, false, true);
    block.clear();
    if (position < source.length)
        source.read (block, position, (int) juce::jmin<juce::int64> (numFrames, source.length - position));
}

// Counts how long the output has stayed silent; says where the automatic
// tail ends once it has been silent long enough.
class SilenceWatch
{
public:
    explicit SilenceWatch (double sampleRate)
        : needed ((juce::int64) std::llround (autoTail::quietSeconds * sampleRate)),
          longest ((juce::int64) std::llround (autoTail::longestSeconds * sampleRate))
    {
    }

    // Looks at block frames [from, numFrames), tail frame `tailStart` being
    // frame `from`; returns how many of them the tail keeps, or -1 for all.
    int scan (const juce::AudioBuffer<float>& block, int from, int numFrames, juce::int64 tailStart)
    {
        for (int i = from; i < numFrames; ++i)
        {
            bool silent = true;
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                silent = silent && std::abs (block.getSample (ch, i)) < autoTail::silence;
            // A frame above the threshold on any channel resets the run; quiet is a member, so a
            // run that spans several blocks keeps counting.
            quiet = silent ? quiet + 1 : 0;

            const auto tailLength = tailStart + (i - from) + 1;
            // Returns i + 1, so the frame that completed the quiet run, or reached the longest
            // tail, is kept.
            if (quiet >= needed || tailLength >= longest)
                return i + 1;
        }
        return -1;
    }

private:
    juce::int64 needed, longest, quiet = 0;
};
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

juce::int64 renderAudio (juce::AudioProcessor& processor, AudioSource& source, int blockSize,
                         std::optional<juce::int64> tailFrames, AudioWriter* writer,
                         const std::function<void (juce::int64)>& onProgress)
{
    juce::AudioBuffer<float> block (source.numChannels, blockSize);
    juce::MidiBuffer midi;
    SilenceWatch watch (source.sampleRate);
    // A fixed tail ends at length + tail; an automatic tail uses the largest int64 as its end and
    // relies on SilenceWatch to stop.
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
        // Only automatic tails are scanned, and only frames past the input, so silence inside the
        // input never ends the render. Example: with length 1000 and blocks of 512, the block at
        // 512 has tailFrom 488, and that frame is tail frame 0.
        if (! tailFrames && position + numFrames > source.length)
        {
            const int tailFrom = (int) juce::jmax<juce::int64> (0, source.length - position);
            const int stop = watch.scan (block, tailFrom, numFrames, position + tailFrom - source.length);
            if (stop >= 0)
            {
                kept = stop;
                finished = true;
            }
        }

        if (writer != nullptr)
            writer->write (block, kept);
        // position advances only by the kept frames, so the return value counts the tail frames
        // actually handed on; with a fixed tail it equals tailFrames.
        position += kept;
        if (onProgress)
            onProgress (position);
        if (finished)
            break;
    }

    return position - source.length;
}

void playIntro (juce::AudioProcessor& processor, AudioSource& source, int blockSize, double seconds)
{
    juce::AudioBuffer<float> block (source.numChannels, blockSize);
    juce::MidiBuffer midi;
    const auto frames = juce::jmin<juce::int64> (source.length, (juce::int64) (seconds * source.sampleRate));

    // Example: 2.5 s at 44100 Hz over a long input is 110250 frames, which is 215 full blocks of
    // 512 and a last one of 170.
    for (juce::int64 position = 0; position < frames; position += blockSize)
    {
        throwIfInterrupted();
        const int numFrames = (int) juce::jmin<juce::int64> (blockSize, frames - position);
        fillBlock (source, block, position, numFrames);
        processor.processBlock (block, midi);
    }
}
} // namespace vell
