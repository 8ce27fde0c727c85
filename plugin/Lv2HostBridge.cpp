// The LV2 entry points hosts call, in front of JUCE's own. JUCE's wrapper is
// compiled with its entry points renamed (see CMakeLists.txt); every call
// passes through here first and then goes on to JUCE. Two things JUCE
// 7.0.5's wrapper leaves out are added here:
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

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses" // the LV2 headers' own style
#include <lv2/atom/forge.h>
#pragma GCC diagnostic pop
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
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
// (the host's messages) and the atom output (the plug-in's).
constexpr uint32_t messagesInPort = 4, messagesOutPort = 5;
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
};

Instance& instanceOf (LV2_Handle handle) { return *static_cast<Instance*> (handle); }

bool hostAskedForValues (const Instance& instance)
{
    if (instance.messagesIn == nullptr)
        return false;

    const auto* body = reinterpret_cast<const uint8_t*> (&instance.messagesIn->body);
    const auto* end = body + instance.messagesIn->atom.size;
    for (const auto* at = body + sizeof (LV2_Atom_Sequence_Body); at + sizeof (LV2_Atom_Event) <= end;)
    {
        const auto* event = reinterpret_cast<const LV2_Atom_Event*> (at);
        if (event->body.type == instance.atomObject
            && reinterpret_cast<const LV2_Atom_Object*> (&event->body)->body.otype == instance.patchGet)
            return true;
        at += sizeof (LV2_Atom_Event) + ((event->body.size + 7u) & ~7u);
    }
    return false;
}

// Adds a patch:Set for every parameter after what JUCE's run() wrote.
// Returns false when the host's buffer has no room for them.
bool appendAllValues (Instance& instance, uint32_t capacity)
{
    auto* out = instance.messagesOut;
    if (out == nullptr || out->atom.size > capacity || capacity - out->atom.size < bytesPerValue * Params::count)
        return false;

    lv2_atom_forge_set_buffer (&instance.forge, reinterpret_cast<uint8_t*> (&out->body) + out->atom.size, capacity - out->atom.size);
    for (size_t index = 0; index < Params::count; ++index)
    {
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_frame_time (&instance.forge, 0);
        lv2_atom_forge_object (&instance.forge, &frame, 0, instance.patchSet);
        lv2_atom_forge_key (&instance.forge, instance.patchProperty);
        lv2_atom_forge_urid (&instance.forge, instance.parameterUrids[index]);
        lv2_atom_forge_key (&instance.forge, instance.patchValue);
        lv2_atom_forge_float (&instance.forge, instance.values[index]->load (std::memory_order_relaxed));
        lv2_atom_forge_pop (&instance.forge, &frame);
    }
    out->atom.size += instance.forge.offset;
    return true;
}

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
{
    const LV2_URID_Map* map = nullptr;
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*> ((*feature)->data);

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
    instance->map = *map;
    lv2_atom_forge_init (&instance->forge, &instance->map);
    const auto urid = [map] (const std::string& uri) { return map->map (map->handle, uri.c_str()); };
    instance->atomObject = urid (LV2_ATOM__Object);
    instance->patchGet = urid (LV2_PATCH__Get);
    instance->patchSet = urid (LV2_PATCH__Set);
    instance->patchProperty = urid (LV2_PATCH__property);
    instance->patchValue = urid (LV2_PATCH__value);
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
    if (port == messagesInPort)
        instance.messagesIn = static_cast<const LV2_Atom_Sequence*> (data);
    else if (port == messagesOutPort)
        instance.messagesOut = static_cast<LV2_Atom_Sequence*> (data);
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
    // The host sets the size of its output buffer before every run; JUCE's
    // run() replaces it with what it wrote.
    const auto capacity = instance.messagesOut != nullptr ? instance.messagesOut->atom.size : 0u;
    if (hostAskedForValues (instance))
        instance.valuesDue = true;

    juceDescriptor().run (instance.juce, frames);

    if (instance.valuesDue.load (std::memory_order_relaxed) && appendAllValues (instance, capacity))
        instance.valuesDue = false;
}

void deactivate (LV2_Handle handle) { juceDescriptor().deactivate (instanceOf (handle).juce); }

void cleanup (LV2_Handle handle)
{
    auto* instance = &instanceOf (handle);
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

template <typename Data>
const Data* featureData (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, uri) == 0)
            return static_cast<const Data*> ((*feature)->data);
    return nullptr;
}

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
    float scale = (float) desktopScaleBeyondJuce();
    window->requestScale = desktopScale() / scale;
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
