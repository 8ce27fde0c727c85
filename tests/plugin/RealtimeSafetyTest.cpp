/*
 * Checks first that the allocation and lock counter sees what it should, then that processBlock
 * does neither across several channel counts, rates and maximum block sizes. Between blocks the
 * host changes bypass, program, state and parameters, all outside the counted span.
 */
#include "AllocationAndLockCounter.h"
#include "common/TestHelpers.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace vell::test;

namespace
{
TEST (RealtimeSafety, TheCounterSeesAllocationsAndLocks)
{
    // A static volatile pointer keeps the compiler from removing the new and delete pair, so the
    // counter has something to see.
    static std::vector<float>* volatile sink = nullptr;
    std::mutex mutex;
    Watch watch;
    sink = new std::vector<float> (100); // two allocations: the vector and its storage
    delete sink;
    {
        std::lock_guard<std::mutex> lock (mutex);
    }
    const auto counts = watch.counts();
    EXPECT_EQ (counts.allocations, 2);
    EXPECT_EQ (counts.frees, 2);
    EXPECT_EQ (counts.locks, 1);
}

struct SafetyCase
{
    int channels;
    double sampleRate;
    int maxBlock;
};

std::ostream& operator<< (std::ostream& os, const SafetyCase& c)
{
    return os << c.channels << " ch, " << c.sampleRate << " Hz, max block " << c.maxBlock;
}

class ProcessBlock : public ::testing::TestWithParam<SafetyCase>
{};

// Between blocks the host changes everything it can; inside processBlock
// nothing may allocate or lock.
TEST_P (ProcessBlock, NeverAllocatesOrLocks)
{
    const auto c = GetParam();
    auto processor = makeProcessor (c.channels, c.sampleRate, c.maxBlock);
    juce::MemoryBlock state;
    processor->getStateInformation (state);

    // Seven sizes against six actions (round % 7 against round % 6) pair each action with varied
    // sizes over 60 rounds, including one three times the prepared maximum.
    const int sizes[] = { c.maxBlock, 1, 17, c.maxBlock / 2 + 1, c.maxBlock - 1, c.maxBlock, 3 * c.maxBlock };
    // Sized for the largest entry; with maxBlock 1 the 17 still fits in 3 * 17 samples.
    auto audio = noise (c.channels, 3 * juce::jmax (c.maxBlock, 17));
    juce::MidiBuffer midi;
    juce::Random random (7);
    Counts total;

    for (int round = 0; round < 60; ++round)
    {
        switch (round % 6)
        {
            case 0:
                setPlain (*processor, "bypass", 1.0f);
                break;
            case 1:
                setPlain (*processor, "bypass", 0.0f);
                break;
            case 2:
                processor->setCurrentProgram (random.nextInt (5));
                break;
            case 3:
                processor->setStateInformation (state.getData(), (int) state.getSize());
                break;
            case 4:
                setPlain (*processor, "size", random.nextFloat() * 100.0f);
                break;
            default:
                setPlain (*processor, "decay", 0.2f + random.nextFloat() * 9.8f);
                break;
        }

        // With maxBlock 1, maxBlock - 1 is 0; jmax raises it to a one-sample block.
        const int n = juce::jmax (1, sizes[round % 7]);
        // The block refers to the noise buffer's channels, so building it each round copies no
        // audio.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), c.channels, 0, n);
        if (round % 5 == 4)
            block.clear(); // a block the host marked silent

        // The Watch is made only after the host's changes and the block's setup, so only
        // processBlock's own work is counted.
        Watch watch;
        processor->processBlock (block, midi);
        const auto counts = watch.counts();
        total.allocations += counts.allocations;
        total.frees += counts.frees;
        total.locks += counts.locks;
    }

    EXPECT_EQ (total.allocations, 0);
    EXPECT_EQ (total.frees, 0);
    EXPECT_EQ (total.locks, 0);
}

INSTANTIATE_TEST_SUITE_P (LayoutsRatesAndBlocks, ProcessBlock,
                          ::testing::Values (SafetyCase { 2, 44100.0, 512 }, SafetyCase { 1, 48000.0, 256 },
                                             SafetyCase { 2, 96000.0, 1024 }, SafetyCase { 1, 8000.0, 64 },
                                             SafetyCase { 2, 192000.0, 2048 }, SafetyCase { 2, 48000.0, 1 }));
} // namespace
