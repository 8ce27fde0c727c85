/*
 * Runs vell-bench's measurements and prints their report rows. compareWithJuceReverb and runStages
 * build block works as lambdas over a prepared processor and pass them to timeInterleaved. They
 * take medians of the results and turn nanoseconds per frame into ratios, real-time multiples and
 * shares. runEndurance feeds one processor a long stream of noise while randomising parameters,
 * timing each processBlock call and checking that the output stays finite. reportSleep plays each
 * factory preset one second of noise, then silence, counting blocks until the engine reports
 * itself asleep.
 */
#include "Measures.h"

#include "Timing.h"
#include "plugin/Presets.h"
#include "core/dsp/OutputStage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench
{
namespace
{
// Per-frame costs of one case for both reverbs, with the ratio taken from the rounds directly
// rather than from the two medians.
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
        // The JUCE reverb gets its own copy, so both reverbs process the same input block rather
        // than one seeing the other's output.
        juce::AudioBuffer<float> copy (block);
        vellBlock (block);
        juceBlock (copy);
    };

    const auto rounds = timeInterleaved (c, secondsPerCase, { vellBlock, juceBlock }, both);
    std::vector<double> ratios;
    // rounds[0] and rounds[1] hold the per-round times of vellBlock and juceBlock, in the order
    // the works were passed.
    for (size_t r = 0; r < rounds[0].size(); ++r)
        ratios.push_back (rounds[0][r] / rounds[1][r]);
    const auto t = medians (rounds);
    return { t[0], t[1], median (ratios) };
}
} // namespace

void printComparisonHeader()
{
    std::printf ("%-6s %-7s %-6s %-13s %-8s %12s %12s %10s %10s %8s\n", "layout", "rate", "block", "setting", "signal", "VELL ns/fr",
                 "juce ns/fr", "VELL x RT", "juce x RT", "ratio");
}

void compareWithJuceReverb (const Case& c, double secondsPerCase)
{
    const auto t = run (c, secondsPerCase);
    // The real-time multiple is 1e9 / (ns per frame × rate): 20 ns per frame at 48 kHz gives 1e9 /
    // 960000 ≈ 1042 times real time.
    std::printf ("%s %12.2f %12.2f %10.0f %10.0f %8.3f\n", describe (c).c_str(), t.vellNs, t.juceNs, 1.0e9 / (t.vellNs * c.sampleRate),
                 1.0e9 / (t.juceNs * c.sampleRate), t.ratio);
    std::fflush (stdout);
}

void printStagesHeader()
{
    std::printf ("%-6s %-7s %-6s %-13s %-8s %8s %5s %8s %5s %8s %5s %8s %10s\n", "layout", "rate", "block", "setting", "signal", "engine",
                 "share", "output", "share", "glue", "share", "whole", "own pass");
}

void printStagesFooter()
{
    std::printf ("ns/frame, and share of the whole processBlock. engine: the engine alone, wet output only;\n"
                 "output: what the output stage adds inside the engine's loop; glue: what processBlock adds\n"
                 "around both; own pass: the output stage as a separate pass over the block, for comparison\n");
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
    // Two separate engines with the same settings, so the engine-only and fused works each carry
    // their own reverb state from block to block.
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
        // Mono passes a null right channel; the returned peaks are summed into sink so that
        // computing them is part of the timed work.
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
        // a and b copy the block before whole overwrites it, so all three works process the same
        // input.
        juce::AudioBuffer<float> a (block), b (block);
        whole (block);
        engineOnly (a);
        engineAndOutput (b);
    };

    const auto t = medians (timeInterleaved (c, secondsPerCase, { engineOnly, engineAndOutput, whole, outputPass }, ring));
    // Differences of medians give the stage costs: engine 10, fused 12 and whole 15 ns give output
    // 2 and glue 3, with shares of 67%, 13% and 20%.
    const double engineNs = t[0], outputNs = t[1] - t[0], glueNs = t[2] - t[1], wholeNs = t[2], passNs = t[3];
    auto share = [&] (double ns) { return 100.0 * ns / wholeNs; };
    std::printf ("%s %8.2f %4.0f%% %8.2f %4.0f%% %8.2f %4.0f%% %8.2f %10.2f\n", describe (c).c_str(), engineNs, share (engineNs), outputNs,
                 share (outputNs), glueNs, share (glueNs), wholeNs, passNs);
    std::fflush (stdout);
    // Reading sink after the timing keeps the summed peaks a used result; the exact-match test
    // almost never prints anything.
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
    auto vell = makeVell ({ 2, rate, blockSize, -1, Signal::noise });

    Input input (2, 1 << 16, Signal::noise);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (1);
    // An hour gives 3600 × 48000 / 512 = 337500 blocks and a minute 5625; a run shorter than a
    // minute makes the first and last windows the same blocks.
    const auto totalBlocks = (long) (seconds * rate / blockSize);
    const long minuteBlocks = std::min (totalBlocks, (long) (60.0 * rate / blockSize));
    double firstNs = 0, lastNs = 0;
    float peak = 0.0f;
    bool finite = true;

    for (long b = 0; b < totalBlocks; ++b)
    {
        // Each parameter gets a new random normalised value with a one in three chance. This
        // happens before the clock starts, so only processBlock itself is timed.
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
        // A single non-finite block peak clears finite for the rest of the run.
        const float blockPeak = block.getMagnitude (0, blockSize);
        finite = finite && std::isfinite (blockPeak);
        peak = std::max (peak, blockPeak);
    }

    // 5625 blocks of 512 frames is 2880000 frames, exactly one minute at 48 kHz, so each sum
    // divides to ns per frame.
    const double framesPerMinute = (double) minuteBlocks * blockSize;
    std::printf ("endurance: %.0f s of audio, random settings every block\n", seconds);
    // The 1e-10 floor keeps the log finite for a silent output, which then prints -200 dBFS.
    std::printf ("  output %s, peak %.4f (%.1f dBFS)\n", finite ? "finite throughout" : "NOT FINITE", peak,
                 20.0 * std::log10 (std::max (peak, 1.0e-10f)));
    std::printf ("  first minute %.2f ns/frame, last minute %.2f ns/frame\n", firstNs / framesPerMinute, lastNs / framesPerMinute);
    return finite ? 0 : 1;
}
int reportSleep()
{
    const double rate = 48000.0;
    const int blockSize = 256;
    const double longest = 600.0;
    std::printf ("falling asleep: 48 kHz stereo, blocks of %d, 1 s of noise, then digital silence\n", blockSize);
    int result = 0;
    for (int program = 0; program < (int) Presets::getFactoryPresets().size(); ++program)
    {
        auto vell = makeVell ({ 2, rate, blockSize, program, Signal::noise });
        Input noise (2, 1 << 16, Signal::noise);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        // The integer division gives 187 blocks, or 47872 frames, just under one second of noise.
        for (int b = 0; b < (int) rate / blockSize; ++b)
        {
            noise.next (block);
            vell->processBlock (block, midi);
        }
        long silentBlocks = 0;
        // 600 s of 256-frame blocks caps the silence at 112500 blocks. The loop stops early once
        // the engine reports it is asleep, so silentBlocks is the count that was needed.
        const long most = (long) (longest * rate / blockSize);
        for (; silentBlocks < most && ! vell->isEngineAsleep(); ++silentBlocks)
        {
            block.clear();
            vell->processBlock (block, midi);
        }
        const auto decay = settingsOf (*vell).decay;
        // Time to sleep is silentBlocks × 256 / 48000 seconds: 1875 blocks is 10 s, and with a 4 s
        // decay that prints 2.5 x.
        if (vell->isEngineAsleep())
            std::printf ("  %-14s decay %4.1f s: asleep %6.2f s after the input stops (%.1f x the decay time)\n",
                         vell->getProgramName (program).toRawUTF8(), decay, silentBlocks * blockSize / rate,
                         silentBlocks * blockSize / rate / decay);
        else
        {
            std::printf ("  %-14s decay %4.1f s: NOT asleep after %.0f s of silence\n", vell->getProgramName (program).toRawUTF8(), decay,
                         longest);
            // A preset that never sleeps marks the result as failed, but the loop still reports
            // the remaining presets.
            result = 1;
        }
    }
    return result;
}
} // namespace bench
