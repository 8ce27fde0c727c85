// The built LV2 through lilv, as Ardour and jalv load it. Whenever its values
// arrive in bulk (a new instance, a factory preset, a restored state) or the
// host asks for them (patch:Get), it tells the host every one of them on its
// next run, as patch:Set messages on its notify port, so the host's controls
// do not start from 0. Activating it again clears the reverb's tail.

#include "plugin/Presets.h"
#include "../plugin/AllocationAndLockCounter.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
// The LV2 headers' own style, in their macros too (LV2_ATOM_SEQUENCE_FOREACH).
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace
{
// Every run processes exactly this many frames, and the options below give it as both the minimum
// and the maximum block length.
constexpr uint32_t blockSize = 256;
const std::string pluginUri = VELL_LV2_URI;

// Host-side URID table: `uris` maps an id back to its URI by index, and `ids` maps a URI to its
// id.
struct Urids
{
    std::map<std::string, LV2_URID> ids;
    // The empty entry takes index 0, so the first URI mapped gets id 1 and 0, which LV2 reserves
    // for "no URID", is never handed out.
    std::vector<std::string> uris { "" };

    // A URI seen before gets its old id; a new one is appended and gets its index, so ids run 1,
    // 2, 3… in order of first use.
    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<Urids*> (handle);
        const auto found = self.ids.find (uri);
        if (found != self.ids.end())
            return found->second;
        self.uris.push_back (uri);
        return self.ids[uri] = (LV2_URID) self.uris.size() - 1;
    }
    static const char* unmap (LV2_URID_Unmap_Handle handle, LV2_URID id)
    {
        auto& uris = static_cast<Urids*> (handle)->uris;
        // Ids never handed out give nullptr instead of reading past the table.
        return id < uris.size() ? uris[id].c_str() : nullptr;
    }
};

// One world for the program, with the build's bundle on its path.
struct World
{
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;

    // LV2_PATH is overwritten before the world loads, so lilv finds the freshly built bundle.
    // `plugin` stays null if the URI is not found, which the tests check before use.
    World()
    {
        setenv ("LV2_PATH", VELL_LV2_DIR, 1);
        world = lilv_world_new();
        lilv_world_load_all (world);
        LilvNode* uri = lilv_new_uri (world, pluginUri.c_str());
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }
    ~World() { lilv_world_free (world); }
};

World& world()
{
    // Built on first call and shared by every Host and test until the program exits.
    static World instance;
    return instance;
}

// One instance with its ports connected as a host connects them.
class Host
{
public:
    // The features list ends in nullptr as LV2 requires. If instantiation fails, nothing is
    // connected and `loaded()` reports it.
    Host()
    {
        auto& w = world();
        features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };
        instance = lilv_plugin_instantiate (w.plugin, 48000.0, features.data());
        if (instance == nullptr)
            return;

        LilvNode* audioClass = lilv_new_uri (w.world, LV2_CORE__AudioPort);
        LilvNode* atomClass = lilv_new_uri (w.world, LV2_ATOM__AtomPort);
        LilvNode* inputClass = lilv_new_uri (w.world, LV2_CORE__InputPort);
        const auto numPorts = lilv_plugin_get_num_ports (w.plugin);
        audio.reserve (numPorts);
        // Sized to every port so `controls[p]` can be indexed by port number; it is never resized
        // afterwards, so the connected pointers stay valid.
        controls.assign (numPorts, 0.0f);
        for (uint32_t p = 0; p < numPorts; ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (w.plugin, p);
            const bool isInput = lilv_port_is_a (w.plugin, port, inputClass);
            if (lilv_port_is_a (w.plugin, port, audioClass))
            {
                // Audio buffers are kept in port order, so with the inputs listed first, run()
                // fills `audio[0]` and `audio[1]` and outputPeak() reads from index 2 on.
                audio.emplace_back (blockSize, 0.0f);
                lilv_instance_connect_port (instance, p, audio.back().data());
            }
            else if (lilv_port_is_a (w.plugin, port, atomClass))
                lilv_instance_connect_port (instance, p, isInput ? control.data() : notify.data());
            else
            {
                // latency is written by the plug-in, freeWheeling off, enabled on
                const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (w.plugin, port));
                // If no port has the symbol "enabled", `enabledPort` stays 0.
                controls[p] = symbol == "enabled" ? 1.0f : 0.0f;
                if (symbol == "enabled")
                    enabledPort = p;
                lilv_instance_connect_port (instance, p, &controls[p]);
            }
        }
        for (auto* node : { audioClass, atomClass, inputClass })
            lilv_node_free (node);
        // The plug-in is active before any test runs it, as a host would leave it.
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

    // Heap allocations and locks inside the last run(), on the host's audio thread.
    vell::test::Counts lastRunCounts;

    // The host's bypass: 1 processes, 0 bypasses.
    void setEnabled (float value) { controls[enabledPort] = value; }

    struct Message
    {
        enum { none, get, set } kind = none;
        std::string property;
        float value = 0;
    };

    // Runs one block with the input at `level` and a message from the host;
    // returns the values the plug-in announced, by parameter symbol.
    std::map<std::string, float> run (const std::string& setProperty = {}, float setValue = 0)
    {
        // An empty property sends no message; anything else becomes a patch:Set of that symbol.
        return run (setProperty.empty() ? Message {} : Message { Message::set, setProperty, setValue });
    }

    std::map<std::string, float> run (const Message& message, float level = 0, bool fillInputs = true)
    {
        // Skipped when `fillInputs` is false, so inputs written by fillDistinctInputs() reach the
        // plug-in unchanged.
        for (size_t port = 0; fillInputs && port < 2; ++port)
            std::fill (audio[port].begin(), audio[port].end(), level);
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &map);
        // The control buffer holds uint64_t, so its size in bytes is 8 times its element count
        // (8192 bytes); 64-bit elements also keep the atoms 8-byte aligned.
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (control.data()), control.size() * 8);
        LV2_Atom_Forge_Frame sequence;
        // Unit 0 means event times are in frames; every message here is stamped at frame 0.
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        if (message.kind != Message::none)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            // A patch:Get is sent as an empty object; only a patch:Set carries the property and
            // value keys.
            lv2_atom_forge_object (&forge, &object, 0, id (message.kind == Message::get ? LV2_PATCH__Get : LV2_PATCH__Set));
            if (message.kind == Message::set)
            {
                lv2_atom_forge_key (&forge, id (LV2_PATCH__property));
                // The property URI is the plug-in URI, a colon and the parameter symbol; parsing
                // the reply strips that prefix again.
                lv2_atom_forge_urid (&forge, id ((pluginUri + ":" + message.property).c_str()));
                lv2_atom_forge_key (&forge, id (LV2_PATCH__value));
                lv2_atom_forge_float (&forge, message.value);
            }
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);

        auto* out = reinterpret_cast<LV2_Atom*> (notify.data());
        // Before each run the output sequence port is marked as a Chunk whose size is the space
        // available (8192 bytes less the atom header), the LV2 convention for telling the plug-in
        // how much it may write.
        out->size = (uint32_t) (notify.size() * 8 - sizeof (LV2_Atom));
        out->type = id (LV2_ATOM__Chunk);

        {
            // Only the run call is inside the watch, so forging the message and parsing the
            // replies are not counted.
            vell::test::Watch watch;
            lilv_instance_run (instance, blockSize);
            lastRunCounts = watch.counts();
        }

        std::map<std::string, float> announced;
        const auto prefix = pluginUri + ":";
        LV2_ATOM_SEQUENCE_FOREACH (reinterpret_cast<const LV2_Atom_Sequence*> (notify.data()), event)
        {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            // Anything that is not a patch:Set object, such as other notifications, is skipped.
            if (event->body.type != id (LV2_ATOM__Object) || object->body.otype != id (LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, id (LV2_PATCH__property), &property, id (LV2_PATCH__value), &value, 0);
            // Only a URID property with a Float value is read; other shapes are ignored.
            if (property == nullptr || value == nullptr || property->type != id (LV2_ATOM__URID) || value->type != id (LV2_ATOM__Float))
                continue;
            // The plug-in mapped its URIs through this same table, so unmap resolves them.
            std::string uri = Urids::unmap (&urids, reinterpret_cast<const LV2_Atom_URID*> (property)->body);
            if (uri.rfind (prefix, 0) == 0)
                announced[uri.substr (prefix.size())] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
        }
        return announced;
    }

    LilvState* saveState()
    {
        // The four directory arguments and the port-value callback are null, and the flags ask for
        // plain, portable data.
        return lilv_state_new_from_instance (world().plugin, instance, &map, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
    }

    float outputPeak() const
    {
        float peak = 0;
        // Indexes 0 and 1 are the inputs; the peak is the largest absolute sample over all output
        // buffers.
        for (size_t port = 2; port < audio.size(); ++port)
            for (const float sample : audio[port])
                peak = std::max (peak, std::abs (sample));
        return peak;
    }

    // Inputs the channels can be told apart by: a rising and a falling ramp.
    void fillDistinctInputs()
    {
        for (size_t i = 0; i < blockSize; ++i)
        {
            // At i = 128 the left input is 0.25 and the right input is -0.25.
            audio[0][i] = 0.5f * (float) i / blockSize;
            audio[1][i] = -0.5f * (float) i / blockSize;
        }
    }

    // Each output written over the other channel's input, as a host may
    // connect them.
    void crossOutputsOverInputs()
    {
        // Port 2's output lands in the right input buffer and port 3's in the left, so the crossed
        // test compares `buffer(1)` with the straight host's `buffer(2)`.
        lilv_instance_connect_port (instance, 2, audio[1].data());
        lilv_instance_connect_port (instance, 3, audio[0].data());
    }

    const std::vector<float>& buffer (size_t index) const { return audio[index]; }

    void reactivate()
    {
        // Deactivating before activating again mirrors a host restarting processing; the test
        // expects this to clear the tail and trigger a fresh announcement.
        lilv_instance_deactivate (instance);
        lilv_instance_activate (instance);
    }

    // With no set_value callback lilv writes no port values, so the test learns what was restored
    // from the next run's announcements.
    void restore (LilvState* state) { lilv_state_restore (state, instance, nullptr, nullptr, 0, features.data()); }

    // Public so tests can hand the same map to lilv when they build preset states.
    LV2_URID_Map map { &urids, Urids::map };

private:
    LV2_URID id (const char* uri) { return Urids::map (&urids, uri); }

    // Declared before `intType` and `options`, whose initializers already map URIs into it;
    // members are initialized in declaration order.
    Urids urids;
    LV2_URID_Unmap unmap { &urids, Urids::unmap };
    const int32_t maxBlock = (int32_t) blockSize;
    LV2_URID intType = Urids::map (&urids, LV2_ATOM__Int);
    // The entry of zeros ends the options list; both block-length options point at `maxBlock`, so
    // minimum and maximum are both 256.
    LV2_Options_Option options[3] = {
        { LV2_OPTIONS_INSTANCE, 0, Urids::map (&urids, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, Urids::map (&urids, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    LV2_Feature mapFeature { LV2_URID__map, &map };
    LV2_Feature unmapFeature { LV2_URID__unmap, &unmap };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::vector<const LV2_Feature*> features;

    LilvInstance* instance = nullptr;
    std::vector<std::vector<float>> audio;
    std::vector<float> controls;
    uint32_t enabledPort = 0;
    // 1024 elements each, 8192 bytes, for the host's message sequence in and the plug-in's
    // notifications out.
    std::vector<uint64_t> control = std::vector<uint64_t> (1024), notify = std::vector<uint64_t> (1024);
};

// The values a fresh instance announces, by symbol. "bypass" is a parameter here, separate from
// the host's `enabled` port.
const std::map<std::string, float> defaults { { "size", 55.0f },   { "decay", 2.5f }, { "damp", 40.0f }, { "predelay", 20.0f },
                                              { "width", 100.0f }, { "mix", 30.0f },  { "bypass", 0.0f } };

class Lv2Values : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (world().plugin, nullptr) << "no " << pluginUri << " in " << VELL_LV2_DIR;
        ASSERT_TRUE (host.loaded());
    }
    Host host;
};

TEST_F (Lv2Values, ANewInstanceAnnouncesEveryValueOnceOnItsFirstRun)
{
    EXPECT_EQ (host.run(), defaults);
    // The first run has already announced everything, so a run with no message announces nothing.
    EXPECT_TRUE (host.run().empty()); // then only changes, as before
    const auto afterSet = host.run ("size", 80.0f);
    EXPECT_TRUE (afterSet.empty()) << "a value the host set is not echoed back";
}

TEST_F (Lv2Values, AHostsRequestIsAnsweredWithEveryCurrentValue)
{
    // This first run consumes the initial announcement, so the later comparison sees only the
    // answer to patch:Get.
    host.run();
    host.run ("size", 80.0f);
    auto expected = defaults;
    expected["size"] = 80.0f;
    EXPECT_EQ (host.run (Host::Message { Host::Message::get, {}, 0.0f }), expected);
    EXPECT_TRUE (host.run().empty());
}

TEST_F (Lv2Values, ActivatingAgainClearsTheTailAndAnnouncesTheValues)
{
    host.run();
    for (int block = 0; block < 20; ++block)
        host.run (Host::Message {}, 0.5f);
    // Twenty blocks at 0.5 build up a tail; one silent block then shows whether it rings on.
    host.run (Host::Message {}, 0.0f);
    EXPECT_GT (host.outputPeak(), 1.0e-3f) << "a tail to clear";

    for (int block = 0; block < 20; ++block)
        host.run (Host::Message {}, 0.5f);
    host.reactivate();
    // The first run after reactivation announces every value and, with silent input, leaves the
    // outputs exactly zero.
    EXPECT_EQ (host.run (Host::Message {}, 0.0f), defaults);
    EXPECT_EQ (host.outputPeak(), 0.0f);
}

TEST_F (Lv2Values, AFactoryPresetAnnouncesEveryValueItLoads)
{
    host.run();
    for (size_t index = 0; index < Presets::getFactoryPresets().size(); ++index)
    {
        const auto& preset = Presets::getFactoryPresets()[index];
        // Preset URIs count from 1: index 0 is ":preset1".
        const auto uri = pluginUri + ":preset" + std::to_string (index + 1);
        LilvNode* node = lilv_new_uri (world().world, uri.c_str());
        LilvState* state = lilv_state_new_from_world (world().world, &host.map, node);
        lilv_node_free (node);
        ASSERT_NE (state, nullptr) << uri;
        ASSERT_STREQ (lilv_state_get_label (state), preset.name.toRawUTF8());
        host.restore (state);
        lilv_state_free (state);

        auto expected = defaults;
        for (const auto& [id, value] : preset.values)
            expected[id.toStdString()] = value;
        const auto announced = host.run();
        // Every parameter must be announced, not only those the preset sets.
        EXPECT_EQ (announced.size(), defaults.size()) << preset.name;
        for (const auto& [symbol, value] : expected)
            EXPECT_FLOAT_EQ (announced.count (symbol) ? announced.at (symbol) : -1.0f, value) << preset.name << ": " << symbol;
    }
}

TEST_F (Lv2Values, ARestoredStateAnnouncesItsValuesInANewInstance)
{
    host.run();
    host.run ("size", 80.0f);
    host.run ("bypass", 1.0f);
    LilvState* saved = host.saveState();
    ASSERT_NE (saved, nullptr);

    // A fresh instance gets the state before its first run, so that run must announce the restored
    // values instead of the defaults.
    Host reopened;
    ASSERT_TRUE (reopened.loaded());
    reopened.restore (saved); // as a host reopening a session: restore, then run
    lilv_state_free (saved);
    auto expected = defaults;
    expected["size"] = 80.0f;
    expected["bypass"] = 1.0f;
    EXPECT_EQ (reopened.run(), expected);
}

// A host may hand the plug-in an output buffer that is another channel's
// input: the audio is the same as with buffers of their own.
TEST (Lv2Audio, OutputsOverTheOtherChannelsInputsGiveTheSameAudio)
{
    ASSERT_NE (world().plugin, nullptr);
    Host straight, crossed;
    ASSERT_TRUE (straight.loaded() && crossed.loaded());
    crossed.crossOutputsOverInputs();
    for (int block = 0; block < 4; ++block)
    {
        straight.fillDistinctInputs();
        crossed.fillDistinctInputs();
        // `fillInputs` is false so the ramps just written survive. Each block refills both hosts
        // because the crossed host's outputs overwrote its inputs.
        straight.run (Host::Message {}, 0.0f, false);
        crossed.run (Host::Message {}, 0.0f, false);
        EXPECT_EQ (crossed.buffer (1), straight.buffer (2)) << "left, block " << block;
        EXPECT_EQ (crossed.buffer (0), straight.buffer (3)) << "right, block " << block;
    }
}
// run() neither allocates nor locks: not in the usual block, not when it
// answers patch:Get, not when bypassed. A host's patch:Set goes through
// JUCE's parameter, as JUCE's VST3 wrapper sends host automation: its
// listeners are called under the parameter's lock, and the parameter
// tree's under its own, two uncontended locks a message; no allocation.
TEST (Lv2Audio, RunNeitherAllocatesNorLocks)
{
    ASSERT_NE (world().plugin, nullptr);
    Host host;
    ASSERT_TRUE (host.loaded());
    const struct
    {
        const char* what;
        Host::Message message;
        float enabled;
        long locks;
    } cases[] = {
        { "first run, announcing every value", {}, 1.0f, 0 },
        { "usual block", {}, 1.0f, 0 },
        { "patch:Get answered", { Host::Message::get, {}, 0.0f }, 1.0f, 0 },
        { "bypassed by the host", {}, 0.0f, 0 },
        { "patch:Set from the host", { Host::Message::set, "size", 70.0f }, 1.0f, 2 },
        { "usual block after it", {}, 1.0f, 0 },
    };
    // The cases run in order on one instance: only the first run announces every value, and the
    // bypassed case is followed by runs with `enabled` back at 1.
    for (const auto& c : cases)
    {
        host.setEnabled (c.enabled);
        host.run (c.message, 0.25f);
        EXPECT_EQ (host.lastRunCounts.allocations, 0) << c.what;
        EXPECT_EQ (host.lastRunCounts.frees, 0) << c.what;
        // `locks` is an upper bound: 0 everywhere except the patch:Set, which may take at most
        // two.
        EXPECT_LE (host.lastRunCounts.locks, c.locks) << c.what;
    }
}
} // namespace
