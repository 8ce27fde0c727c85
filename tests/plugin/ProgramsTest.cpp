#include "common/TestHelpers.h"
#include "plugin/Presets.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vell::test;

namespace
{
const char* const ids[] = { "size", "decay", "damp", "predelay", "width", "mix" };

TEST (Programs, FiveFactoryPresetsByName)
{
    auto processor = makeProcessor();
    EXPECT_EQ (processor->getNumPrograms(), 5);
    const char* names[] = { "Vocal Plate", "Small Room", "Big Hall", "Ambient Wash", "Tight Drums" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (processor->getProgramName (i), names[i]);
    EXPECT_EQ (processor->getProgramName (5), "");
    EXPECT_EQ (processor->getProgramName (-1), "");

    processor->changeProgramName (0, "Renamed");
    EXPECT_EQ (processor->getProgramName (0), "Vocal Plate");
    EXPECT_EQ (&Presets::getFactoryPresets(), &Presets::getFactoryPresets());
}

TEST (Programs, EachPresetSetsItsSixValuesAndKeepsBypass)
{
    const float table[5][6] = { { 45, 1.8f, 45, 25, 110, 25 },
                                { 25, 0.8f, 55, 8, 90, 20 },
                                { 85, 4.5f, 35, 40, 130, 35 },
                                { 95, 8.0f, 25, 60, 150, 50 },
                                { 30, 0.9f, 60, 5, 100, 18 } };

    auto processor = makeProcessor();
    setPlain (*processor, "bypass", 1.0f);

    for (int program = 0; program < 5; ++program)
    {
        processor->setCurrentProgram (program);
        EXPECT_EQ (processor->getCurrentProgram(), program);
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR (getPlain (*processor, ids[k]), table[program][k], 1.0e-4) << program << " " << ids[k];
        EXPECT_EQ (getPlain (*processor, "bypass"), 1.0f);
    }
}

TEST (Programs, OutOfRangeIndicesChangeNothing)
{
    auto processor = makeProcessor();
    processor->setCurrentProgram (2);
    setPlain (*processor, "size", 12.0f);
    for (int bad : { 5, -1, 1000 })
    {
        processor->setCurrentProgram (bad);
        EXPECT_EQ (processor->getCurrentProgram(), 2);
        EXPECT_FLOAT_EQ (getPlain (*processor, "size"), 12.0f);
    }

    processor->setCurrentProgram (2); // selecting it again undoes the knob change
    EXPECT_FLOAT_EQ (getPlain (*processor, "size"), 85.0f);
}

struct Recorder : juce::AudioProcessorListener
{
    std::vector<int> changes;
    int gestures = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changes.push_back (index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestures; }
};

TEST (Programs, HostHearsSixChangesInOrderWithoutGestures)
{
    auto processor = makeProcessor();
    Recorder recorder;
    processor->addListener (&recorder);
    processor->setCurrentProgram (3);
    processor->removeListener (&recorder);
    EXPECT_EQ (recorder.changes, (std::vector<int> { 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ (recorder.gestures, 0);
}
// A host may choose a program from a thread of its own (a VST3 host's
// program parameter): the values follow on the message thread, and a state
// restored before they do wins, whichever program it names or none.
TEST (Programs, AProgramChosenOffTheMessageThreadFollowsThereAndAStateRestoredMeanwhileWins)
{
    auto processor = makeProcessor();
    std::thread ([&] { processor->setCurrentProgram (2); }).join();
    EXPECT_EQ (processor->getCurrentProgram(), 2);
    EXPECT_EQ (getPlain (*processor, "mix"), 30.0f) << "not yet";
    pumpMessages();
    EXPECT_EQ (getPlain (*processor, "mix"), 35.0f);
    EXPECT_EQ (getPlain (*processor, "size"), 85.0f);

    // A state as older versions saved it, without a program: mix 45, the rest defaults.
    juce::ValueTree tree ("PARAMETERS");
    tree.appendChild (juce::ValueTree ("PARAM", { { "id", "mix" }, { "value", 45.0 } }), nullptr);
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);

    auto reopened = makeProcessor();
    std::thread ([&] { reopened->setCurrentProgram (2); }).join();
    reopened->setStateInformation (stream.getData(), (int) stream.getDataSize());
    pumpMessages();
    EXPECT_EQ (getPlain (*reopened, "mix"), 45.0f);
    EXPECT_EQ (getPlain (*reopened, "size"), 55.0f);
    EXPECT_EQ (reopened->getCurrentProgram(), 2);
}
} // namespace
