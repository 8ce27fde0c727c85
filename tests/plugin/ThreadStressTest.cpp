// An audio thread runs processBlock without pause while the message thread
// does everything a host and a user do at once: parameters, programs, state
// saved and loaded, the editor opened, its meters ticked and painted, closed.
// Built under ThreadSanitizer, any data race fails the run.

#include "ui/EditorTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vell::test;

namespace
{
TEST (ThreadStress, AudioThreadAgainstEverythingOnTheMessageThread)
{
    auto processor = makeProcessor (2, 48000.0, 256);
    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };
    std::atomic<bool> allFinite { true };

    std::thread audio (
        [&]
        {
        auto input = noise (2, 256);
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        while (running.load())
        {
            block.makeCopyOf (input, true);
            processor->processBlock (block, midi);
            if (! std::isfinite (block.getMagnitude (0, 256)))
                allFinite = false;
            ++blocks;
        }
    });

    juce::Random random (5);
    juce::MemoryBlock state;
    const auto deadline = juce::Time::getMillisecondCounter() + 3000;
    int rounds = 0;

    while (juce::Time::getMillisecondCounter() < deadline || rounds < 20)
    {
        for (auto* p : processor->getParameters())
            p->setValueNotifyingHost (random.nextFloat());
        processor->setCurrentProgram (random.nextInt (5));
        processor->getStateInformation (state);
        processor->setStateInformation (state.getData(), (int) state.getSize());

        {
            std::unique_ptr<VellEditor> editor (dynamic_cast<VellEditor*> (processor->createEditor()));
            for (int tick = 0; tick < 3; ++tick)
            {
                tickMeters (*editor);
                snapshot (*editor);
            }
            child<juce::ComboBox> (*editor, presetBox).setSelectedId (1 + random.nextInt (5), juce::sendNotificationSync);
            child<juce::TextButton> (*editor, bypassButton).setToggleState (random.nextBool(), juce::sendNotificationSync);
        }
        pumpMessages();
        ++rounds;
    }

    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 100);
    EXPECT_TRUE (allFinite.load());
    std::cout << rounds << " message-thread rounds against " << blocks.load() << " audio blocks\n";
}
} // namespace
