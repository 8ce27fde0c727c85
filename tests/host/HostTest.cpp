// Loads the built VST3 and LV2 bundles through JUCE's own plug-in hosting, as
// a DAW would, and checks what a host relies on against the processor called
// directly in this program.

#include "common/TestHelpers.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using vell::test::layoutFor;
using vell::test::noise;
using vell::test::processInBlocks;
using vell::test::pumpMessages;
using vell::test::setPlain;

namespace
{
enum class Format { vst3, lv2 };

std::ostream& operator<< (std::ostream& os, Format f) { return os << (f == Format::vst3 ? "VST3" : "LV2"); }

juce::AudioPluginFormat& formatFor (Format f)
{
    // One of each for the whole run: building the LV2 world is costly.
    static juce::VST3PluginFormat vst3;
    static juce::LV2PluginFormat lv2;
    static const bool scanned = []
    {
        lv2.searchPathsForPlugins (juce::FileSearchPath (VELL_LV2_DIR), true, false);
        return true;
    }();
    juce::ignoreUnused (scanned);
    if (f == Format::vst3)
        return vst3;
    return lv2;
}

std::unique_ptr<juce::AudioPluginInstance> load (Format f, double sampleRate = 48000.0, int blockSize = 512)
{
    auto& format = formatFor (f);
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, f == Format::vst3 ? VELL_VST3_PATH : VELL_LV2_URI);
    if (found.isEmpty())
        return nullptr;

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

void prepare (juce::AudioProcessor& processor, int channels, double sampleRate, int blockSize)
{
    ASSERT_TRUE (processor.setBusesLayout (layoutFor (channels)));
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

// The first sample where two renders differ, or -1.
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return i;
    return -1;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* p : processor.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

int indexOfProgram (juce::AudioProcessor& processor, const juce::String& name)
{
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        if (processor.getProgramName (i) == name)
            return i;
    return -1;
}

// Hosts list programs in their own order (JUCE's LV2 host sorts presets), so
// programs are chosen by name. The values are in place when the call returns.
void selectProgram (juce::AudioProcessor& processor, const juce::String& name)
{
    const int program = indexOfProgram (processor, name);
    if (program < 0)
        ADD_FAILURE() << "no program named " << name;
    else
        processor.setCurrentProgram (program);
}

class Hosted : public ::testing::TestWithParam<Format>
{};

TEST_P (Hosted, IdentityLatencyAndTail)
{
    auto plugin = load (GetParam());
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "QOR VELL");
    EXPECT_EQ (plugin->getPluginDescription().manufacturerName, "QOR");
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_TRUE (plugin->hasEditor());
    if (GetParam() == Format::vst3) // LV2 has no way to report a tail
        EXPECT_NEAR (plugin->getTailLengthSeconds(), 6.0, 1.0e-3);
}

TEST_P (Hosted, SevenParametersAndFivePrograms)
{
    auto plugin = load (GetParam());
    ASSERT_NE (plugin, nullptr);

    // VST3 keeps the plug-in's order; JUCE's LV2 host lists them by name. A
    // VST3 host may add a program-change parameter of its own after ours.
    const char* names[] = { "Size", "Decay", "Damp", "Pre-Delay", "Width", "Mix", "Bypass" };
    const auto& parameters = plugin->getParameters();
    ASSERT_GE (parameters.size(), 7);
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_NE (parameterNamed (*plugin, names[i]), nullptr) << names[i];
        if (GetParam() == Format::vst3)
            EXPECT_EQ (parameters[i]->getName (64), names[i]);
    }

    // Texts as the plug-in writes them.
    if (GetParam() == Format::vst3)
    {
        EXPECT_EQ (parameters[0]->getCurrentValueAsText(), "55%");
        EXPECT_EQ (parameters[1]->getCurrentValueAsText(), "2.50 s");
        EXPECT_EQ (parameters[3]->getCurrentValueAsText(), "20");
        EXPECT_EQ (parameters[3]->getLabel(), "ms");
        EXPECT_EQ (parameters[4]->getCurrentValueAsText(), "100%");
        EXPECT_EQ (parameters[6]->getCurrentValueAsText(), "Off");
    }

    ASSERT_EQ (plugin->getNumPrograms(), 5);
    juce::StringArray programs;
    for (int i = 0; i < 5; ++i)
        programs.add (plugin->getProgramName (i));
    for (const char* name : { "Vocal Plate", "Small Room", "Big Hall", "Ambient Wash", "Tight Drums" })
        EXPECT_TRUE (programs.contains (name)) << name << " in " << programs.joinIntoString (", ").toStdString();
}

TEST_P (Hosted, AcceptsMonoAndStereoOnly)
{
    using Set = juce::AudioChannelSet;
    auto plugin = load (GetParam());
    ASSERT_NE (plugin, nullptr);
    // An LV2 plug-in has fixed ports: stereo is this one's only layout
    // (mono is a plug-in of its own).
    const bool monoOffered = GetParam() == Format::vst3;
    const struct
    {
        Set in, out;
        bool accepted;
    } cases[] = { { Set::mono(), Set::mono(), monoOffered },
                  { Set::stereo(), Set::stereo(), true },
                  // Stereo in, mono out is answered with stereo buses (a mono track in
                  // Ardour, scripts/ardour-check.sh), which a host that reads them back refuses.
                  { Set::mono(), Set::stereo(), false },
                  { Set::stereo(), Set::mono(), false },
                  { Set::create5point1(), Set::create5point1(), false } };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

struct RenderCase
{
    Format format;
    int channels;
    double sampleRate;
    int blockSize;
};

std::ostream& operator<< (std::ostream& os, const RenderCase& c)
{
    return os << c.format << ", " << c.channels << " ch, " << c.sampleRate << " Hz, blocks of " << c.blockSize;
}

class HostedAudio : public ::testing::TestWithParam<RenderCase>
{};

// Noise through the hosted plug-in and through the processor called
// directly: the same samples, with host-side parameter and program changes
// on the way.
TEST_P (HostedAudio, MatchesTheProcessorCalledDirectly)
{
    const auto c = GetParam();
    auto plugin = load (c.format, c.sampleRate, c.blockSize);
    ASSERT_NE (plugin, nullptr);
    VellProcessor direct;
    prepare (*plugin, c.channels, c.sampleRate, c.blockSize);
    prepare (direct, c.channels, c.sampleRate, c.blockSize);

    const auto input = noise (c.channels, (int) c.sampleRate / 2);
    auto expectSameAudio = [&] (const char* when)
    {
        auto a = input, b = input;
        processInBlocks (*plugin, a, c.blockSize);
        processInBlocks (direct, b, c.blockSize);
        EXPECT_EQ (firstDifference (a, b), -1) << when;
    };
    expectSameAudio ("at the defaults");

    // A program change from the host, then a parameter change.
    selectProgram (*plugin, "Big Hall");
    direct.setCurrentProgram (2);
    pumpMessages();
    expectSameAudio ("after program 2");

    auto* mix = parameterNamed (*plugin, "Mix");
    ASSERT_NE (mix, nullptr);
    mix->setValueNotifyingHost (0.8f);
    direct.apvts.getParameter ("mix")->setValueNotifyingHost (0.8f);
    pumpMessages();
    expectSameAudio ("after mix 80%");
    EXPECT_FLOAT_EQ (direct.apvts.getRawParameterValue ("mix")->load(), 80.0f);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedAudio,
                          ::testing::Values (RenderCase { Format::vst3, 2, 48000.0, 512 }, RenderCase { Format::vst3, 1, 44100.0, 128 },
                                             RenderCase { Format::vst3, 2, 96000.0, 1000 }, RenderCase { Format::lv2, 2, 48000.0, 256 },
                                             RenderCase { Format::lv2, 2, 44100.0, 64 }, RenderCase { Format::lv2, 2, 88200.0, 1024 }));

TEST_P (Hosted, StateMovesToAFreshInstanceBeforeOrAfterPrepare)
{
    auto source = load (GetParam());
    ASSERT_NE (source, nullptr);
    prepare (*source, 2, 48000.0, 256);
    selectProgram (*source, "Ambient Wash");
    // A VST3 host hands program and parameter changes over at the next block,
    // the program last; so the program gets a block of its own.
    auto settleProgram = noise (2, 256);
    processInBlocks (*source, settleProgram, 256);
    parameterNamed (*source, "Width")->setValueNotifyingHost (0.25f);
    pumpMessages();
    auto settle = noise (2, 256); // LV2 hands parameter changes over while it runs
    processInBlocks (*source, settle, 256);

    juce::MemoryBlock state;
    source->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    for (bool restoreFirst : { true, false })
    {
        auto copy = load (GetParam());
        ASSERT_NE (copy, nullptr);
        if (restoreFirst)
            copy->setStateInformation (state.getData(), (int) state.getSize());
        prepare (*copy, 2, 48000.0, 256);
        if (! restoreFirst)
            copy->setStateInformation (state.getData(), (int) state.getSize());
        pumpMessages();

        // The same audio from a fresh engine.
        auto reference = load (GetParam());
        reference->setStateInformation (state.getData(), (int) state.getSize());
        prepare (*reference, 2, 48000.0, 256);
        pumpMessages();
        auto a = noise (2, 24000), b = a;
        processInBlocks (*copy, a, 256);
        processInBlocks (*reference, b, 256);
        EXPECT_EQ (firstDifference (a, b), -1);

        // The host's view of the parameters; an LV2 plug-in reports its
        // values to the host while it runs, so this comes after audio.
        pumpMessages();
        // "Ambient Wash" with width 50 (0.25 of 0..200).
        const std::pair<const char*, float> expected[] = { { "Size", 95.0f },  { "Decay", 8.0f }, { "Damp", 25.0f }, { "Pre-Delay", 60.0f },
                                                           { "Width", 50.0f }, { "Mix", 50.0f },  { "Bypass", 0.0f } };
        VellProcessor direct;
        for (const auto& [name, plain] : expected)
        {
            auto* parameter = parameterNamed (*copy, name);
            ASSERT_NE (parameter, nullptr) << name;
            auto* ours = dynamic_cast<juce::RangedAudioParameter*> (parameterNamed (direct, name));
            const auto& range = ours->getNormalisableRange();
            // VST3 carries the plug-in's own normalised value; JUCE's LV2
            // host maps the plain range linearly.
            const float normalised = GetParam() == Format::vst3 ? range.convertTo0to1 (plain)
                                                                : (plain - range.start) / (range.end - range.start);
            EXPECT_NEAR (parameter->getValue(), normalised, 1.0e-5) << name << (restoreFirst ? " (restored before prepare)" : "");
        }
    }
}

// A factory preset loaded, a parameter changed, the state saved: a new
// instance comes back with the change, whether the host sets its program
// parameter again before the state, from another thread while the state
// arrives, or after it before audio runs (as a host reopening a session
// would), and so does its sound. Once audio runs, choosing that preset from
// the host's menu applies its values.
TEST (HostedVst3, AChangeAfterAPresetSurvivesReopening)
{
    const auto settle = [] (juce::AudioProcessor& processor)
    {
        pumpMessages();
        auto block = noise (2, 256);
        processInBlocks (processor, block, 256); // a VST3 host hands changes over with the next block
        pumpMessages();
    };
    auto source = load (Format::vst3);
    ASSERT_NE (source, nullptr);
    prepare (*source, 2, 48000.0, 256);
    selectProgram (*source, "Big Hall");
    settle (*source);
    parameterNamed (*source, "Mix")->setValueNotifyingHost (0.45f);
    settle (*source);
    juce::MemoryBlock state;
    source->getStateInformation (state);

    VellProcessor direct;
    prepare (direct, 2, 48000.0, 256);
    direct.setCurrentProgram (2);
    setPlain (direct, "mix", 45.0f);

    enum Order { programFirst, programDuring, programAfter };
    for (const auto order : { programFirst, programDuring, programAfter })
    {
        auto copy = load (Format::vst3);
        ASSERT_NE (copy, nullptr);
        prepare (*copy, 2, 48000.0, 256);
        if (order == programFirst)
        {
            selectProgram (*copy, "Big Hall");
            settle (*copy);
        }
        if (order == programDuring)
        {
            // Set from a thread of the host's own, the program is still on
            // its way to the plug-in (JUCE's host hands it over from its
            // message thread) when the state arrives.
            std::thread ([&] { copy->setCurrentProgram (indexOfProgram (*copy, "Big Hall")); }).join();
        }
        copy->setStateInformation (state.getData(), (int) state.getSize());
        if (order == programAfter)
            selectProgram (*copy, "Big Hall");
        settle (*copy);
        const auto when = order == programFirst ? "program, then state"
                                                : (order == programDuring ? "program during state" : "state, then program");
        EXPECT_NEAR (parameterNamed (*copy, "Mix")->getValue(), 0.45f, 1.0e-6f) << when;
        EXPECT_NEAR (parameterNamed (*copy, "Size")->getValue(), 0.85f, 1.0e-6f) << when;
        EXPECT_EQ (copy->getProgramName (copy->getCurrentProgram()), "Big Hall") << when;

        copy->reset();
        direct.reset();
        auto a = noise (2, 4800, 21), b = a;
        processInBlocks (*copy, a, 256);
        processInBlocks (direct, b, 256);
        EXPECT_EQ (firstDifference (a, b), -1) << when;

        selectProgram (*copy, "Big Hall");
        EXPECT_NEAR (parameterNamed (*copy, "Mix")->getValue(), 0.35f, 1.0e-6f) << when << ": chosen from the menu once audio ran";
    }
}

// A pick from the host is one change the host sees at once: while its call
// runs, on its thread, the plug-in's values become the preset's and the host
// reads them back through the edit controller (no edit arrives later, from a
// thread of the plug-in's own); so a change right after it, a save right
// after it, and a change made while the plug-in is deactivated all keep what
// they set.
TEST_P (Hosted, APickIsOneChangeTheHostSeesAtOnce)
{
    struct Heard : juce::AudioProcessorListener
    {
        std::atomic<int> changes { 0 }, elsewhere { 0 };
        std::thread::id caller;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
        {
            ++changes;
            elsewhere += std::this_thread::get_id() != caller;
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    };
    const auto plain = [] (juce::AudioProcessor& plugin, const char* name)
    {
        auto* p = parameterNamed (plugin, name);
        return p->getText (p->getValue(), 32).getFloatValue();
    };
    const auto settle = [] (juce::AudioProcessor& plugin)
    {
        for (int round = 0; round < 5; ++round)
        {
            auto block = noise (2, 256);
            processInBlocks (plugin, block, 256);
            pumpMessages();
        }
    };
    enum Case { alone, tweakAtOnce, saveAtOnce, deactivated };
    for (const auto which : { alone, tweakAtOnce, saveAtOnce, deactivated })
    {
        // JUCE's LV2 host makes a new instance when it prepares one, from a
        // state it reads before the tweak has reached the ports: its own way.
        if (which == deactivated && GetParam() == Format::lv2)
            continue;
        const auto when = std::vector<const char*> { "pick", "pick, tweak", "pick, save",
                                                     "deactivated: pick, tweak, activate" }[(size_t) which];
        auto plugin = load (GetParam());
        ASSERT_NE (plugin, nullptr);
        if (which != deactivated)
            prepare (*plugin, 2, 48000.0, 256);
        Heard heard;
        heard.caller = std::this_thread::get_id();
        plugin->addListener (&heard);
        selectProgram (*plugin, "Big Hall");
        const int heardDuringTheCall = heard.changes;
        EXPECT_EQ (plain (*plugin, "Mix"), 35.0f) << when << ": read back as the call returns";
        EXPECT_EQ (plain (*plugin, "Size"), 85.0f) << when;

        juce::MemoryBlock saved;
        if (which == saveAtOnce)
            plugin->getStateInformation (saved);
        if (which == tweakAtOnce || which == deactivated)
            parameterNamed (*plugin, "Mix")->setValueNotifyingHost (0.9f);
        if (which == deactivated)
            prepare (*plugin, 2, 48000.0, 256);
        settle (*plugin);
        plugin->removeListener (&heard);

        if (GetParam() == Format::vst3)
        {
            EXPECT_GE (heardDuringTheCall, 6) << when;
            EXPECT_EQ (heard.elsewhere, 0) << when << ": nothing heard from another thread";
        }
        const int tweaks = which == tweakAtOnce || which == deactivated;
        EXPECT_EQ (heard.changes, heardDuringTheCall + tweaks) << when << ": nothing heard after the call but the tweak";
        EXPECT_EQ (plain (*plugin, "Mix"), tweaks ? 90.0f : 35.0f) << when;
        if (which == saveAtOnce)
        {
            auto copy = load (GetParam());
            ASSERT_NE (copy, nullptr);
            copy->setStateInformation (saved.getData(), (int) saved.getSize());
            settle (*copy);
            EXPECT_EQ (plain (*copy, "Mix"), 35.0f) << when << ": the save holds the preset's values";
            EXPECT_EQ (plain (*copy, "Decay"), 4.5f) << when;
        }
    }
}

// Every choice from the host's program list applies: "Vocal Plate" first
// on a new instance, and a program chosen again after a tweak.
TEST_P (Hosted, EveryProgramChoiceFromTheHostApplies)
{
    auto plugin = load (GetParam());
    ASSERT_NE (plugin, nullptr);
    prepare (*plugin, 2, 48000.0, 256);
    auto* size = parameterNamed (*plugin, "Size");
    auto* mix = parameterNamed (*plugin, "Mix");
    ASSERT_TRUE (size != nullptr && mix != nullptr);
    const auto plainMix = [&] { return mix->getText (mix->getValue(), 32).getFloatValue(); };

    selectProgram (*plugin, "Vocal Plate");
    EXPECT_EQ (size->getText (size->getValue(), 32).getFloatValue(), 45.0f);
    EXPECT_EQ (plainMix(), 25.0f);

    selectProgram (*plugin, "Small Room");
    EXPECT_EQ (plainMix(), 20.0f);
    mix->setValueNotifyingHost (0.9f);
    for (int i = 0; i < 10; ++i)
    {
        pumpMessages();
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    ASSERT_EQ (plainMix(), 90.0f);
    selectProgram (*plugin, "Small Room");
    EXPECT_EQ (plainMix(), 20.0f);
}

TEST_P (Hosted, FuzzedParametersKeepTheOutputFinite)
{
    auto plugin = load (GetParam());
    ASSERT_NE (plugin, nullptr);
    prepare (*plugin, 2, 48000.0, 128);

    juce::Random random (11);
    auto audio = noise (2, 128);
    juce::MidiBuffer midi;
    float peak = 0.0f;

    for (int block = 0; block < 1500; ++block)
    {
        for (auto* p : plugin->getParameters())
            if (random.nextFloat() < 0.3f)
                p->setValueNotifyingHost (random.nextFloat());
        auto buffer = audio;
        plugin->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 128; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "block " << block;
        peak = juce::jmax (peak, buffer.getMagnitude (0, 128));
    }
    EXPECT_LT (peak, 50.0f);
}

TEST_P (Hosted, ReleaseAndPrepareAgainAtANewRate)
{
    auto plugin = load (GetParam());
    ASSERT_NE (plugin, nullptr);
    prepare (*plugin, 2, 44100.0, 512);
    auto warm = noise (2, 10000);
    processInBlocks (*plugin, warm, 512);
    plugin->releaseResources();

    VellProcessor direct;
    prepare (*plugin, 2, 96000.0, 300);
    prepare (direct, 2, 96000.0, 300);
    auto a = noise (2, 30000, 9), b = a;
    processInBlocks (*plugin, a, 300);
    processInBlocks (direct, b, 300);
    EXPECT_EQ (firstDifference (a, b), -1);
}

// On a desktop at 2 (GDK_SCALE here) with a host that says nothing of it,
// the editor draws at 2. JUCE's LV2 host sends ui:scaleFactor, its own 1,
// and the LV2 editor follows the host: never both scales. JUCE's VST3 host
// sends its 1 too, which JUCE's VST3 wrapper takes as no change: the VST3
// editor stays at the desktop's scale.
TEST_P (Hosted, EditorFollowsTheDesktopsScaleUnlessTheHostSendsOne)
{
    struct ScopedDesktopScale
    {
        ScopedDesktopScale() { setenv ("GDK_SCALE", "2", 1); }
        ~ScopedDesktopScale() { unsetenv ("GDK_SCALE"); }
    } desktopAtTwo;

    auto plugin = load (GetParam());
    ASSERT_NE (plugin, nullptr);
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    pumpMessages();
    const int scale = GetParam() == Format::vst3 ? 2 : 1;
    EXPECT_EQ (editor->getWidth(), 760 * scale);
    EXPECT_EQ (editor->getHeight(), 430 * scale);
    editor.reset();
    pumpMessages();
}

TEST_P (Hosted, EditorOpensAndClosesAlsoWhileAudioRuns)
{
    auto plugin = load (GetParam());
    ASSERT_NE (plugin, nullptr);
    prepare (*plugin, 2, 48000.0, 256);

    auto openAndClose = [&]
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setOpaque (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar); // as a host window would
        editor->setVisible (true);
        pumpMessages();
        EXPECT_EQ (editor->getWidth(), 760);
        EXPECT_EQ (editor->getHeight(), 430);
        // Closed as a host closes it: the plug-in's view goes while its
        // window is still there.
        editor.reset();
        pumpMessages();
    };

    for (int i = 0; i < 3; ++i)
        openAndClose();

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio (
        [&]
        {
        auto buffer = noise (2, 256);
        juce::MidiBuffer midi;
        while (running)
        {
            plugin->processBlock (buffer, midi);
            ++blocks;
        }
    });

    for (int i = 0; i < 5; ++i)
        openAndClose();

    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 0);
}

INSTANTIATE_TEST_SUITE_P (Formats, Hosted, ::testing::Values (Format::vst3, Format::lv2));
} // namespace
