#include "common/TestHelpers.h"

#include <gtest/gtest.h>

using namespace vell::test;

namespace
{
// Random settings between blocks, as automation and a restless user give them.
void randomiseParameters (VellProcessor& processor, juce::Random& random)
{
    for (auto* p : processor.getParameters())
        if (random.nextInt (3) == 0)
            p->setValueNotifyingHost (random.nextFloat());
    setPlain (processor, "bypass", random.nextInt (50) == 0 ? 1.0f : 0.0f);
}

class SampleRate : public ::testing::TestWithParam<double>
{};

// Every rate a host may run at, blocks from 1 to 8192 frames (odd ones too):
// the output stays finite (the sanitizer builds also check every index).
TEST_P (SampleRate, EveryBlockSizeRunsInBounds)
{
    const double rate = GetParam();
    auto processor = makeProcessor (2, rate, 8192);
    juce::Random random (17);
    auto input = noise (2, 8192);
    juce::MidiBuffer midi;

    for (int blockSize : { 1, 2, 7, 64, 127, 512, 1023, 4096, 8192 })
    {
        const int blocks = juce::jmax (2, (int) (rate * 0.05) / blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            randomiseParameters (*processor, random);
            juce::AudioBuffer<float> block (2, blockSize);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, 0, blockSize);
            processor->processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_TRUE (std::isfinite (block.getSample (ch, i))) << rate << " Hz, block " << blockSize;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (From8kTo384k, SampleRate,
                          ::testing::Values (8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0));

// Ten minutes of noise with new random settings every block stay finite and
// bounded. (vell-bench --endurance runs the hour and reports its cost.)
TEST (Endurance, TenMinutesOfRandomAutomationStayBounded)
{
    const double rate = 48000.0;
    auto processor = makeProcessor (2, rate, 512);
    juce::Random random (99);
    const auto input = noise (2, 48000);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    float peak = 0.0f;

    for (int done = 0, position = 0; done < (int) (rate * 600); done += 512)
    {
        randomiseParameters (*processor, random);
        position = (position + 512) % (48000 - 512);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, position, 512);
        processor->processBlock (block, midi);
        const float blockPeak = block.getMagnitude (0, 512);
        ASSERT_TRUE (std::isfinite (blockPeak)) << "at " << done / rate << " s";
        peak = juce::jmax (peak, blockPeak);
    }
    // Input peaks at 0.5; the network is lossless at most, so its output is
    // a few times that at the very worst.
    EXPECT_LT (peak, 8.0f);
    std::cout << "peak over ten minutes: " << peak << "\n";
}
} // namespace
