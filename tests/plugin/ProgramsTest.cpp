#include "common/TestHelpers.h"
#include "plugin/Presets.h"

#include <gtest/gtest.h>

#include <algorithm>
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
        EXPECT_EQ (processor->getChosenProgram(), 2);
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
// JUCE's VST3 wrapper passes a host's choice on only when it differs from
// the program the processor reports.
void hostChooses (VellProcessor& processor, int program)
{
    if (program != processor.getCurrentProgram())
        processor.setCurrentProgram (program);
}

juce::MemoryBlock stateOf (VellProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

TEST (Programs, EveryChoiceAHostPassesOnChangesTheSound)
{
    auto processor = makeProcessor();
    hostChooses (*processor, 0); // the first choice on a new instance
    EXPECT_EQ (getPlain (*processor, "size"), 45.0f);
    EXPECT_EQ (processor->getCurrentProgram(), 0);

    hostChooses (*processor, 1);
    EXPECT_EQ (getPlain (*processor, "mix"), 20.0f);
    setPlain (*processor, "mix", 90.0f);
    EXPECT_EQ (processor->getCurrentProgram(), processor->noProgram()) << "its values no longer stand";
    EXPECT_EQ (processor->getChosenProgram(), 1) << "still on display";
    hostChooses (*processor, 1); // chosen again: the tweak is undone
    EXPECT_EQ (getPlain (*processor, "mix"), 20.0f);
    EXPECT_EQ (processor->getCurrentProgram(), 1);

    // Bypass is no preset's: switching it leaves the program standing.
    setPlain (*processor, "bypass", 1.0f);
    EXPECT_EQ (processor->getCurrentProgram(), 1);
}

// A session saved after "Big Hall" and a tweak: reopened, the tweak stands
// whether the host sets its program parameter before the state or after it
// (before audio runs, as hosts restore sessions), from the message thread
// or its own. Once audio has run, a choice of the same program by the host
// applies, and so does the user's (the editor) at any time.
TEST (Programs, ARestoredStateStandsWhicheverOrderAndThreadTheHostRestoresItsProgramIn)
{
    auto source = makeProcessor();
    source->setCurrentProgram (2);
    setPlain (*source, "decay", 7.5f);
    setPlain (*source, "width", 15.0f);
    const auto saved = stateOf (*source);

    for (const bool programFirst : { true, false })
        for (const bool hostThread : { false, true })
        {
            const auto when = std::string (programFirst ? "program, state" : "state, program")
                + (hostThread ? ", host thread" : ", message thread");
            auto reopened = makeProcessor();
            const auto restoreProgram = [&]
            {
                if (hostThread)
                    onAnotherThread ([&] { hostChooses (*reopened, 2); });
                else
                    hostChooses (*reopened, 2);
            };
            if (programFirst)
                restoreProgram();
            reopened->setStateInformation (saved.getData(), (int) saved.getSize());
            if (! programFirst)
                restoreProgram();

            EXPECT_FLOAT_EQ (getPlain (*reopened, "decay"), 7.5f) << when;
            EXPECT_FLOAT_EQ (getPlain (*reopened, "width"), 15.0f) << when;
            EXPECT_FLOAT_EQ (getPlain (*reopened, "size"), 85.0f) << when;
            EXPECT_EQ (reopened->getCurrentProgram(), 2) << when;
        }

    auto reopened = makeProcessor();
    reopened->setStateInformation (saved.getData(), (int) saved.getSize());
    reopened->chooseProgram (2);
    EXPECT_FLOAT_EQ (getPlain (*reopened, "decay"), 4.5f) << "the editor's choice applies";

    reopened->setStateInformation (saved.getData(), (int) saved.getSize());
    auto block = noise (2, 64);
    processInBlocks (*reopened, block, 64);
    EXPECT_EQ (reopened->getCurrentProgram(), reopened->noProgram()) << "audio ran: a choice of it must reach the processor";
    hostChooses (*reopened, 2);
    EXPECT_FLOAT_EQ (getPlain (*reopened, "decay"), 4.5f) << "once audio ran, the host's choice applies";
    EXPECT_FLOAT_EQ (getPlain (*reopened, "width"), 130.0f);

    reopened->setStateInformation (saved.getData(), (int) saved.getSize());
    setPlain (*reopened, "mix", 60.0f);
    hostChooses (*reopened, 2);
    EXPECT_FLOAT_EQ (getPlain (*reopened, "decay"), 4.5f) << "after a tweak the host's choice applies";
    EXPECT_FLOAT_EQ (getPlain (*reopened, "mix"), 35.0f);
}

// The host's program and the state from threads of their own at once, as
// a loaded machine may interleave them, before audio runs (a host reopening
// a session) and while it runs: the state's values always stand.
TEST (Programs, AProgramRacingAStateNeverUndoesIt)
{
    auto source = makeProcessor();
    source->setCurrentProgram (2);
    setPlain (*source, "decay", 7.5f);
    const auto saved = stateOf (*source);

    int lost = 0;
    for (int round = 0; round < 200; ++round)
    {
        auto reopened = makeProcessor();
        if (round % 2 == 1)
        {
            auto block = noise (2, 64);
            processInBlocks (*reopened, block, 64);
        }
        onAnotherThread (
            [&]
            {
            std::thread program ([&] { hostChooses (*reopened, 2); });
            std::thread state ([&] { reopened->setStateInformation (saved.getData(), (int) saved.getSize()); });
            program.join();
            state.join();
        });
        lost += getPlain (*reopened, "decay") != getPlain (*source, "decay");
    }
    EXPECT_EQ (lost, 0);
}

// A choice is applied while the call that makes it runs, on the caller's
// thread, before any audio and whatever the thread: a host reads the values
// back as soon as its call returns, and a change or a save right after it
// keeps them.
TEST (Programs, AChoiceIsAppliedOnTheCallersThreadBeforeItReturns)
{
    struct ThreadRecorder : Recorder
    {
        std::vector<std::thread::id> threads;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { threads.push_back (std::this_thread::get_id()); }
    };
    for (const bool hostThread : { false, true })
    {
        ThreadRecorder recorder;
        auto processor = makeProcessor();
        processor->addListener (&recorder);
        std::thread::id caller;
        float mixRightAfter = 0.0f;
        juce::MemoryBlock savedRightAfter;
        const auto choose = [&]
        {
            caller = std::this_thread::get_id();
            processor->setCurrentProgram (2);
            mixRightAfter = getPlain (*processor, "mix");
            savedRightAfter = stateOf (*processor);
            setPlain (*processor, "mix", 90.0f); // a tweak in the same instant
        };
        if (hostThread)
            onAnotherThread (choose);
        else
            choose();
        processor->removeListener (&recorder);

        EXPECT_EQ (mixRightAfter, 35.0f) << hostThread;
        EXPECT_EQ (recorder.threads.size(), 7u) << hostThread;
        EXPECT_EQ (std::count (recorder.threads.begin(), recorder.threads.end(), caller), 7) << hostThread;

        auto copy = makeProcessor();
        copy->setStateInformation (savedRightAfter.getData(), (int) savedRightAfter.getSize());
        EXPECT_FLOAT_EQ (getPlain (*copy, "decay"), 4.5f) << "saved right after the choice";

        for (int i = 0; i < 5; ++i)
            pumpMessages();
        auto block = noise (2, 64);
        processInBlocks (*processor, block, 64);
        EXPECT_EQ (getPlain (*processor, "mix"), 90.0f) << "the tweak stands: nothing is applied later";
    }
}
} // namespace
