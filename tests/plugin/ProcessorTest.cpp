#include "common/TestHelpers.h"

#include <gtest/gtest.h>

#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

using namespace vell::test;

namespace
{
// Every sample of every channel the same; names the first that is not.
::testing::AssertionResult sameSamples (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            if (actual.getSample (ch, i) != expected.getSample (ch, i))
                return ::testing::AssertionFailure()
                    << "ch " << ch << " sample " << i << ": " << actual.getSample (ch, i) << " vs " << expected.getSample (ch, i);
    return ::testing::AssertionSuccess();
}

TEST (Processor, Identity)
{
    auto processor = makeProcessor();
    EXPECT_EQ (processor->getName(), "QOR VELL");
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_EQ (processor->getLatencySamples(), 0);
    EXPECT_EQ (processor->getTailLengthSeconds(), 6.0);
    setPlain (*processor, "decay", 10.0f);
    EXPECT_EQ (processor->getTailLengthSeconds(), 6.0);
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
}

TEST (Processor, AcceptsMonoOrStereoAndStereoIntoMono)
{
    using Set = juce::AudioChannelSet;
    auto processor = makeProcessor();
    const struct
    {
        Set in, out;
        bool accepted;
    } cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), true }, // a mono track that keeps two inputs (Ardour, strict I/O)
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::create5point1(), Set::create5point1(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor->checkBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
    EXPECT_FALSE (processor->checkBusesLayoutSupported ({})); // no buses at all
}

TEST (Processor, StereoInMonoOutRendersTheFirstInputAsMono)
{
    // Whatever the host leaves in the second input, the output is the mono
    // render of the first: what a mono track sounds like everywhere else.
    auto mono = makeProcessor (1);
    auto stereoIntoMono = makeProcessor (2);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (stereoIntoMono->setBusesLayout (layout));
    EXPECT_EQ (stereoIntoMono->getTotalNumOutputChannels(), 2); // the buses stay stereo: the host passes two

    const auto track = noise (1, 24000, 5);
    auto expected = track;
    processInBlocks (*mono, expected, 512);

    for (const int secondInput : { 0, 1, 2 }) // silence, the same channel, other noise
    {
        auto buffer = noise (2, 24000, 9);
        buffer.copyFrom (0, 0, track, 0, 0, 24000);
        if (secondInput == 0)
            buffer.clear (1, 0, 24000);
        if (secondInput == 1)
            buffer.copyFrom (1, 0, track, 0, 0, 24000);
        stereoIntoMono->prepareToPlay (48000.0, 512);
        processInBlocks (*stereoIntoMono, buffer, 512);

        for (const int output : { 0, 1 })
        {
            juce::AudioBuffer<float> channel (1, 24000);
            channel.copyFrom (0, 0, buffer, output, 0, 24000);
            EXPECT_TRUE (sameSamples (channel, expected)) << "second input " << secondInput << ", output " << output;
        }
    }
}

// Program 0 is on display, but its values are not in place: no program
// stands, so a host may choose program 0 first.
TEST (Processor, StartsAtTheParameterDefaultsAndProgramZero)
{
    auto processor = makeProcessor();
    EXPECT_EQ (processor->getChosenProgram(), 0);
    EXPECT_EQ (processor->getCurrentProgram(), processor->noProgram());
    const std::pair<const char*, float> defaults[] = { { "size", 55.0f },   { "decay", 2.5f }, { "damp", 40.0f }, { "predelay", 20.0f },
                                                       { "width", 100.0f }, { "mix", 30.0f },  { "bypass", 0.0f } };
    for (const auto& [id, value] : defaults)
        EXPECT_FLOAT_EQ (getPlain (*processor, id), value) << id;
}

TEST (Processor, ImpulseResponseAtDefaults)
{
    auto processor = makeProcessor();
    juce::AudioBuffer<float> audio (2, 4800);
    audio.clear();
    audio.setSample (0, 0, 1.0f);
    audio.setSample (1, 0, 1.0f);
    processInBlocks (*processor, audio, 512);

    EXPECT_FLOAT_EQ (audio.getSample (0, 0), 0.7f); // the dry impulse at 1 - mix
    for (int i = 1; i < 2119; ++i)
    {
        ASSERT_EQ (audio.getSample (0, i), 0.0f) << i;
        ASSERT_EQ (audio.getSample (1, i), 0.0f) << i;
    }
    EXPECT_NEAR (audio.getSample (0, 2119), 0.0105444, 1.0e-6);
    EXPECT_EQ (audio.getSample (0, 2119), audio.getSample (1, 2119));
}

// The engine and the output stage's formulas, run directly: what the
// processor must produce for the given width and mix.
juce::AudioBuffer<float> expectedOutput (const juce::AudioBuffer<float>& input, int numOutputs, float width, float mix)
{
    qor::Reverb engine;
    engine.prepare (48000.0);
    engine.setParameters (0.55f, 2.5f, 0.4f, 20.0f);

    const int n = input.getNumSamples();
    std::vector<float> l ((size_t) n), r ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        l[(size_t) i] = input.getSample (0, i);
        r[(size_t) i] = input.getSample (numOutputs > 1 ? 1 : 0, i);
    }
    engine.process (l.data(), r.data(), n);

    juce::AudioBuffer<float> out (input);
    const float w = width / 100.0f, m = mix / 100.0f;
    for (int i = 0; i < n; ++i)
    {
        const float mid = (l[(size_t) i] + r[(size_t) i]) * 0.5f;
        const float side = ((l[(size_t) i] - r[(size_t) i]) * 0.5f) * w;
        for (int ch = 0; ch < numOutputs; ++ch)
            out.setSample (ch, i, input.getSample (ch, i) * (1.0f - m) + (ch == 0 ? mid + side : mid - side) * m);
    }
    return out;
}

struct MixCase
{
    int channels;
    float width, mix;
};
std::ostream& operator<< (std::ostream& os, const MixCase& c) { return os << c.channels << " ch, width " << c.width << ", mix " << c.mix; }
class OutputStage : public ::testing::TestWithParam<MixCase>
{};

TEST_P (OutputStage, MatchesTheEngineThroughWidthAndMix)
{
    const auto c = GetParam();
    auto processor = makeProcessor (c.channels);
    setPlain (*processor, "width", c.width);
    setPlain (*processor, "mix", c.mix);

    const auto input = noise (c.channels, 9000);
    const auto expected = expectedOutput (input, c.channels, c.width, c.mix);
    auto audio = input;
    processInBlocks (*processor, audio, 512);

    ASSERT_TRUE (sameSamples (audio, expected));
}

INSTANTIATE_TEST_SUITE_P (WidthAndMix, OutputStage,
                          ::testing::Values (MixCase { 2, 100.0f, 30.0f }, MixCase { 2, 0.0f, 100.0f }, MixCase { 2, 100.0f, 100.0f },
                                             MixCase { 2, 200.0f, 100.0f }, MixCase { 2, 100.0f, 0.0f }, MixCase { 1, 100.0f, 100.0f },
                                             MixCase { 1, 0.0f, 45.0f }));

TEST (Processor, MixZeroPassesInputWhileTheTailBuilds)
{
    auto processor = makeProcessor();
    setPlain (*processor, "mix", 0.0f);
    const auto input = noise (2, 4096);
    auto audio = input;
    processInBlocks (*processor, audio, 256);
    ASSERT_TRUE (sameSamples (audio, input));

    // The engine kept running: at full mix silence now carries its tail.
    setPlain (*processor, "mix", 100.0f);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    processInBlocks (*processor, silence, 512);
    EXPECT_GT (silence.getMagnitude (0, 512), 0.01f);
}

TEST (Processor, WidthZeroGivesBothChannelsTheMid)
{
    auto processor = makeProcessor();
    setPlain (*processor, "width", 0.0f);
    setPlain (*processor, "mix", 100.0f);
    auto audio = noise (2, 6000);
    processInBlocks (*processor, audio, 512);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        ASSERT_EQ (audio.getSample (0, i), audio.getSample (1, i)) << i;
    EXPECT_GT (audio.getMagnitude (0, 6000), 0.01f);
}

TEST (Processor, BypassFreezesTheTailAndResumesIt)
{
    auto reference = makeProcessor();
    auto bypassed = makeProcessor();

    auto first = noise (2, 3000);
    auto firstCopy = first;
    processInBlocks (*reference, first, 500);
    processInBlocks (*bypassed, firstCopy, 500);

    setPlain (*bypassed, "bypass", 1.0f);
    const auto during = noise (2, 2048, 99);
    auto duringCopy = during;
    processInBlocks (*bypassed, duringCopy, 512);
    ASSERT_TRUE (sameSamples (duringCopy, during));
    EXPECT_EQ (bypassed->getMeterLevels().inputPeak.load(), bypassed->getMeterLevels().outputPeak.load());

    setPlain (*bypassed, "bypass", 0.0f);
    juce::AudioBuffer<float> a (2, 4000), b (2, 4000);
    a.clear();
    b.clear();
    processInBlocks (*reference, a, 500);
    processInBlocks (*bypassed, b, 500);
    ASSERT_TRUE (sameSamples (b, a));
    EXPECT_GT (a.getMagnitude (0, 4000), 0.001f);
}

TEST (Processor, BlocksLongerThanPreparedGiveTheSameOutput)
{
    auto small = makeProcessor (2, 48000.0, 64);
    auto large = makeProcessor (2, 48000.0, 64);
    auto a = noise (2, 5000);
    auto b = a;
    processInBlocks (*small, a, 64);
    processInBlocks (*large, b, 5000 / 3 + 1); // far above the prepared 64
    ASSERT_TRUE (sameSamples (b, a));
}

TEST (Processor, ReleaseResourcesKeepsTheTail)
{
    auto reference = makeProcessor();
    auto released = makeProcessor();
    auto a = noise (2, 2048);
    auto b = a;
    processInBlocks (*reference, a, 512);
    processInBlocks (*released, b, 512);
    released->releaseResources();

    juce::AudioBuffer<float> x (2, 4096), y (2, 4096);
    x.clear();
    y.clear();
    processInBlocks (*reference, x, 512);
    processInBlocks (*released, y, 512);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (x.getSample (0, i), y.getSample (0, i)) << i;
    EXPECT_GT (x.getMagnitude (0, 4096), 0.001f);
}

// Both processors, given the same stereo noise, give the same samples.
void expectTheSameOutput (VellProcessor& expected, VellProcessor& actual, int numSamples)
{
    auto x = noise (2, numSamples, 99);
    auto y = x;
    processInBlocks (expected, x, 512);
    processInBlocks (actual, y, 512);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
            ASSERT_EQ (x.getSample (channel, i), y.getSample (channel, i)) << channel << ", " << i;
}

// A host's reset (a stop, an export about to start) clears the tail with the
// next block, which then sounds as in a new instance.
TEST (Processor, ResetClearsTheTailWithTheNextBlock)
{
    auto fresh = makeProcessor();
    auto played = makeProcessor();
    auto a = noise (2, 4096);
    processInBlocks (*played, a, 512);
    played->reset();
    expectTheSameOutput (*fresh, *played, 4096);
}

// Preparing again (a new rate, the same parameters) gives what a processor
// prepared at that rate gives: the engine runs at the parameters, not at
// the defaults that preparing set it back to.
TEST (Processor, PreparingAgainKeepsTheParameters)
{
    auto again = makeProcessor (2, 48000.0);
    setPlain (*again, "size", 90.0f);
    setPlain (*again, "predelay", 5.0f);
    auto first = noise (2, 2048);
    processInBlocks (*again, first, 512);
    vell::prepareOffline (*again, 2, 96000.0, 512);

    auto fresh = makeProcessor (2, 96000.0);
    setPlain (*fresh, "size", 90.0f);
    setPlain (*fresh, "predelay", 5.0f);
    expectTheSameOutput (*fresh, *again, 8192);
}

TEST (Processor, UnpreparedProcessingIsDryOnly)
{
    std::unique_ptr<VellProcessor> processor (dynamic_cast<VellProcessor*> (createPluginFilter()));
    auto audio = noise (2, 256);
    const auto input = audio;
    juce::MidiBuffer midi;
    processor->processBlock (audio, midi);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (audio.getSample (0, i), input.getSample (0, i) * 0.7f) << i;
}

// Denormals are flushed inside a block whatever the host's setting, and the
// host's setting comes back after. A denormal input with mix at 0 shows it:
// read as zero inside the block, so the dry output is zero.
TEST (Processor, FlushesDenormalsInsideTheBlockAndRestoresTheHostsSetting)
{
#if defined(__x86_64__) || defined(__i386__)
    const unsigned int hostSetting = _mm_getcsr(), flushBits = 0x8040; // flush-to-zero, denormals-are-zero
    for (const bool hostFlushes : { false, true })
    {
        const unsigned int before = hostFlushes ? (hostSetting | flushBits) : (hostSetting & ~flushBits);
        _mm_setcsr (before);

        auto processor = makeProcessor();
        setPlain (*processor, "mix", 0.0f);
        juce::AudioBuffer<float> block (2, 64);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                block.setSample (ch, i, std::numeric_limits<float>::denorm_min() * (float) (i + 1));
        juce::MidiBuffer midi;
        processor->processBlock (block, midi);
        const unsigned int after = _mm_getcsr();
        _mm_setcsr (hostSetting);

        const unsigned int exceptionFlags = 0x3f; // set by any arithmetic; the rest is the host's setting
        EXPECT_EQ (after & ~exceptionFlags, before & ~exceptionFlags) << "host flushes: " << hostFlushes;
        EXPECT_EQ (block.getMagnitude (0, 0, 64), 0.0f) << "host flushes: " << hostFlushes;
        EXPECT_EQ (block.getMagnitude (1, 0, 64), 0.0f) << "host flushes: " << hostFlushes;
    }
#else
    GTEST_SKIP() << "x86 only";
#endif
}

TEST (Processor, ANonFiniteInputSampleDoesNotPoisonTheTail)
{
    auto processor = makeProcessor();
    setPlain (*processor, "mix", 0.0f);
    auto audio = noise (2, 512);
    audio.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    audio.setSample (1, 20, std::numeric_limits<float>::infinity());
    processInBlocks (*processor, audio, 512);

    setPlain (*processor, "mix", 100.0f);
    juce::AudioBuffer<float> after (2, 8192);
    after.clear();
    processInBlocks (*processor, after, 512);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 8192; ++i)
            ASSERT_TRUE (std::isfinite (after.getSample (ch, i))) << i;
    EXPECT_GT (after.getMagnitude (0, 8192), 0.001f);
}

TEST (Processor, PublishesPeaksOfEachBlock)
{
    auto processor = makeProcessor();
    const auto& levels = processor->getMeterLevels();
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    block.setSample (1, 17, -1.0f);
    processor->processBlock (block, midi);
    EXPECT_EQ (levels.inputPeak.load(), 1.0f);
    EXPECT_FLOAT_EQ (levels.outputPeak.load(), 0.7f);

    block.clear();
    block.setSample (0, 3, 2.5f);
    processor->processBlock (block, midi);
    EXPECT_EQ (levels.inputPeak.load(), 2.5f);

    // A cleared buffer measures 0 in, while the ringing tail leaves.
    for (int n = 0; n < 10; ++n)
    {
        block.clear();
        processor->processBlock (block, midi);
    }
    EXPECT_EQ (levels.inputPeak.load(), 0.0f);
    EXPECT_GT (levels.outputPeak.load(), 0.0f);
    EXPECT_FLOAT_EQ (levels.outputPeak.load(), block.getMagnitude (0, 256));
    EXPECT_FALSE (block.hasBeenCleared());

    juce::AudioBuffer<float> empty (2, 0);
    processor->processBlock (empty, midi);
    EXPECT_EQ (levels.inputPeak.load(), 0.0f);
    EXPECT_EQ (levels.outputPeak.load(), 0.0f);
}

TEST (Processor, PublishesTheOutputPeakForMonoAndStereo)
{
    // The output peak is the block as it leaves, not the wet signal: with
    // mix at 30 % the two differ in every block.
    for (const int channels : { 1, 2 })
    {
        auto processor = makeProcessor (channels);
        const auto& levels = processor->getMeterLevels();
        juce::MidiBuffer midi;
        auto block = noise (channels, 256, 7);
        const auto input = block.getMagnitude (0, 256);
        for (int n = 0; n < 20; ++n) // let the reverb build up
        {
            block = noise (channels, 256, 7 + n);
            processor->processBlock (block, midi);
        }
        EXPECT_EQ (levels.outputPeak.load(), block.getMagnitude (0, 256)) << channels << " channels";
        EXPECT_NE (levels.outputPeak.load(), levels.inputPeak.load()) << channels << " channels";
        EXPECT_GT (input, 0.0f);
    }
}
} // namespace

// An idle track (digital silence in, its tail died away): the engine
// sleeps whichever path the host takes. The LV2's path (the block path on
// its own, outputs apart from the inputs) writes +0.0 over what its outputs
// held and reports meters of 0; a click wakes it, and every block matches
// the processor's in-place path bit for bit, before, asleep and after.
TEST (Processor, AnIdleTrackSleepsAndWakesOnEitherPath)
{
    auto inPlace = makeProcessor();
    setPlain (*inPlace, "decay", 0.2f);
    setPlain (*inPlace, "size", 30.0f);
    VellCore apart;
    apart.prepare (48000.0);

    const int block = 256;
    const auto burst = noise (2, 4800);
    auto runBlock = [&] (const juce::AudioBuffer<float>& input)
    {
        juce::AudioBuffer<float> outputs (2, block), same (input);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (outputs.getWritePointer (ch), 0.5f, block); // what the host's buffers held
        apart.process (input.getArrayOfReadPointers(), outputs.getArrayOfWritePointers(), 2, 2, 2, block,
                       Params::currentPlainValues (inPlace->apvts));
        juce::MidiBuffer midi;
        inPlace->processBlock (same, midi);
        EXPECT_TRUE (sameSamples (outputs, same));
        return outputs;
    };

    juce::AudioBuffer<float> input (2, block);
    int blocks = 0;
    for (; blocks < 48000 * 10 / block && ! (apart.isAsleep() && blocks * block > burst.getNumSamples()); ++blocks)
    {
        input.clear();
        for (int ch = 0; ch < 2; ++ch)
            if (blocks * block < burst.getNumSamples())
                input.copyFrom (ch, 0, burst, ch, blocks * block, std::min (block, burst.getNumSamples() - blocks * block));
        runBlock (input);
    }
    ASSERT_TRUE (apart.isAsleep()) << "still awake after " << blocks * block << " frames";
    EXPECT_TRUE (inPlace->isEngineAsleep());

    input.clear();
    const auto asleep = runBlock (input);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block; ++i)
            ASSERT_EQ (asleep.getSample (ch, i), 0.0f) << "channel " << ch << " frame " << i; // not the 0.5 the buffer held
    EXPECT_EQ (apart.meterLevels().inputPeak.load(), 0.0f);
    EXPECT_EQ (apart.meterLevels().outputPeak.load(), 0.0f);

    input.setSample (0, 100, 1.0f); // a click mid-block
    const auto woken = runBlock (input);
    EXPECT_FALSE (apart.isAsleep());
    EXPECT_GT (woken.getMagnitude (0, block), 0.2f); // the dry click, at mix 30 %
    EXPECT_GT (apart.meterLevels().inputPeak.load(), 0.99f);
}
