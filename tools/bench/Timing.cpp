#include "Timing.h"

#include <algorithm>

namespace bench
{
namespace
{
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

} // namespace

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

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
            const double ns = nanoseconds (
                [&]
                {
                for (auto& block : blocks.blocks)
                    works[w](block);
            });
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
} // namespace bench
