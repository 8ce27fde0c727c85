// vell-lv2-bench: runs LV2 plug-ins as a host does (lilv, the plug-in's
// own binary, its ports connected to the host's buffers, run() per block)
// and reports ns and processor instructions per frame. Several instances
// run round-robin per block, each on its own input, as tracks do in a host.
//   vell-lv2-bench [--seconds S | --runs N] [--instances N[,N…]] [--block N] [--silent] [--flush-denormals] URI...
// In-process figures for the same plug-in come from vell-bench.
// LV2_PATH says where the bundles are. Instructions come from perf events
// where the machine counts them; elsewhere they are left out, and
// scripts/lv2-instructions.sh counts them with callgrind (--runs).

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// URIDs for the plug-ins, from one table.
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& ids = static_cast<UridMap*> (handle)->ids;
        const auto found = ids.find (uri);
        if (found != ids.end())
            return found->second;
        const auto id = (LV2_URID) ids.size() + 1;
        ids.emplace (uri, id);
        return id;
    }
};

// A processor instruction counter for this thread, when the machine has one.
class InstructionCounter
{
public:
    InstructionCounter()
    {
        perf_event_attr attributes {};
        attributes.type = PERF_TYPE_HARDWARE;
        attributes.size = sizeof attributes;
        attributes.config = PERF_COUNT_HW_INSTRUCTIONS;
        attributes.disabled = 1;
        attributes.exclude_kernel = 1;
        attributes.exclude_hv = 1;
        fd = (int) syscall (SYS_perf_event_open, &attributes, 0, -1, -1, 0);
    }
    ~InstructionCounter()
    {
        if (fd >= 0)
            close (fd);
    }
    bool available() const { return fd >= 0; }
    void start()
    {
        if (fd >= 0)
        {
            ioctl (fd, PERF_EVENT_IOC_RESET, 0);
            ioctl (fd, PERF_EVENT_IOC_ENABLE, 0);
        }
    }
    long long stop()
    {
        long long count = 0;
        if (fd >= 0 && (ioctl (fd, PERF_EVENT_IOC_DISABLE, 0), read (fd, &count, sizeof count) != (ssize_t) sizeof count))
            count = 0;
        return count;
    }

private:
    int fd = -1;
};

struct Xorshift
{
    uint64_t state;
    float next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (float) (int32_t) (state >> 32) * (0.5f / 2147483648.0f);
    }
};

// One plug-in instance with its buffers, connected once.
struct Instance
{
    LilvInstance* instance = nullptr;
    std::vector<std::vector<float>> audioIn, audioOut;
    std::vector<float> controls;                        // one value a port (control ports only)
    std::vector<std::vector<uint64_t>> atomIn, atomOut; // 8-byte aligned sequences
    Xorshift noise;

    void fillInput (uint32_t frames)
    {
        for (auto& channel : audioIn)
            for (uint32_t i = 0; i < frames; ++i)
                channel[i] = silentInput ? 0.0f : noise.next();
    }

    bool silentInput = false; // digital silence (+0.0) instead of noise: an idle track

    void resetAtoms (LV2_URID sequenceType, LV2_URID chunkType)
    {
        for (auto& buffer : atomIn)
        {
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (buffer.data());
            sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
            sequence->atom.type = sequenceType;
            sequence->body.unit = 0;
            sequence->body.pad = 0;
        }
        for (auto& buffer : atomOut)
        {
            auto* atom = reinterpret_cast<LV2_Atom*> (buffer.data());
            atom->size = (uint32_t) (buffer.size() * 8 - sizeof (LV2_Atom));
            atom->type = chunkType;
        }
    }
};

struct Result
{
    double nsPerFrame = 0, instructionsPerFrame = 0;
};

// Every run goes through here, so that an instruction count (callgrind's
// --toggle-collect) can take exactly the plug-ins' work, whichever they are.
__attribute__ ((noinline)) void runPlugin (LilvInstance* instance, uint32_t frames) { lilv_instance_run (instance, frames); }

// seconds > 0: timed batches after a warm-up; otherwise one uncounted run
// and then exactly `runs` runs of each instance, untimed (for counting
// instructions).
Result bench (LilvWorld* world, const LilvPlugin* plugin, int numInstances, uint32_t block, double seconds, long runs, double rate,
              bool silent)
{
    static UridMap urids;
    LV2_URID_Map map { &urids, UridMap::map };
    const auto maxBlock = (int32_t) block;
    const auto intType = UridMap::map (&urids, LV2_ATOM__Int);
    LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    LV2_Feature mapFeature { LV2_URID__map, &map };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

    LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    const auto sequenceType = UridMap::map (&urids, LV2_ATOM__Sequence);
    const auto chunkType = UridMap::map (&urids, LV2_ATOM__Chunk);

    std::vector<std::unique_ptr<Instance>> instances;
    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<float> defaults (numPorts);
    lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());
    for (int n = 0; n < numInstances; ++n)
    {
        auto inst = std::make_unique<Instance>();
        inst->noise.state = 0x9e3779b97f4a7c15ull + (uint64_t) n * 7919u;
        inst->silentInput = silent;
        inst->instance = lilv_plugin_instantiate (plugin, rate, features);
        if (inst->instance == nullptr)
        {
            std::fprintf (stderr, "cannot instantiate %s\n", lilv_node_as_uri (lilv_plugin_get_uri (plugin)));
            std::exit (1);
        }
        inst->controls.assign (numPorts, 0.0f);
        inst->audioIn.reserve (numPorts);
        inst->audioOut.reserve (numPorts);
        for (uint32_t p = 0; p < numPorts; ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
            const bool isInput = lilv_port_is_a (plugin, port, inputClass);
            if (lilv_port_is_a (plugin, port, audioClass))
            {
                auto& list = isInput ? inst->audioIn : inst->audioOut;
                list.emplace_back (block, 0.0f);
                lilv_instance_connect_port (inst->instance, p, list.back().data());
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                auto& list = isInput ? inst->atomIn : inst->atomOut;
                list.emplace_back (8192, 0);
                lilv_instance_connect_port (inst->instance, p, list.back().data());
            }
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                inst->controls[p] = std::isnan (defaults[p]) ? 0.0f : defaults[p];
                lilv_instance_connect_port (inst->instance, p, &inst->controls[p]);
            }
            else
                lilv_instance_connect_port (inst->instance, p, nullptr);
        }
        lilv_instance_activate (inst->instance);
        instances.push_back (std::move (inst));
    }

    // A warm-up second, then batches of rounds until the time is up: each
    // round runs one block of every instance. Inputs are refilled between
    // batches and the clock is read once a batch, both outside the timing,
    // so small blocks do not pay for them.
    if (seconds <= 0)
    {
        // One run of each first, outside runPlugin and so outside the count:
        // what a plug-in does once after activation (clearing its buffers,
        // telling the host its values) is not the cost of a block.
        for (auto& inst : instances)
        {
            inst->fillInput (block);
            inst->resetAtoms (sequenceType, chunkType);
            lilv_instance_run (inst->instance, block);
        }
        for (long round = 0; round < runs; ++round)
            for (auto& inst : instances)
            {
                if (round % 64 == 0)
                    inst->fillInput (block);
                inst->resetAtoms (sequenceType, chunkType);
                runPlugin (inst->instance, block);
            }
    }

    InstructionCounter counter;
    const int roundsPerBatch = std::max (1, 2048 / (int) block);
    const uint64_t warmUpBatches = (uint64_t) (rate / (block * (double) roundsPerBatch)) + 1;
    double ns = 0;
    long long instructions = 0;
    uint64_t timedFrames = 0;
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (seconds));
    for (uint64_t batch = 0; seconds > 0 && (batch < warmUpBatches || std::chrono::steady_clock::now() < deadline); ++batch)
    {
        for (auto& inst : instances)
            inst->fillInput (block);
        counter.start();
        const auto start = std::chrono::steady_clock::now();
        for (int round = 0; round < roundsPerBatch; ++round)
            for (auto& inst : instances)
            {
                inst->resetAtoms (sequenceType, chunkType); // as a host does before every run
                runPlugin (inst->instance, block);
            }
        const auto end = std::chrono::steady_clock::now();
        const auto counted = counter.stop();
        if (batch >= warmUpBatches)
        {
            ns += (double) std::chrono::duration_cast<std::chrono::nanoseconds> (end - start).count();
            instructions += counted;
            timedFrames += (uint64_t) block * (uint64_t) roundsPerBatch;
        }
    }

    for (auto& inst : instances)
    {
        lilv_instance_deactivate (inst->instance);
        lilv_instance_free (inst->instance);
    }
    for (auto* node : { audioClass, controlClass, atomClass, inputClass })
        lilv_node_free (node);

    Result result;
    const auto instanceFrames = (double) timedFrames * numInstances;
    result.nsPerFrame = instanceFrames > 0 ? ns / instanceFrames : 0.0;
    result.instructionsPerFrame = counter.available() ? (double) instructions / instanceFrames : -1.0;
    return result;
}
} // namespace

int main (int argc, char* argv[])
{
    double seconds = 2.0;
    long runs = 0;
    std::vector<int> instanceCounts { 1 };
    std::vector<uint32_t> blocks { 32, 64, 256, 4096 };
    std::vector<std::string> uris;
    bool silent = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            seconds = std::atof (argv[++i]);
        else if (arg == "--instances" && i + 1 < argc)
        {
            instanceCounts.clear();
            for (const char* p = argv[++i]; *p != 0;)
            {
                char* end = nullptr;
                instanceCounts.push_back (std::max (1, (int) std::strtol (p, &end, 10)));
                p = *end == ',' ? end + 1 : end + std::strlen (end);
            }
        }
        else if (arg == "--runs" && i + 1 < argc)
        {
            runs = std::max (1L, std::atol (argv[++i]));
            seconds = 0;
        }
        else if (arg == "--block" && i + 1 < argc)
            blocks = { (uint32_t) std::atoi (argv[++i]) };
        else if (arg == "--silent")
            silent = true;
        else if (arg == "--flush-denormals")
        {
            // As hosts such as Ardour run their audio threads: a plug-in
            // that guards its blocks against denormals then finds the
            // guard in place and need not set it.
#if defined(__SSE__)
            _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
        }
        else if (arg == "--help" || arg == "-h" || arg.rfind ("-", 0) == 0)
        {
            std::printf (
                "usage: vell-lv2-bench [--seconds S (per case, default 2) | --runs N] [--instances N[,N...]] [--block N] [--silent]\n"
                "                      [--flush-denormals] URI...\n"
                "Runs each LV2 plug-in at 48 kHz on stereo noise, blocks of 32, 64, 256 and 4096 frames\n"
                "(or --block N), one instance (or N of each, run round-robin per block), and prints ns and\n"
                "instructions per frame and instance. --runs N runs each instance exactly N times, untimed,\n"
                "for counting instructions under callgrind (scripts/lv2-instructions.sh). --silent feeds\n"
                "digital silence instead of noise: an idle track. --flush-denormals runs the plug-ins with\n"
                "denormals flushed to zero, as hosts such as Ardour run their audio threads.\n"
                "LV2_PATH says where the bundles are.\n");
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
        else
            uris.push_back (arg);
    }
    if (uris.empty())
        uris.push_back ("https://qor.audio/plugins/vell");

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    const LilvPlugins* plugins = lilv_world_get_all_plugins (world);

    std::printf ("%-40s %6s %9s %11s %14s\n", "plug-in", "block", "instances", "ns/frame", "instr./frame");
    for (const auto& uri : uris)
    {
        LilvNode* node = lilv_new_uri (world, uri.c_str());
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (plugins, node);
        lilv_node_free (node);
        if (plugin == nullptr)
        {
            std::fprintf (stderr, "vell-lv2-bench: no LV2 plug-in %s (LV2_PATH?)\n", uri.c_str());
            return 1;
        }
        for (const auto count : instanceCounts)
            for (const auto block : blocks)
            {
                const auto r = bench (world, plugin, count, block, seconds, runs, 48000.0, silent);
                char ns[32] = "-", instructions[32] = "n/a";
                if (seconds > 0)
                    std::snprintf (ns, sizeof ns, "%.2f", r.nsPerFrame);
                if (r.instructionsPerFrame >= 0)
                    std::snprintf (instructions, sizeof instructions, "%.0f", r.instructionsPerFrame);
                std::printf ("%-40s %6u %9d %11s %14s\n", uri.c_str(), block, count, ns, instructions);
                std::fflush (stdout);
            }
    }
    lilv_world_free (world);
    return 0;
}
