// The LV2 entry points hosts call, in front of JUCE's own. JUCE's wrapper is
// compiled with its entry points renamed (see plugin/Plugin.cmake); it still
// makes the processor, keeps its state and shows its editor, but run() is
// ours: the engine reads the host's input buffers and writes its output
// buffers, with no copy between them (JUCE's run() copies them in and out
// and takes a lock every block), and parameters arrive and leave as
// patch:Set messages. Two things JUCE 7.0.5's wrapper leaves
// out are added:
//  - activate() clears the reverb's tail, as LV2 requires of activate
//    (Ardour re-activates its plug-ins before every export);
//  - the host learns every parameter value: after the plug-in is activated,
//    after a state or preset is restored, and whenever it asks (patch:Get).
//    JUCE sends a value only when it changes, so Ardour and jalv would show
//    0 for every control until the user moved it.
// The handle hosts see is ours; JUCE's editor, which reaches the plug-in
// through instance-access, is handed JUCE's own. And the editor draws at
// the desktop's scale when the host does not say one (see UiWindow).

#include "plugin/DesktopScale.h"
#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

// The LV2 headers' own style, in their macros too (LV2_ATOM_SEQUENCE_FOREACH).
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

// lv2.h and ui.h above declared JUCE's entry points under the names
// CMakeLists.txt gives them (juceLv2Descriptor, juceLv2UiDescriptor); the
// real names are ours.
#undef lv2_descriptor
#undef lv2ui_descriptor

namespace
{
// JUCE numbers the ports: audio inputs, audio outputs, then the atom input
// (the host's messages), the atom output (the plug-in's), the latency
// output, and the free-wheeling and enabled inputs.
constexpr int numChannels = 2;
constexpr uint32_t messagesInPort = 4, messagesOutPort = 5, latencyPort = 6, freeWheelingPort = 7, enabledPort = 8;
// One patch:Set of a float, as the forge writes it: event header, object
// header, two keys with a URID and a float, each padded to 8 bytes.
constexpr uint32_t bytesPerValue = 72;

const LV2_Descriptor& juceDescriptor() { return *juceLv2Descriptor (0); }

struct Instance
{
    LV2_Handle juce = nullptr;
    VellProcessor* processor = nullptr;
    std::array<std::atomic<float>*, Params::count> values {};

    LV2_URID_Map map {};
    LV2_Atom_Forge forge {}; // initialised here: initialising maps URIs, which may lock
    LV2_URID atomObject = 0, patchGet = 0, patchSet = 0, patchProperty = 0, patchValue = 0;
    std::array<LV2_URID, Params::count> parameterUrids {};

    const LV2_Atom_Sequence* messagesIn = nullptr;
    LV2_Atom_Sequence* messagesOut = nullptr;
    std::atomic<bool> valuesDue { true };

    std::array<const float*, numChannels> audioIn {};
    std::array<float*, numChannels> audioOut {};
    float* latency = nullptr;
    const float* freeWheeling = nullptr;
    const float* enabled = nullptr;
    std::vector<float> scratch; // the inputs, when the host crosses input and output buffers
    juce::MidiBuffer midi;
    LV2_URID atomFloat = 0, atomDouble = 0, atomInt = 0, atomLong = 0, atomBool = 0, atomUrid = 0;

    // Parameters changed by anyone but the host (the editor, a restored
    // state), for the host to hear of on the next run.
    struct ChangesForHost : juce::AudioProcessorParameter::Listener
    {
        std::array<std::atomic<bool>, Params::count> pending {};
        std::atomic<bool> anyPending { false }; // so that a run with nothing to say reads one flag
        void parameterValueChanged (int index, float) override
        {
            if (! settingFromHost && juce::isPositiveAndBelow (index, (int) Params::count))
            {
                pending[(size_t) index].store (true, std::memory_order_relaxed);
                anyPending.store (true, std::memory_order_release);
            }
        }
        void parameterGestureChanged (int, bool) override {}
        static inline thread_local bool settingFromHost = false;
    } changesForHost;
};

Instance& instanceOf (LV2_Handle handle) { return *static_cast<Instance*> (handle); }

template <typename Data>
const Data* featureData (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, uri) == 0)
            return static_cast<const Data*> ((*feature)->data);
    return nullptr;
}

// A number atom's value, or NaN for anything else.
double numberIn (const Instance& instance, const LV2_Atom* atom)
{
    if (atom->type == instance.atomFloat)
        return reinterpret_cast<const LV2_Atom_Float*> (atom)->body;
    if (atom->type == instance.atomDouble)
        return reinterpret_cast<const LV2_Atom_Double*> (atom)->body;
    if (atom->type == instance.atomInt || atom->type == instance.atomBool)
        return reinterpret_cast<const LV2_Atom_Int*> (atom)->body;
    if (atom->type == instance.atomLong)
        return (double) reinterpret_cast<const LV2_Atom_Long*> (atom)->body;
    return std::numeric_limits<double>::quiet_NaN();
}

// The host's messages: patch:Set sets a parameter (in its own units), as
// JUCE's wrapper does; patch:Get asks for every value.
void readHostMessages (Instance& instance)
{
    if (instance.messagesIn == nullptr)
        return;

    LV2_ATOM_SEQUENCE_FOREACH (instance.messagesIn, event)
    {
        if (event->body.type != instance.atomObject)
            continue;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        if (object->body.otype == instance.patchGet)
        {
            instance.valuesDue = true;
            continue;
        }
        if (object->body.otype != instance.patchSet)
            continue;

        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (object, instance.patchProperty, &property, instance.patchValue, &value, 0);
        if (property == nullptr || value == nullptr || property->type != instance.atomUrid)
            continue;
        const auto urid = reinterpret_cast<const LV2_Atom_URID*> (property)->body;
        const auto found = std::find (instance.parameterUrids.begin(), instance.parameterUrids.end(), urid);
        const double plain = numberIn (instance, value);
        if (found == instance.parameterUrids.end() || ! std::isfinite (plain))
            continue;

        auto* parameter = instance.processor->getParameters()[(int) (found - instance.parameterUrids.begin())];
        const auto normalised = static_cast<juce::RangedAudioParameter*> (parameter)->convertTo0to1 ((float) plain);
        if (normalised != parameter->getValue())
        {
            const juce::ScopedValueSetter<bool> fromHost (Instance::ChangesForHost::settingFromHost, true);
            parameter->setValueNotifyingHost (normalised);
        }
    }
}

// The plug-in's messages: a patch:Set for every parameter when all are due,
// otherwise for those changed by others than the host. A host buffer too
// small for all seven leaves them due for the next run.
__attribute__ ((noinline)) void writeValuesForHost (Instance& instance, LV2_Atom_Sequence* out, uint32_t capacity)
{
    auto& anyPending = instance.changesForHost.anyPending;
    lv2_atom_forge_set_buffer (&instance.forge, reinterpret_cast<uint8_t*> (out), sizeof (LV2_Atom) + capacity);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&instance.forge, &sequence, 0);
    const bool all = instance.valuesDue.load (std::memory_order_relaxed)
        && capacity >= sizeof (LV2_Atom_Sequence_Body) + bytesPerValue * Params::count;
    for (size_t index = 0; index < Params::count; ++index)
    {
        if (instance.forge.size - instance.forge.offset < bytesPerValue)
        {
            anyPending.store (true, std::memory_order_relaxed); // full: the rest waits for the next run
            break;
        }
        auto& pending = instance.changesForHost.pending[index];
        const bool changed = pending.load (std::memory_order_relaxed) && pending.exchange (false, std::memory_order_relaxed);
        if (! (all || changed))
            continue;
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_frame_time (&instance.forge, 0);
        lv2_atom_forge_object (&instance.forge, &frame, 0, instance.patchSet);
        lv2_atom_forge_key (&instance.forge, instance.patchProperty);
        lv2_atom_forge_urid (&instance.forge, instance.parameterUrids[index]);
        lv2_atom_forge_key (&instance.forge, instance.patchValue);
        lv2_atom_forge_float (&instance.forge, instance.values[index]->load (std::memory_order_relaxed));
        lv2_atom_forge_pop (&instance.forge, &frame);
    }
    lv2_atom_forge_pop (&instance.forge, &sequence);
    if (all)
        instance.valuesDue = false;
}

// Most runs have nothing to say: an empty sequence, as the forge would
// write it, without a call.
inline void writeMessagesForHost (Instance& instance, uint32_t capacity)
{
    auto* out = instance.messagesOut;
    if (out == nullptr)
        return;
    auto& anyPending = instance.changesForHost.anyPending;
    if (instance.valuesDue.load (std::memory_order_relaxed)
        || (anyPending.load (std::memory_order_relaxed) && anyPending.exchange (false, std::memory_order_acquire)))
        return writeValuesForHost (instance, out, capacity);
    if (capacity >= sizeof (LV2_Atom_Sequence_Body))
    {
        out->atom.type = instance.forge.Sequence;
        out->atom.size = sizeof (LV2_Atom_Sequence_Body);
        out->body.unit = 0;
        out->body.pad = 0;
    }
}

// The host's inputs into its output buffers, where processBlock works in
// place. When an output is the other channel's input, both inputs are set
// aside first, so neither is overwritten before it is read.
void inputsToOutputs (Instance& instance, int frames)
{
    std::array<const float*, numChannels> sources = instance.audioIn;
    const auto& out = instance.audioOut;
    if (out[0] == sources[1] || out[1] == sources[0])
        for (size_t channel = 0; channel < numChannels; ++channel)
            sources[channel] = std::copy_n (sources[channel], frames,
                                            instance.scratch.data() + channel * (instance.scratch.size() / numChannels))
                - frames;
    for (size_t channel = 0; channel < numChannels; ++channel)
        if (sources[channel] != out[channel])
            std::memmove (out[channel], sources[channel], sizeof (float) * (size_t) frames);
}

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
{
    const auto* map = featureData<LV2_URID_Map> (features, LV2_URID__map);

    auto* juce = juceDescriptor().instantiate (&juceDescriptor(), rate, bundle, features);
    auto* processor = VellProcessor::newestOnThisThread();
    if (juce == nullptr || map == nullptr || processor == nullptr)
    {
        if (juce != nullptr)
            juceDescriptor().cleanup (juce);
        return nullptr;
    }

    auto* instance = new Instance;
    instance->juce = juce;
    instance->processor = processor;
    instance->scratch.resize ((size_t) numChannels * (size_t) juce::jmax (1, processor->getBlockSize()));
    for (auto* parameter : processor->getParameters())
        parameter->addListener (&instance->changesForHost);
    instance->map = *map;
    lv2_atom_forge_init (&instance->forge, &instance->map);
    const auto urid = [map] (const std::string& uri) { return map->map (map->handle, uri.c_str()); };
    instance->atomObject = urid (LV2_ATOM__Object);
    instance->patchGet = urid (LV2_PATCH__Get);
    instance->patchSet = urid (LV2_PATCH__Set);
    instance->patchProperty = urid (LV2_PATCH__property);
    instance->patchValue = urid (LV2_PATCH__value);
    instance->atomFloat = urid (LV2_ATOM__Float);
    instance->atomDouble = urid (LV2_ATOM__Double);
    instance->atomInt = urid (LV2_ATOM__Int);
    instance->atomLong = urid (LV2_ATOM__Long);
    instance->atomBool = urid (LV2_ATOM__Bool);
    instance->atomUrid = urid (LV2_ATOM__URID);
    for (size_t index = 0; index < Params::count; ++index)
    {
        const auto* id = Params::idOf ((Params::Index) index);
        instance->parameterUrids[index] = urid (std::string (JucePlugin_LV2URI) + ":" + id); // JUCE's parameter URIs
        instance->values[index] = processor->apvts.getRawParameterValue (id);
    }
    return instance;
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    auto& instance = instanceOf (handle);
    if (port < numChannels)
        instance.audioIn[port] = static_cast<const float*> (data);
    else if (port < 2 * numChannels)
        instance.audioOut[port - numChannels] = static_cast<float*> (data);
    else if (port == messagesInPort)
        instance.messagesIn = static_cast<const LV2_Atom_Sequence*> (data);
    else if (port == messagesOutPort)
        instance.messagesOut = static_cast<LV2_Atom_Sequence*> (data);
    else if (port == latencyPort)
        instance.latency = static_cast<float*> (data);
    else if (port == freeWheelingPort)
        instance.freeWheeling = static_cast<const float*> (data);
    else if (port == enabledPort)
        instance.enabled = static_cast<const float*> (data);
    juceDescriptor().connect_port (instance.juce, port, data);
}

void activate (LV2_Handle handle)
{
    auto& instance = instanceOf (handle);
    juceDescriptor().activate (instance.juce);
    instance.processor->reset();
    instance.valuesDue = true;
}

void run (LV2_Handle handle, uint32_t frames)
{
    auto& instance = instanceOf (handle);
    auto& processor = *instance.processor;
    // The host sets the size of its output buffer before every run.
    const auto capacity = instance.messagesOut != nullptr ? instance.messagesOut->atom.size : 0u;

    readHostMessages (instance);
    const bool offline = instance.freeWheeling != nullptr && *instance.freeWheeling > 0.5f;
    if (offline != processor.isNonRealtime())
        processor.setNonRealtime (offline);

    // Every audio port must be connected (LV2's rule); a host that breaks it
    // gets no audio rather than a crash.
    for (size_t channel = 0; channel < numChannels; ++channel)
        if (instance.audioIn[channel] == nullptr || instance.audioOut[channel] == nullptr)
            return writeMessagesForHost (instance, capacity);

    const int numFrames = (int) juce::jmin<uint32_t> (frames, (uint32_t) (instance.scratch.size() / numChannels));
    const bool enabled = instance.enabled == nullptr || *instance.enabled > 0.5f;
    // Usually straight from the host's inputs to its outputs, nothing copied.
    if (processor.isSuspended())
    {
        for (auto* channel : instance.audioOut)
            std::fill_n (channel, numFrames, 0.0f);
    }
    else if (! (enabled && processor.processBlockFrom (instance.audioIn.data(), instance.audioOut.data(), numChannels, numFrames)))
    {
        juce::AudioBuffer<float> buffer (instance.audioOut.data(), numChannels, numFrames);
        inputsToOutputs (instance, numFrames);
        if (enabled)
            processor.processBlock (buffer, instance.midi);
        else
            processor.processBlockBypassed (buffer, instance.midi);
    }

    if (instance.latency != nullptr)
        *instance.latency = (float) processor.getLatencySamples();
    writeMessagesForHost (instance, capacity);
}

void deactivate (LV2_Handle handle) { juceDescriptor().deactivate (instanceOf (handle).juce); }

void cleanup (LV2_Handle handle)
{
    auto* instance = &instanceOf (handle);
    for (auto* parameter : instance->processor->getParameters())
        parameter->removeListener (&instance->changesForHost);
    juceDescriptor().cleanup (instance->juce);
    delete instance;
}

const LV2_State_Interface& juceState()
{
    return *static_cast<const LV2_State_Interface*> (juceDescriptor().extension_data (LV2_STATE__interface));
}

LV2_State_Status saveState (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags,
                            const LV2_Feature* const* features)
{
    return juceState().save (instanceOf (handle).juce, store, state, flags, features);
}

LV2_State_Status restoreState (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t flags,
                               const LV2_Feature* const* features)
{
    auto& instance = instanceOf (handle);
    const auto status = juceState().restore (instance.juce, retrieve, state, flags, features);
    instance.valuesDue = true; // a session reopened, or a preset loaded
    return status;
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { saveState, restoreState };
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;
    return juceDescriptor().extension_data (uri);
}

// The editor's window. JUCE's editor finds the plug-in through
// instance-access: it gets JUCE's handle. A host that sends no
// ui:scaleFactor gets the editor at the desktop's scale, and its size
// requests in pixels: JUCE asks in its own units, which its display scale
// (XSETTINGS) turns into pixels.
struct UiWindow
{
    LV2UI_Resize hostResize {};
    LV2UI_Resize resize { this, request };
    double requestScale = 1.0; // JUCE's units to pixels

    static int request (LV2UI_Feature_Handle handle, int width, int height)
    {
        auto& window = *static_cast<UiWindow*> (handle);
        return window.hostResize.ui_resize (window.hostResize.handle, (int) std::lround (width * window.requestScale),
                                            (int) std::lround (height * window.requestScale));
    }
};

std::map<LV2UI_Handle, std::unique_ptr<UiWindow>>& uiWindows() // the host's UI thread only
{
    static std::map<LV2UI_Handle, std::unique_ptr<UiWindow>> windows;
    return windows;
}

const LV2UI_Descriptor& juceUiDescriptor() { return *juceLv2UiDescriptor (0); }

bool hostSendsScale (const LV2_Feature* const* features, const LV2_URID_Map* map)
{
    const auto* options = featureData<LV2_Options_Option> (features, LV2_OPTIONS__options);
    const auto scaleFactor = map->map (map->handle, LV2_UI__scaleFactor);
    for (auto* option = options; option != nullptr && option->key != 0; ++option)
        if (option->key == scaleFactor)
            return true;
    return false;
}

LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char* pluginUri, const char* bundle, LV2UI_Write_Function write,
                            LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    const auto* map = featureData<LV2_URID_Map> (features, LV2_URID__map);
    const auto* hostResize = featureData<LV2UI_Resize> (features, LV2_UI__resize);
    const bool scaleHere = map != nullptr && ! hostSendsScale (features, map);
    auto window = std::make_unique<UiWindow>();

    std::vector<LV2_Feature> copies;
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        copies.push_back (**feature);
    for (auto& feature : copies)
    {
        if (std::strcmp (feature.URI, LV2_INSTANCE_ACCESS_URI) == 0 && feature.data != nullptr)
            feature.data = instanceOf (feature.data).juce;
        else if (std::strcmp (feature.URI, LV2_UI__resize) == 0 && hostResize != nullptr && scaleHere)
        {
            window->hostResize = *hostResize;
            feature.data = &window->resize;
        }
    }
    std::vector<const LV2_Feature*> list;
    for (auto& feature : copies)
        list.push_back (&feature);
    list.push_back (nullptr);

    auto* handle = juceUiDescriptor().instantiate (&juceUiDescriptor(), pluginUri, bundle, write, controller, widget, list.data());
    if (handle == nullptr || ! scaleHere)
        return handle;

    // JUCE's window is now on the desktop, at JUCE's own display scale.
    window->requestScale = juceDisplayScale();
    float scale = (float) desktopScaleBeyondJuce();
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, map->map (map->handle, LV2_UI__scaleFactor), sizeof (float), map->map (map->handle, LV2_ATOM__Float),
          &scale },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    if (const auto* interface = static_cast<const LV2_Options_Interface*> (juceUiDescriptor().extension_data (LV2_OPTIONS__interface)))
        interface->set (handle, options); // scales the editor and asks the host for its size
    uiWindows()[handle] = std::move (window);
    return handle;
}

void cleanupUi (LV2UI_Handle handle)
{
    juceUiDescriptor().cleanup (handle);
    uiWindows().erase (handle);
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;
    static const LV2_Descriptor descriptor { juceDescriptor().URI, instantiate, connectPort,  activate, run,
                                             deactivate,           cleanup,     extensionData };
    return &descriptor;
}

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    if (index != 0 || juceLv2UiDescriptor (0) == nullptr)
        return nullptr;
    static const LV2UI_Descriptor descriptor = []
    {
        auto copy = juceUiDescriptor();
        copy.instantiate = instantiateUi;
        copy.cleanup = cleanupUi;
        return copy;
    }();
    return &descriptor;
}
