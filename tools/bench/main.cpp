// vell-bench: times QOR VELL's processBlock against juce::Reverb on the same
// input and block size, interleaving the two so machine noise falls on both.
// A benchmark, not a test: it asserts nothing.

#include "plugin/PluginProcessor.h"
#include "qor/dsp/OutputStage.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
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

// A round's blocks, filled from the input before the clock starts: only
// the processing is timed, and the clock is read once per round, not per
// block (a reading costs tens of nanoseconds on a virtual machine, a tenth
// of a 32-frame block's processing).
struct Blocks
{
    std::vector<juce::AudioBuffer<float>> blocks;

    Blocks (int count, int channels, int blockSize)
    {
        for (int b = 0; b < count; ++b)
            blocks.emplace_back (channels, blockSize);
    }

    void fillFrom (Input& input)
    {
        for (auto& block : blocks)
            input.next (block);
    }

    int frames() const { return (int) blocks.size() * blocks.front().getNumSamples(); }
};

template <typename Work>
double nanoseconds (Work&& work)
{
    const auto start = Clock::now();
    work();
    return (double) std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count();
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

std::unique_ptr<VellProcessor> makeVell (const Case& c)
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
    return vell;
}

Params::EngineSettings settingsOf (VellProcessor& vell)
{
    return Params::toEngineSettings (Params::currentPlainValues (vell.apvts));
}

// Every timed piece of work, one call per block.
using BlockWork = std::function<void (juce::AudioBuffer<float>&)>;

// Times each piece of work over the same input, round after round,
// interleaved so machine noise falls on all of them; returns each one's
// ns/frame, round by round. `ring` runs once over each block of the excitation (a
// second of noise, then ten of silence) before timing, for the silence case.
std::vector<std::vector<double>> timeInterleaved (const Case& c, double secondsPerCase, const std::vector<BlockWork>& works,
                                     const BlockWork& ring)
{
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
            ring (block);
        }
    }

    Input input (c.channels, 1 << 16, c.signal);
    const int blocksPerRound = std::max (1, (int) (0.01 * c.sampleRate) / c.blockSize * 4 + 1);
    Blocks blocks (blocksPerRound, c.channels, c.blockSize);
    std::vector<std::vector<double>> perRound (works.size());

    // Rounds until the case has had its time (at least five): the clock is
    // read once a round, outside the timed work.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (secondsPerCase));
    for (int round = -2; round < 5 || Clock::now() < deadline; ++round) // two rounds of warm-up
    {
        const int position = input.position;
        for (size_t w = 0; w < works.size(); ++w)
        {
            input.position = position;
            blocks.fillFrom (input);
            const double ns = nanoseconds ([&] { for (auto& block : blocks.blocks) works[w] (block); });
            if (round >= 0)
                perRound[w].push_back (ns / blocks.frames());
        }
    }

    return perRound;
}

std::vector<double> medians (const std::vector<std::vector<double>>& perRound)
{
    std::vector<double> result;
    for (const auto& v : perRound)
        result.push_back (median (v));
    return result;
}

struct Timing
{
    double vellNs = 0, juceNs = 0; // per frame, median of the rounds
    double ratio = 0;              // median of the rounds' ratios: a slow round slows both
};

Timing run (const Case& c, double secondsPerCase)
{
    auto vell = makeVell (c);
    juce::Reverb reference;
    reference.setSampleRate (c.sampleRate);
    juce::MidiBuffer midi;
    juce::ScopedNoDenormals noDenormals;

    const BlockWork vellBlock = [&] (juce::AudioBuffer<float>& block) { vell->processBlock (block, midi); };
    const BlockWork juceBlock = [&] (juce::AudioBuffer<float>& block)
    {
        if (c.channels == 2)
            reference.processStereo (block.getWritePointer (0), block.getWritePointer (1), block.getNumSamples());
        else
            reference.processMono (block.getWritePointer (0), block.getNumSamples());
    };
    const BlockWork both = [&] (juce::AudioBuffer<float>& block)
    {
        juce::AudioBuffer<float> copy (block);
        vellBlock (block);
        juceBlock (copy);
    };

    const auto rounds = timeInterleaved (c, secondsPerCase, { vellBlock, juceBlock }, both);
    std::vector<double> ratios;
    for (size_t r = 0; r < rounds[0].size(); ++r)
        ratios.push_back (rounds[0][r] / rounds[1][r]);
    const auto t = medians (rounds);
    return { t[0], t[1], median (ratios) };
}

// Where processBlock's time goes, in ns/frame and as shares of the whole:
//   engine   the engine alone, wet output only (Reverb::process);
//   output   what the output stage (input peak, width, mix, output peak)
//            adds when it runs inside the engine's loop, as processBlock
//            runs it (Reverb::processInPlace minus the engine alone);
//   glue     what processBlock adds around that (parameters, denormal
//            mode, meters);
// and, for comparison, the output stage as a pass of its own over the
// block, as it ran before it moved into the engine's loop.
void runStages (const Case& c, double secondsPerCase)
{
    auto vell = makeVell (c);
    const auto settings = settingsOf (*vell);
    qor::Reverb engine, fused;
    for (auto* reverb : { &engine, &fused })
    {
        reverb->prepare (c.sampleRate);
        reverb->setParameters (settings.size, settings.decay, settings.damp, settings.preDelayMs);
    }

    const qor::OutputStage outputStage { settings.width, settings.mix };
    std::vector<float> wetLeft ((size_t) c.blockSize), wetRight ((size_t) c.blockSize);
    juce::MidiBuffer midi;
    juce::ScopedNoDenormals noDenormals;
    float sink = 0.0f; // keeps the measured peaks alive

    const BlockWork whole = [&] (juce::AudioBuffer<float>& block) { vell->processBlock (block, midi); };
    // The engine works in place on the block; mono feeds its one channel to
    // both of the engine's inputs through a copy.
    const BlockWork engineOnly = [&] (juce::AudioBuffer<float>& block)
    {
        const int n = block.getNumSamples();
        float* right = block.getWritePointer (c.channels - 1);
        if (c.channels == 1)
            right = std::copy_n (block.getReadPointer (0), n, wetRight.data()) - n;
        engine.process (block.getWritePointer (0), right, n);
    };
    const BlockWork engineAndOutput = [&] (juce::AudioBuffer<float>& block)
    {
        const auto peaks = fused.processInPlace (block.getWritePointer (0), c.channels == 2 ? block.getWritePointer (1) : nullptr,
                                                 block.getNumSamples(), outputStage);
        sink += peaks.input + peaks.output;
    };
    const BlockWork outputPass = [&] (juce::AudioBuffer<float>& block)
    {
        const int n = block.getNumSamples();
        float* out0 = block.getWritePointer (0);
        float* out1 = block.getWritePointer (c.channels - 1);
        qor::PeakBits in, out;
        for (int i = 0; i < n; ++i)
        {
            in.add (out0[i]);
            if (c.channels == 2)
            {
                in.add (out1[i]);
                outputStage.apply (wetLeft[(size_t) i], wetRight[(size_t) i], out0[i], out1[i]);
                out.add (out1[i]);
            }
            else
                outputStage.apply (wetLeft[(size_t) i], wetRight[(size_t) i], out0[i]);
            out.add (out0[i]);
        }
        sink += in.value() + out.value();
    };
    const BlockWork ring = [&] (juce::AudioBuffer<float>& block)
    {
        juce::AudioBuffer<float> a (block), b (block);
        whole (block);
        engineOnly (a);
        engineAndOutput (b);
    };

    const auto t = medians (timeInterleaved (c, secondsPerCase, { engineOnly, engineAndOutput, whole, outputPass }, ring));
    const double engineNs = t[0], outputNs = t[1] - t[0], glueNs = t[2] - t[1], wholeNs = t[2], passNs = t[3];
    auto share = [&] (double ns) { return 100.0 * ns / wholeNs; };
    std::printf ("%-6s %-7.0f %-6d %-13s %-8s %8.2f %4.0f%% %8.2f %4.0f%% %8.2f %4.0f%% %8.2f %10.2f\n",
                 c.channels == 2 ? "stereo" : "mono", c.sampleRate, c.blockSize,
                 c.program < 0 ? "defaults" : "Ambient Wash", c.signal == Signal::noise ? "noise" : "silence",
                 engineNs, share (engineNs), outputNs, share (outputNs), glueNs, share (glueNs), wholeNs, passNs);
    std::fflush (stdout);
    if (sink == 12345.0f)
        std::printf (" ");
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

// The cases that sum the engine up: 48 kHz stereo noise at 256 and 32
// frames, 96 kHz, mono, silence after a tail, and the longest preset.
std::vector<Case> keyCases()
{
    return { { 2, 48000.0, 256, -1, Signal::noise },  { 2, 48000.0, 32, -1, Signal::noise },
             { 2, 96000.0, 256, -1, Signal::noise },  { 1, 48000.0, 256, -1, Signal::noise },
             { 2, 48000.0, 256, -1, Signal::silenceAfterTail }, { 2, 48000.0, 256, 3, Signal::noise } };
}

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (int channels : { 2, 1 })
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (int block : { 32, 64, 256, 1024 })
                for (int program : { -1, 3 })
                    for (auto signal : { Signal::noise, Signal::silenceAfterTail })
                        cases.push_back ({ channels, rate, block, program, signal });
    return cases;
}
} // namespace

int main (int argc, char* argv[])
{
    double secondsPerCase = 0.3, enduranceSeconds = 0.0;
    bool quick = false, stages = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp (argv[i], "--stages") == 0)
            stages = true;
        else if (std::strcmp (argv[i], "--seconds") == 0 && i + 1 < argc)
            secondsPerCase = std::atof (argv[++i]);
        else if (std::strcmp (argv[i], "--endurance") == 0 && i + 1 < argc)
            enduranceSeconds = std::atof (argv[++i]);
        else
        {
            std::printf ("usage: vell-bench [--quick] [--stages] [--seconds PER_CASE] [--endurance SECONDS]\n"
                         "  --quick       only the key cases: 48 kHz stereo at 256 and 32 frames, 96 kHz,\n"
                         "                mono, silence after a tail, Ambient Wash\n"
                         "  --stages      where processBlock's time goes, for the key cases: the engine, the\n"
                         "                output stage in its loop, processBlock's glue, the whole\n"
                         "  --seconds     time spent on each case (default 0.3)\n"
                         "  --endurance   render SECONDS with random settings every block; report peak and cost\n");
            return 2;
        }
    }

    juce::ScopedJuceInitialiser_GUI juceInit;

    if (enduranceSeconds > 0.0)
        return runEndurance (enduranceSeconds);

    if (stages)
    {
        std::printf ("%-6s %-7s %-6s %-13s %-8s %8s %5s %8s %5s %8s %5s %8s %10s\n", "layout", "rate", "block", "setting",
                     "signal", "engine", "share", "output", "share", "glue", "share", "whole", "own pass");
        for (const auto& c : keyCases())
            runStages (c, secondsPerCase);
        std::printf ("ns/frame, and share of the whole processBlock. engine: the engine alone, wet output only;\n"
                     "output: what the output stage adds inside the engine's loop; glue: what processBlock adds\n"
                     "around both; own pass: the output stage as a separate pass over the block, for comparison\n");
        return 0;
    }

    std::printf ("%-6s %-7s %-6s %-13s %-8s %12s %12s %10s %10s %8s\n", "layout", "rate", "block", "setting", "signal",
                 "VELL ns/fr", "juce ns/fr", "VELL x RT", "juce x RT", "ratio");

    for (const auto& c : quick ? keyCases() : allCases())
    {
        const auto t = run (c, secondsPerCase);
        std::printf ("%-6s %-7.0f %-6d %-13s %-8s %12.2f %12.2f %10.0f %10.0f %8.3f\n",
                     c.channels == 2 ? "stereo" : "mono", c.sampleRate, c.blockSize,
                     c.program < 0 ? "defaults" : "Ambient Wash", c.signal == Signal::noise ? "noise" : "silence",
                     t.vellNs, t.juceNs, 1.0e9 / (t.vellNs * c.sampleRate), 1.0e9 / (t.juceNs * c.sampleRate),
                     t.ratio);
        std::fflush (stdout);
    }
    return 0;
}
