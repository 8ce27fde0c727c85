#include "run/Render.h"

#include "OfflineHost.h"
#include "TailRule.h"

#include "audio/AudioInput.h"
#include "audio/AudioOutput.h"
#include "files/Interrupt.h"
#include "files/ToolError.h"

#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "qor/dsp/ReverbDesign.h"

#include <algorithm>
#include <numeric>

#include <limits>

namespace vell
{
namespace
{
// Fills the block with the source's audio where there is some, silence after.
void fillBlock (AudioSource& source, juce::AudioBuffer<float>& block, juce::int64 position, int numFrames)
{
    block.setSize (source.numChannels, numFrames, false, false, true);
    block.clear();
    if (position < source.length)
    {
        const auto frames = (int) juce::jmin<juce::int64> (numFrames, source.length - position);
        source.read (block, position, frames);
        source.countNonFinite (block, position, frames);
    }
}

// Where the automatic tail ends: every channel below -100 dBFS for 100 ms,
// counted from when the reverb can have answered the input's last sound
// (with a long pre-delay the first reflection of a short hit comes well
// after 100 ms), and never more than the longest tail.
class SilenceWatch
{
public:
    SilenceWatch (double sampleRate, juce::int64 answerFrames)
        : rule (TailRule::belowLevel (autoTail::silence, (juce::int64) std::llround (autoTail::quietSeconds * sampleRate), answerFrames)),
          longest ((juce::int64) std::llround (autoTail::longestSeconds * sampleRate))
    {}

    // Looks at block frames [from, numFrames), the tail's next frames;
    // returns how many of them the tail keeps, or -1 for all.
    int scan (const juce::AudioBuffer<float>& block, int from, int numFrames)
    {
        for (int i = from; i < numFrames; ++i)
        {
            float level = 0.0f; // NaN when any channel is NaN: never quiet
            for (int ch = 0; ch < block.getNumChannels() && ! std::isnan (level); ++ch)
            {
                const float magnitude = std::abs (block.getSample (ch, i));
                level = std::isnan (magnitude) ? magnitude : std::max (level, magnitude);
            }
            rule.add (level);
            if (rule.quietLongEnough() || rule.framesSeen() >= longest)
                return i + 1;
        }
        return -1;
    }

private:
    TailRule rule;
    juce::int64 longest;
};
} // namespace

juce::int64 answerFrames (juce::AudioProcessor& processor, double sampleRate)
{
    auto* vell = dynamic_cast<VellProcessor*> (&processor);
    if (vell == nullptr)
        return 0;
    const auto engine = Params::toEngineSettings (Params::currentPlainValues (vell->apvts));
    const auto capacities = qor::design::capacitiesFor (sampleRate);
    const auto settings = qor::design::settingsFor (capacities, sampleRate, engine.size, engine.decay, engine.damp, engine.preDelayMs);
    return (juce::int64) settings.preDelaySamples
        + std::accumulate (capacities.diffuserDelay.begin(), capacities.diffuserDelay.end(), (juce::int64) 0)
        + *std::max_element (settings.lineDelay.begin(), settings.lineDelay.end());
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
    SilenceWatch watch (source.sampleRate, answerFrames (processor, source.sampleRate));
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
        if (! tailFrames && position + numFrames > source.length)
        {
            const int tailFrom = (int) juce::jmax<juce::int64> (0, source.length - position);
            const int stop = watch.scan (block, tailFrom, numFrames);
            if (stop >= 0)
            {
                kept = stop;
                finished = true;
            }
        }

        if (writer != nullptr)
            writer->write (block, kept);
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

    for (juce::int64 position = 0; position < frames; position += blockSize)
    {
        throwIfInterrupted();
        const int numFrames = (int) juce::jmin<juce::int64> (blockSize, frames - position);
        fillBlock (source, block, position, numFrames);
        processor.processBlock (block, midi);
    }
}
} // namespace vell
