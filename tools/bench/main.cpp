// vell-bench: times QOR VELL's processBlock against juce::Reverb on the same
// input and block size, interleaving the two so machine noise falls on both.
// A benchmark, not a test: it asserts nothing.

#include "plugin/PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

enum class Signal { noise, silenceAfterTail };

struct Case
{
    int channels;
    double sampleRate;
    int blockSize;
    int program; // -1: parameter defaults
    Signal signal;
};

// The input the timed blocks see, one block's worth repeated from a longer
// buffer so the engine does not see the same block over and over.
struct Input
{
    juce::AudioBuffer<float> audio;
    int position = 0;

    Input (int channels, int length, Signal signal) : audio (channels, length)
    {
        audio.clear();
        if (signal == Signal::noise)
        {
            juce::Random random (42);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < length; ++i)
                    audio.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.5f);
        }
    }

    void next (juce::AudioBuffer<float>& block)
    {
        const int n = block.getNumSamples();
        if (position + n > audio.getNumSamples())
            position = 0;
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, audio, ch, position, n);
        position += n;
    }
};

struct Timing
{
    double vellNs = 0, juceNs = 0; // per frame, median of the rounds
};

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

Timing run (const Case& c, double secondsPerCase)
{
    std::unique_ptr<VellProcessor> vell (dynamic_cast<VellProcessor*> (createPluginFilter()));
    const auto set = juce::AudioChannelSet::canonicalChannelSet (c.channels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    vell->setBusesLayout (layout);
    vell->setRateAndBufferSizeDetails (c.sampleRate, c.blockSize);
    vell->prepareToPlay (c.sampleRate, c.blockSize);
    if (c.program >= 0)
        vell->setCurrentProgram (c.program);

    juce::Reverb reference;
    reference.setSampleRate (c.sampleRate);

    juce::AudioBuffer<float> vellBlock (c.channels, c.blockSize), juceBlock (c.channels, c.blockSize);
    juce::MidiBuffer midi;
    juce::ScopedNoDenormals noDenormals;

    auto processReference = [&]
    {
        if (c.channels == 2)
            reference.processStereo (juceBlock.getWritePointer (0), juceBlock.getWritePointer (1), c.blockSize);
        else
            reference.processMono (juceBlock.getWritePointer (0), c.blockSize);
    };

    // Silence after a long tail: ring both reverbs with a second of noise,
    // then let ten seconds of silence pass before timing.
    if (c.signal == Signal::silenceAfterTail)
    {
        Input excitation (c.channels, (int) c.sampleRate, Signal::noise);
        juce::AudioBuffer<float> block (c.channels, c.blockSize);
        for (int done = 0; done < (int) (11.0 * c.sampleRate); done += c.blockSize)
        {
            if (done < (int) c.sampleRate)
                excitation.next (block);
            else
                block.clear();
            vellBlock.makeCopyOf (block, true);
            juceBlock.makeCopyOf (block, true);
            vell->processBlock (vellBlock, midi);
            processReference();
        }
    }

    Input input (c.channels, 1 << 16, c.signal);
    const int blocksPerRound = std::max (1, (int) (0.01 * c.sampleRate) / c.blockSize * 4 + 1);
    const int rounds = std::max (5, (int) (secondsPerCase / (2.0 * blocksPerRound * c.blockSize / c.sampleRate * 0.01)));
    std::vector<double> vellRounds, juceRounds;

    for (int round = -2; round < rounds; ++round) // two rounds of warm-up
    {
        double vellNs = 0, juceNs = 0;
        for (int b = 0; b < blocksPerRound; ++b)
        {
            input.next (vellBlock);
            auto start = Clock::now();
            vell->processBlock (vellBlock, midi);
            vellNs += (double) std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count();

            input.position -= c.blockSize;
            input.next (juceBlock);
            start = Clock::now();
            processReference();
            juceNs += (double) std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count();
        }
        if (round >= 0)
        {
            vellRounds.push_back (vellNs / (blocksPerRound * c.blockSize));
            juceRounds.push_back (juceNs / (blocksPerRound * c.blockSize));
        }
    }
    return { median (vellRounds), median (juceRounds) };
}
// An hour (or any length) of noise at 48 kHz in 512-frame blocks with new
// random settings every block: the peak, and the cost per frame over the
// first and the last minute.
int runEndurance (double seconds)
{
    const double rate = 48000.0;
    const int blockSize = 512;
    std::unique_ptr<VellProcessor> vell (dynamic_cast<VellProcessor*> (createPluginFilter()));
    vell->setRateAndBufferSizeDetails (rate, blockSize);
    vell->prepareToPlay (rate, blockSize);

    Input input (2, 1 << 16, Signal::noise);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (1);
    const auto totalBlocks = (long) (seconds * rate / blockSize);
    const long minuteBlocks = std::min (totalBlocks, (long) (60.0 * rate / blockSize));
    double firstNs = 0, lastNs = 0;
    float peak = 0.0f;
    bool finite = true;

    for (long b = 0; b < totalBlocks; ++b)
    {
        for (auto* p : vell->getParameters())
            if (random.nextInt (3) == 0)
                p->setValueNotifyingHost (random.nextFloat());
        input.next (block);

        const auto start = Clock::now();
        vell->processBlock (block, midi);
        const auto ns = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count();

        if (b < minuteBlocks)
            firstNs += ns;
        if (b >= totalBlocks - minuteBlocks)
            lastNs += ns;
        const float blockPeak = block.getMagnitude (0, blockSize);
        finite = finite && std::isfinite (blockPeak);
        peak = std::max (peak, blockPeak);
    }

    const double framesPerMinute = (double) minuteBlocks * blockSize;
    std::printf ("endurance: %.0f s of audio, random settings every block\n", seconds);
    std::printf ("  output %s, peak %.4f (%.1f dBFS)\n", finite ? "finite throughout" : "NOT FINITE", peak,
                 20.0 * std::log10 (std::max (peak, 1.0e-10f)));
    std::printf ("  first minute %.2f ns/frame, last minute %.2f ns/frame\n", firstNs / framesPerMinute, lastNs / framesPerMinute);
    return finite ? 0 : 1;
}
} // namespace

int main (int argc, char* argv[])
{
    double secondsPerCase = 0.3, enduranceSeconds = 0.0;
    bool quick = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp (argv[i], "--seconds") == 0 && i + 1 < argc)
            secondsPerCase = std::atof (argv[++i]);
        else if (std::strcmp (argv[i], "--endurance") == 0 && i + 1 < argc)
            enduranceSeconds = std::atof (argv[++i]);
        else
        {
            std::printf ("usage: vell-bench [--quick] [--seconds PER_CASE] [--endurance SECONDS]\n"
                         "  --quick       only 48 kHz stereo, 32 and 256 frames\n"
                         "  --endurance   render SECONDS with random settings every block; report peak and cost\n");
            return 2;
        }
    }

    juce::ScopedJuceInitialiser_GUI juceInit;

    if (enduranceSeconds > 0.0)
        return runEndurance (enduranceSeconds);

    std::printf ("%-6s %-7s %-6s %-13s %-8s %12s %12s %10s %10s %8s\n", "layout", "rate", "block", "setting", "signal",
                 "VELL ns/fr", "juce ns/fr", "VELL x RT", "juce x RT", "ratio");

    const std::vector<int> channelsList = quick ? std::vector<int> { 2 } : std::vector<int> { 2, 1 };
    const std::vector<double> rates = quick ? std::vector<double> { 48000.0 } : std::vector<double> { 44100.0, 48000.0, 96000.0 };
    const std::vector<int> blocks = quick ? std::vector<int> { 32, 256 } : std::vector<int> { 32, 64, 256, 1024 };

    for (int channels : channelsList)
        for (double rate : rates)
            for (int block : blocks)
                for (int program : { -1, 3 })
                    for (auto signal : { Signal::noise, Signal::silenceAfterTail })
                    {
                        const Case c { channels, rate, block, program, signal };
                        const auto t = run (c, secondsPerCase);
                        std::printf ("%-6s %-7.0f %-6d %-13s %-8s %12.2f %12.2f %10.0f %10.0f %8.3f\n",
                                     channels == 2 ? "stereo" : "mono", rate, block,
                                     program < 0 ? "defaults" : "Ambient Wash",
                                     signal == Signal::noise ? "noise" : "silence", t.vellNs, t.juceNs,
                                     1.0e9 / (t.vellNs * rate), 1.0e9 / (t.juceNs * rate), t.vellNs / t.juceNs);
                        std::fflush (stdout);
                    }
    return 0;
}
