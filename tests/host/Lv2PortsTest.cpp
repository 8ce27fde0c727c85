// The built LV2 plug-ins through lilv, as minimal hosts load them (no host
// feature at all, as lv2apply offers): their control ports are the seven
// parameters, their sound is the processor's with those values from the
// block they arrive in, their presets are port values, and run() never
// calls the allocator or takes a lock. The binary hosts load is the block
// path alone: the C and C++ runtimes, no thread, no file, no connection.

#include "common/TestHelpers.h"
#include "plugin/Presets.h"
#include "../plugin/AllocationAndLockCounter.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>
#include <lv2/units/units.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace
{
using namespace vell::test;

constexpr uint32_t blockSize = 256;
const std::string stereoUri = VELL_LV2_URI, monoUri = VELL_LV2_URI "-mono";

// One world for the program, with the build's bundle on its path.
struct World
{
    LilvWorld* world = nullptr;

    World()
    {
        setenv ("LV2_PATH", VELL_LV2_DIR, 1);
        world = lilv_world_new();
        lilv_world_load_all (world);
    }
    ~World() { lilv_world_free (world); }

    const LilvPlugin* plugin (const std::string& uri) const
    {
        LilvNode* node = lilv_new_uri (world, uri.c_str());
        const auto* found = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
        lilv_node_free (node);
        return found;
    }

    LilvNode* uri (const char* text) const { return lilv_new_uri (world, text); }
};

World& world()
{
    static World instance;
    return instance;
}

// One instance with every port connected, as a host connects them: the
// controls at their declared defaults, the host's bypass off.
class Host
{
public:
    explicit Host (const std::string& uri, double rate = 48000.0, bool activate = true) : plugin (world().plugin (uri))
    {
        if (plugin == nullptr)
            return;
        const LV2_Feature* noFeatures[] = { nullptr };
        instance = lilv_plugin_instantiate (plugin, rate, noFeatures);
        if (instance == nullptr)
            return;

        LilvNode* audioClass = world().uri (LV2_CORE__AudioPort);
        LilvNode* inputClass = world().uri (LV2_CORE__InputPort);
        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        std::vector<float> defaults (numPorts);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());
        controls.resize (numPorts);
        audio.reserve (numPorts);
        for (uint32_t p = 0; p < numPorts; ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
            symbols[lilv_node_as_string (lilv_port_get_symbol (plugin, port))] = p;
            if (lilv_port_is_a (plugin, port, audioClass))
            {
                audio.emplace_back (blockSize, 0.0f);
                (lilv_port_is_a (plugin, port, inputClass) ? inputs : outputs).push_back (audio.back().data());
                lilv_instance_connect_port (instance, p, audio.back().data());
            }
            else
            {
                controls[p] = std::isnan (defaults[p]) ? 0.0f : defaults[p];
                lilv_instance_connect_port (instance, p, &controls[p]);
            }
        }
        lilv_node_free (audioClass);
        lilv_node_free (inputClass);
        if (activate)
            lilv_instance_activate (instance);
    }

    ~Host()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    bool loaded() const { return instance != nullptr; }
    size_t numChannels() const { return inputs.size(); }

    float& control (const std::string& symbol) { return controls.at (symbols.at (symbol)); }
    uint32_t index (const std::string& symbol) const { return symbols.at (symbol); }

    // Runs `frames` of the given input (one buffer a channel, from `offset`)
    // and appends the output to `result`; counts what run() called.
    void run (const juce::AudioBuffer<float>& input, int offset, uint32_t frames, juce::AudioBuffer<float>* result = nullptr)
    {
        for (size_t channel = 0; channel < inputs.size(); ++channel)
            std::copy_n (input.getReadPointer ((int) channel, offset), frames, inputs[channel]);
        {
            Watch watch;
            lilv_instance_run (instance, frames);
            lastRunCounts = watch.counts();
        }
        for (size_t channel = 0; result != nullptr && channel < outputs.size(); ++channel)
            result->copyFrom ((int) channel, offset, outputs[channel], (int) frames);
    }

    void reactivate()
    {
        lilv_instance_deactivate (instance);
        lilv_instance_activate (instance);
    }

    // Each output written over the other channel's input, as a host may connect them.
    void crossOutputsOverInputs()
    {
        lilv_instance_connect_port (instance, symbols.at ("audio_out_1"), inputs[1]);
        lilv_instance_connect_port (instance, symbols.at ("audio_out_2"), inputs[0]);
        outputs = { inputs[1], inputs[0] };
    }

    // A host out of LV2's rules: the port no longer connected to anything.
    void disconnect (const std::string& symbol) { lilv_instance_connect_port (instance, symbols.at (symbol), nullptr); }

    Counts lastRunCounts;
    const LilvPlugin* plugin = nullptr;

private:
    LilvInstance* instance = nullptr;
    std::map<std::string, uint32_t> symbols;
    std::vector<std::vector<float>> audio;
    std::vector<float*> inputs, outputs;
    std::vector<float> controls;
};

// What to set before a block: (symbol, value) pairs, for the LV2's ports
// and the processor's parameters alike.
using Changes = std::map<int, std::vector<std::pair<std::string, float>>>;

// The input through the LV2 in blocks of `block`, with the changes made
// before the blocks their keys name.
juce::AudioBuffer<float> throughLv2 (Host& host, const juce::AudioBuffer<float>& input, int block, const Changes& changes)
{
    juce::AudioBuffer<float> output (input.getNumChannels(), input.getNumSamples());
    for (int start = 0, index = 0; start < input.getNumSamples(); start += block, ++index)
    {
        if (changes.count (index))
            for (const auto& [symbol, value] : changes.at (index))
                host.control (symbol) = value;
        host.run (input, start, (uint32_t) std::min (block, input.getNumSamples() - start), &output);
    }
    return output;
}

// The same through the processor itself, its parameters set as a host sets them.
juce::AudioBuffer<float> throughProcessor (const juce::AudioBuffer<float>& input, int block, const Changes& changes)
{
    auto processor = makeProcessor (input.getNumChannels(), 48000.0, block);
    juce::AudioBuffer<float> audio (input);
    juce::MidiBuffer midi;
    for (int start = 0, index = 0; start < audio.getNumSamples(); start += block, ++index)
    {
        if (changes.count (index))
            for (const auto& [id, value] : changes.at (index))
                setPlain (*processor, id, value);
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), start,
                                       std::min (block, audio.getNumSamples() - start));
        processor->processBlock (view, midi);
    }
    return audio;
}

long samplesThatDiffer (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    long differing = 0;
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (channel, i) != b.getSample (channel, i) && differing++ == 0)
                std::cerr << "first difference: channel " << channel << ", frame " << i << "\n";
    return differing;
}

TEST (Lv2Ports, BothPluginsDeclareTheParameterTableAsControlPortsAndNeedNoHostFeature)
{
    LilvNode* unitNode = world().uri (LV2_UNITS__unit);
    LilvNode* controlClass = world().uri (LV2_CORE__ControlPort);
    LilvNode* audioClass = world().uri (LV2_CORE__AudioPort);
    const char* units[] = { LV2_UNITS__pc, LV2_UNITS__s, LV2_UNITS__pc, LV2_UNITS__ms, LV2_UNITS__pc, LV2_UNITS__pc, nullptr };
    for (const auto& [uri, channels] : { std::pair { stereoUri, 2u }, std::pair { monoUri, 1u } })
    {
        const auto* plugin = world().plugin (uri);
        ASSERT_NE (plugin, nullptr) << uri << " is not in " << VELL_LV2_DIR;
        LilvNodes* required = lilv_plugin_get_required_features (plugin);
        EXPECT_EQ (lilv_nodes_size (required), 0u) << uri;
        lilv_nodes_free (required);
        EXPECT_EQ (lilv_plugin_get_num_ports_of_class (plugin, audioClass, nullptr), 2 * channels) << uri;

        std::vector<float> minimum (lilv_plugin_get_num_ports (plugin)), maximum (minimum.size()), defaults (minimum.size());
        lilv_plugin_get_port_ranges_float (plugin, minimum.data(), maximum.data(), defaults.data());
        for (uint32_t index = 0; index < Params::count; ++index)
        {
            const auto& p = Params::definition ((Params::Index) index);
            const auto* port = lilv_plugin_get_port_by_index (plugin, index);
            ASSERT_TRUE (lilv_port_is_a (plugin, port, controlClass)) << uri << " port " << index;
            EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (plugin, port)), p.id);
            LilvNode* name = lilv_port_get_name (plugin, port);
            EXPECT_STREQ (lilv_node_as_string (name), p.name);
            lilv_node_free (name);
            EXPECT_EQ (minimum[index], p.minimum) << p.id;
            EXPECT_EQ (maximum[index], p.maximum) << p.id;
            EXPECT_EQ (defaults[index], p.defaultValue) << p.id;
            LilvNodes* unit = lilv_port_get_value (plugin, port, unitNode);
            EXPECT_STREQ (unit != nullptr ? lilv_node_as_uri (lilv_nodes_get_first (unit)) : nullptr, units[index]) << p.id;
            lilv_nodes_free (unit);
        }
    }
    for (auto* node : { unitNode, controlClass, audioClass })
        lilv_node_free (node);
}

// Values set before a block (any of the seven, out of range, between
// steps, not a number) sound exactly as the processor's parameters set to
// the same values before the same block, mono and stereo.
TEST (Lv2Ports, TheHostsValuesSoundFromTheBlockTheyArriveIn)
{
    const Changes changes {
        { 2, { { "mix", 100.0f }, { "size", 80.0f } } },
        { 3, { { "decay", 7.77f }, { "damp", 12.34f }, { "predelay", 20.4f }, { "width", 170.0f } } },
        { 5, { { "size", 250.0f }, { "decay", 0.05f } } }, // beyond both ends: the range's ends
        { 6, { { "bypass", 1.0f } } },
        { 7, { { "bypass", 0.0f }, { "mix", 45.04f } } }, // between steps: the nearest step
    };
    Changes withNaN = changes;
    withNaN[4] = { { "mix", std::numeric_limits<float>::quiet_NaN() } }; // no value: the last one stays
    for (const auto& [uri, channels] : { std::pair { stereoUri, 2 }, std::pair { monoUri, 1 } })
    {
        Host host (uri);
        ASSERT_TRUE (host.loaded()) << uri;
        const auto input = noise (channels, 10 * (int) blockSize, 99);
        const auto fromLv2 = throughLv2 (host, input, (int) blockSize, withNaN);
        const auto expected = throughProcessor (input, (int) blockSize, changes);
        EXPECT_EQ (samplesThatDiffer (fromLv2, expected), 0) << uri;
        EXPECT_NE (samplesThatDiffer (fromLv2, throughProcessor (input, (int) blockSize, {})), 0) << uri << ": the changes did something";
    }
}

// A control port the host leaves unconnected keeps its last value: no
// crash, and nothing the host writes where it used to point is heard.
TEST (Lv2Ports, AnUnconnectedControlPortKeepsItsLastValue)
{
    Host host (stereoUri);
    ASSERT_TRUE (host.loaded());
    const auto input = noise (2, 6 * (int) blockSize, 7);
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    for (int block = 0; block < 6; ++block)
    {
        if (block == 1)
            host.control ("mix") = 100.0f;
        if (block == 3)
        {
            host.disconnect ("mix");
            host.control ("mix") = 0.0f;
        }
        host.run (input, block * (int) blockSize, blockSize, &output);
    }
    EXPECT_EQ (samplesThatDiffer (output, throughProcessor (input, (int) blockSize, { { 1, { { "mix", 100.0f } } } })), 0);
}

// The host's bypass (lv2:enabled) switches without a click, as LV2 asks:
// a 10 ms crossfade between the plug-in's output and the input; switched
// off, the input then passes through exactly and the tail stays frozen. A
// hard switch (our bypass parameter, instant in every format) jumps.
TEST (Lv2Ports, TheHostsBypassCrossfadesAndThenPassesTheInputThrough)
{
    Host host (stereoUri), reference (stereoUri);
    ASSERT_TRUE (host.loaded() && reference.loaded());
    // A low tone, all wet: the plug-in's output and its input differ widely.
    const int blocks = 8;
    juce::AudioBuffer<float> input (2, blocks * (int) blockSize);
    for (int i = 0; i < input.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            input.setSample (ch, i, 0.5f * std::sin (0.01f * (float) i));
    juce::AudioBuffer<float> output (2, input.getNumSamples()), hard (2, input.getNumSamples());
    host.control ("mix") = reference.control ("mix") = 100.0f;
    for (int block = 0; block < blocks; ++block)
    {
        const bool off = block >= 3 && block < 6;
        host.control ("enabled") = off ? 0.0f : 1.0f;
        reference.control ("bypass") = off ? 1.0f : 0.0f;
        host.run (input, block * (int) blockSize, blockSize, &output);
        reference.run (input, block * (int) blockSize, blockSize, &hard);
    }
    const auto largestStep = [] (const juce::AudioBuffer<float>& audio, int from, int to)
    {
        float step = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = from; i < to; ++i)
                step = std::max (step, std::abs (audio.getSample (ch, i) - audio.getSample (ch, i - 1)));
        return step;
    };
    const int fade = 480, off = 3 * (int) blockSize, on = 6 * (int) blockSize;
    for (const int at : { off, on })
    {
        EXPECT_GT (largestStep (hard, at, at + 1), 0.05f) << "the test's switch would not click";
        EXPECT_LT (largestStep (output, at, at + fade + 1), 0.01f) << "a click at frame " << at;
    }
    for (int i = 0; i < off; ++i)
        ASSERT_EQ (output.getSample (0, i), hard.getSample (0, i)) << i;
    for (int i = off + fade; i < on; ++i)
        ASSERT_EQ (output.getSample (1, i), input.getSample (1, i)) << "not the input, bypassed, at " << i;
}

// The editor lives in a binary of its own and hears of the meters as any
// host UI does: the last block's input and output peaks on two output ports.
TEST (Lv2Ports, TheMeterPortsCarryTheBlocksPeaks)
{
    for (const auto& uri : { stereoUri, monoUri })
    {
        Host host (uri);
        ASSERT_TRUE (host.loaded());
        const auto channels = (int) host.numChannels();
        const auto input = noise (channels, (int) blockSize, 9);
        juce::AudioBuffer<float> output (channels, (int) blockSize);
        for (const float bypass : { 0.0f, 1.0f })
        {
            host.control ("bypass") = bypass;
            host.run (input, 0, blockSize, &output);
            EXPECT_EQ (host.control ("input_peak"), input.getMagnitude (0, (int) blockSize)) << uri;
            EXPECT_EQ (host.control ("output_peak"), output.getMagnitude (0, (int) blockSize)) << uri << " bypass " << bypass;
            EXPECT_GT (host.control ("output_peak"), 0.0f);
        }

        // Over full scale the peaks are read as they are, up to the ports'
        // declared maximum, and held there above it.
        const auto* plugin = world().plugin (uri);
        std::vector<float> maximum (lilv_plugin_get_num_ports (plugin));
        lilv_plugin_get_port_ranges_float (plugin, nullptr, maximum.data(), nullptr);
        const float top = maximum[host.index ("input_peak")];
        EXPECT_EQ (top, maximum[host.index ("output_peak")]);
        EXPECT_GE (top, 2.0f) << "room above full scale";
        host.control ("bypass") = 1.0f;
        for (const float peak : { 1.27f, top * 4.0f })
        {
            auto hot = input;
            hot.applyGain (peak / input.getMagnitude (0, (int) blockSize));
            host.run (hot, 0, blockSize, &output);
            EXPECT_EQ (host.control ("input_peak"), std::min (hot.getMagnitude (0, (int) blockSize), top)) << uri << " " << peak;
            EXPECT_EQ (host.control ("output_peak"), std::min (output.getMagnitude (0, (int) blockSize), top)) << uri << " " << peak;
        }
    }
}

// LV2's rules for the two switches: a toggled port (bypass) is on above 0,
// however little; the host's enabled port processes above 0 and bypasses at
// 0 or below.
TEST (Lv2Ports, SwitchesFollowLv2sRules)
{
    const struct
    {
        float bypass, enabled;
        bool passesThrough;
    } rows[] = { { 0.1f, 1.0f, true }, { 0.0f, 1.0f, false }, { 0.0f, 0.1f, false }, { 0.0f, 0.0f, true }, { 0.0f, -1.0f, true } };
    for (const auto& row : rows)
    {
        Host host (stereoUri);
        ASSERT_TRUE (host.loaded());
        const auto input = noise (2, (int) blockSize, 4);
        juce::AudioBuffer<float> output (2, (int) blockSize);
        host.control ("bypass") = row.bypass;
        host.control ("enabled") = row.enabled;
        host.run (input, 0, blockSize, &output);
        EXPECT_EQ (samplesThatDiffer (output, input) == 0, row.passesThrough) << "bypass " << row.bypass << ", enabled " << row.enabled;
    }
}

TEST (Lv2Ports, ActivatingAgainClearsTheTail)
{
    Host host (stereoUri);
    ASSERT_TRUE (host.loaded());
    const auto loud = noise (2, (int) blockSize);
    juce::AudioBuffer<float> silence (2, (int) blockSize), output (2, (int) blockSize);
    silence.clear(); // JUCE leaves a new buffer's memory as it found it
    for (int block = 0; block < 20; ++block)
        host.run (loud, 0, blockSize);
    host.run (silence, 0, blockSize, &output);
    EXPECT_GT (output.getMagnitude (0, (int) blockSize), 1.0e-3f) << "a tail to clear";
    host.reactivate();
    host.run (silence, 0, blockSize, &output);
    EXPECT_EQ (output.getMagnitude (0, (int) blockSize), 0.0f);
}

// A host may hand the plug-in an output buffer that is another channel's
// input: the audio is the same as with buffers of their own, bypassed too.
TEST (Lv2Ports, OutputsOverTheOtherChannelsInputsGiveTheSameAudio)
{
    Host straight (stereoUri), crossed (stereoUri);
    ASSERT_TRUE (straight.loaded() && crossed.loaded());
    crossed.crossOutputsOverInputs();
    const auto input = noise (2, 4 * (int) blockSize, 3);
    juce::AudioBuffer<float> a (2, input.getNumSamples()), b (2, input.getNumSamples());
    for (int block = 0; block < 4; ++block)
    {
        for (auto* host : { &straight, &crossed })
            host->control ("bypass") = block == 2 ? 1.0f : 0.0f;
        straight.run (input, block * (int) blockSize, blockSize, &a);
        crossed.run (input, block * (int) blockSize, blockSize, &b);
    }
    EXPECT_EQ (samplesThatDiffer (a, b), 0);
}

// Every factory preset, in both plug-ins, is the six values of the
// preset's table as port values, named as the preset is.
TEST (Lv2Ports, PresetsListTheirPortValues)
{
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map { &ids,
                       [] (LV2_URID_Map_Handle handle, const char* uri)
                       {
        auto& table = *static_cast<std::map<std::string, LV2_URID>*> (handle);
        return table.emplace (uri, (LV2_URID) table.size() + 1).first->second;
                      } };
    LilvNode* presetClass = world().uri (LV2_PRESETS__Preset);
    for (const auto& uri : { stereoUri, monoUri })
    {
        const auto* plugin = world().plugin (uri);
        ASSERT_NE (plugin, nullptr);
        LilvNodes* related = lilv_plugin_get_related (plugin, presetClass);
        std::map<std::string, std::map<std::string, float>> found;
        LILV_FOREACH (nodes, i, related)
        {
            lilv_world_load_resource (world().world, lilv_nodes_get (related, i));
            LilvState* state = lilv_state_new_from_world (world().world, &map, lilv_nodes_get (related, i));
            ASSERT_NE (state, nullptr);
            auto& values = found[lilv_state_get_label (state)];
            lilv_state_restore (
                state, nullptr,
                [] (const char* symbol, void* data, const void* value, uint32_t size, uint32_t)
                {
                if (size == sizeof (float))
                    (*static_cast<std::map<std::string, float>*> (data))[symbol] = *static_cast<const float*> (value);
                },
                &values, 0, nullptr);
            lilv_state_free (state);
        }
        lilv_nodes_free (related);

        const auto& presets = Presets::getFactoryPresets();
        ASSERT_EQ (found.size(), presets.size()) << uri;
        for (const auto& preset : presets)
        {
            std::map<std::string, float> expected;
            for (const auto& [id, value] : preset.values)
                expected[id.toStdString()] = value;
            EXPECT_EQ (found[preset.name.toStdString()], expected) << uri << ": " << preset.name;
        }
    }
    lilv_node_free (presetClass);
}

// run() never calls the allocator (malloc, free of anything, realloc…)
// nor takes a lock, on any path.
TEST (Lv2Ports, RunNeitherCallsTheAllocatorNorLocks)
{
    const auto input = noise (2, (int) blockSize);
    {
        Host notActivated (stereoUri, 48000.0, false);
        ASSERT_TRUE (notActivated.loaded());
        notActivated.run (input, 0, blockSize);
        EXPECT_EQ (notActivated.lastRunCounts.allocations + notActivated.lastRunCounts.frees + notActivated.lastRunCounts.locks, 0)
            << "before activation";
    }
    Host host (stereoUri);
    ASSERT_TRUE (host.loaded());
    const struct
    {
        const char* what;
        std::vector<std::pair<std::string, float>> set;
        uint32_t frames;
    } cases[] = {
        { "first run", {}, blockSize },
        { "usual block", {}, blockSize },
        { "every port changed",
          { { "size", 70 }, { "decay", 4 }, { "damp", 10 }, { "predelay", 90 }, { "width", 150 }, { "mix", 60 }, { "freeWheeling", 1 } },
          blockSize },
        { "bypassed by the host", { { "enabled", 0 } }, blockSize },
        { "bypassed by the parameter", { { "enabled", 1 }, { "bypass", 1 } }, blockSize },
        { "empty block", { { "bypass", 0 } }, 0 },
        { "a value that is not a number", { { "mix", std::numeric_limits<float>::quiet_NaN() } }, blockSize },
    };
    for (const auto& c : cases)
    {
        for (const auto& [symbol, value] : c.set)
            host.control (symbol) = value;
        host.run (input, 0, c.frames);
        EXPECT_EQ (host.lastRunCounts.allocations, 0) << c.what;
        EXPECT_EQ (host.lastRunCounts.frees, 0) << c.what;
        EXPECT_EQ (host.lastRunCounts.locks, 0) << c.what;
    }
}

// The entries of a folder of /proc/self: threads, open descriptors.
size_t entriesOf (const char* folder)
{
    return (size_t) std::distance (std::filesystem::directory_iterator (folder), std::filesystem::directory_iterator());
}

TEST (Lv2Ports, TheBinaryHostsLoadIsTheBlockPathAlone)
{
    // Linked against the C and C++ runtimes only (no GUI, X or thread library).
    const std::string binary = VELL_LV2_DIR "/QOR VELL.lv2/qor-vell.so";
    FILE* readelf = popen (("readelf -d '" + binary + "'").c_str(), "r");
    ASSERT_NE (readelf, nullptr);
    std::set<std::string> needed;
    for (char line[512]; std::fgets (line, sizeof line, readelf) != nullptr;)
        if (const char* name = std::strstr (line, "Shared library: ["))
            needed.insert (std::string (name + 17, std::strcspn (name + 17, "]")));
    ASSERT_EQ (pclose (readelf), 0);
    EXPECT_EQ (needed, (std::set<std::string> { "libc.so.6", "libgcc_s.so.1", "libm.so.6", "libstdc++.so.6" }));

    // A host's whole life of an instance: no thread started, no file or
    // socket left open, nothing in instantiate that lingers.
    const auto threads = entriesOf ("/proc/self/task"), descriptors = entriesOf ("/proc/self/fd");
    {
        Host host (stereoUri);
        ASSERT_TRUE (host.loaded());
        host.control ("mix") = 70.0f;
        host.run (noise (2, (int) blockSize), 0, blockSize);
        EXPECT_EQ (entriesOf ("/proc/self/task"), threads) << "a thread runs beside the host's";
        EXPECT_EQ (entriesOf ("/proc/self/fd"), descriptors) << "a file or socket is open";
    }
    EXPECT_EQ (entriesOf ("/proc/self/task"), threads);
}
} // namespace
