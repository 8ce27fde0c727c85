// The LV2 plug-ins' editor, in a binary of its own: the plug-in's window,
// embedded in the host's, on a processor of its own that holds the values
// (it processes no audio). It speaks to the plug-in through ports only, as
// any host UI does, so it works wherever the host runs it (another process
// too). What the user turns goes to the host as port values (with touch
// gestures where the host offers them), so the host's controls, automation
// and saved session follow; what the host sets (automation, its own
// controls, a preset) arrives as port events and moves the knobs; the
// meters show the peaks the plug-in sends on its two output ports. When the
// host's values match a factory preset, the preset box names it.

#include "plugin/DesktopScale.h"
#include "plugin/PluginProcessor.h"
#include "plugin/Presets.h"
#include "plugin/lv2/Lv2MessageLoop.h"
#include "plugin/lv2/Lv2Ports.h"

#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>

#include <cmath>
#include <cstring>
#include <optional>

namespace
{
template <typename Data>
Data* featureData (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, uri) == 0)
            return static_cast<Data*> ((*feature)->data);
    return nullptr;
}

struct HostFeatures
{
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    void* parent = nullptr;
    const LV2UI_Resize* resize = nullptr;
    const LV2UI_Touch* touch = nullptr;
    const LV2_URID_Map* map = nullptr;
    std::optional<float> scale; // the host's ui:scaleFactor, when it sends one
};

std::optional<float> scaleOption (const LV2_Options_Option* options, const LV2_URID_Map* map)
{
    if (options == nullptr || map == nullptr)
        return std::nullopt;
    const auto scaleFactor = map->map (map->handle, LV2_UI__scaleFactor);
    const auto floatType = map->map (map->handle, LV2_ATOM__Float);
    for (auto* option = options; option->key != 0; ++option)
        if (option->key == scaleFactor && option->type == floatType && option->size == sizeof (float) && option->value != nullptr)
            return *static_cast<const float*> (option->value);
    return std::nullopt;
}

class Lv2Editor : private juce::Component, private juce::ComponentListener, private juce::AudioProcessorParameter::Listener
{
public:
    Lv2Editor (VellProcessor& processorToEdit, const HostFeatures& hostFeatures, uint32_t channels)
        : processor (processorToEdit), host (hostFeatures), numChannels (channels), editor (processor.createEditorIfNeeded())
    {
        addAndMakeVisible (*editor);
        setOpaque (true);
        addToDesktop (0, host.parent);
        editor->addComponentListener (this);
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
        applyScale (host.scale);
        setVisible (true);
    }

    ~Lv2Editor() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
        editor->removeComponentListener (this);
        processor.editorBeingDeleted (editor.get()); // as JUCE's own wrappers take an editor down
    }

    LV2UI_Widget widget() { return getWindowHandle(); }

    // A port's value from the host: the parameter follows, unheard by the
    // host; a meter port's value goes to the meters. Says whether anything
    // shown changed.
    bool portEvent (uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        if (format != 0 || size != sizeof (float) || buffer == nullptr)
            return false;
        const float value = *static_cast<const float*> (buffer);
        if (! std::isfinite (value))
            return false;
        if (port == Lv2Ports::inputPeak (numChannels) || port == Lv2Ports::outputPeak (numChannels))
        {
            auto& meters = processor.meterLevelsToShow();
            auto& level = port == Lv2Ports::inputPeak (numChannels) ? meters.inputPeak : meters.outputPeak;
            return level.exchange (value, std::memory_order_relaxed) != value;
        }
        if (port >= Params::count)
            return false;
        auto* parameter = parameterAt ((int) port);
        const auto normalised = parameter->convertTo0to1 (value);
        const bool changed = normalised != parameter->getValue();
        if (changed)
        {
            const juce::ScopedValueSetter<bool> fromHost (settingFromHost, true);
            parameter->setValueNotifyingHost (normalised);
        }
        namePresetInUse();
        return changed;
    }

    // A host may send its scale after the window is open.
    void setOptions (const LV2_Options_Option* options)
    {
        if (const auto scale = scaleOption (options, host.map))
            applyScale (scale);
    }

private:
    // Everything the user (or the preset box) changes goes to the host.
    void parameterValueChanged (int index, float normalised) override
    {
        if (settingFromHost || ! juce::isPositiveAndBelow (index, (int) Params::count) || host.write == nullptr)
            return;
        const float plain = parameterAt (index)->convertFrom0to1 (normalised);
        host.write (host.controller, (uint32_t) index, sizeof plain, 0, &plain);
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        if (host.touch != nullptr && juce::isPositiveAndBelow (index, (int) Params::count))
            host.touch->touch (host.touch->handle, (uint32_t) index, starting);
    }

    juce::RangedAudioParameter* parameterAt (int index) const
    {
        return static_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
    }

    void namePresetInUse()
    {
        const auto& presets = Presets::getFactoryPresets();
        for (size_t program = 0; program < presets.size(); ++program)
        {
            bool matches = true;
            for (const auto& [id, value] : presets[program].values)
            {
                const auto* parameter = processor.apvts.getParameter (id);
                matches = matches && parameter != nullptr && parameter->getValue() == parameter->convertTo0to1 (value);
            }
            if (matches)
                return processor.adoptProgram ((int) program);
        }
    }

    // A host that sends no scale gets the editor at the desktop's scale, and
    // its size requests in pixels: JUCE counts in its own units, which its
    // display scale (from XSETTINGS) turns into pixels.
    void applyScale (std::optional<float> hostScale)
    {
        pixelsPerUnit = hostScale ? 1.0 : juceDisplayScale();
        editor->setScaleFactor (hostScale ? *hostScale : (float) desktopScaleBeyondJuce());
        fitEditor();
    }

    void fitEditor()
    {
        const auto area = getLocalArea (editor.get(), editor->getLocalBounds());
        if (host.resize != nullptr)
            host.resize->ui_resize (host.resize->handle, (int) std::lround (area.getWidth() * pixelsPerUnit),
                                    (int) std::lround (area.getHeight() * pixelsPerUnit));
        setSize (area.getWidth(), area.getHeight());
    }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
            fitEditor();
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    VellProcessor& processor;
    HostFeatures host;
    uint32_t numChannels;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    double pixelsPerUnit = 1.0;
    bool settingFromHost = false;
};

// One UI: JUCE's messages run from the host's idle calls on its UI thread
// (no thread of our own), then the processor that holds the values, then
// the window; taken down the other way round.
struct Lv2UiInstance
{
    Lv2UiInstance (const HostFeatures& host, const Lv2Ports::Variant& variant)
    {
        model.reset (static_cast<VellProcessor*> (createPluginFilter()));
        if (variant.numChannels == 1)
        {
            juce::AudioProcessor::BusesLayout mono;
            mono.inputBuses.add (juce::AudioChannelSet::mono());
            mono.outputBuses.add (juce::AudioChannelSet::mono());
            model->setBusesLayout (mono);
        }
        editor = std::make_unique<Lv2Editor> (*model, host, variant.numChannels);
    }

    ~Lv2UiInstance()
    {
        editor.reset();
        model.reset();
    }

    Lv2HostDrivenLoop loop;
    std::unique_ptr<VellProcessor> model;
    std::unique_ptr<Lv2Editor> editor;
};

Lv2UiInstance& uiOf (LV2UI_Handle handle) { return *static_cast<Lv2UiInstance*> (handle); }
Lv2Editor& editorOf (LV2UI_Handle handle) { return *uiOf (handle).editor; }

// JUCE 7 looks the window manager's atoms up only if they exist, then sets
// its window's WM_PROTOCOLS and reads its WM_STATE all the same: on a
// display where no toolkit or window manager has made them, those are X
// errors, and a host without an error handler of its own exits on them.
// Making them first (atoms live as long as the display) gives JUCE real ones.
void makeWindowManagerAtoms()
{
    // Every time: a display that lost its last client has lost its atoms.
    if (Display* display = XOpenDisplay (nullptr))
    {
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE" })
            XInternAtom (display, name, False);
        XCloseDisplay (display);
    }
}

LV2UI_Handle instantiate (const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                          LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    HostFeatures host;
    host.write = write;
    host.controller = controller;
    host.parent = featureData<void> (features, LV2_UI__parent);
    host.resize = featureData<const LV2UI_Resize> (features, LV2_UI__resize);
    host.touch = featureData<const LV2UI_Touch> (features, LV2_UI__touch);
    host.map = featureData<const LV2_URID_Map> (features, LV2_URID__map);
    host.scale = scaleOption (featureData<const LV2_Options_Option> (features, LV2_OPTIONS__options), host.map);
    const auto* variant = Lv2Ports::variantOf (pluginUri);
    if (host.parent == nullptr || variant == nullptr)
        return nullptr;

    makeWindowManagerAtoms();
    auto* ui = new Lv2UiInstance (host, *variant);
    *widget = ui->editor->widget();
    return ui;
}

void cleanup (LV2UI_Handle handle) { delete &uiOf (handle); }

void portEvent (LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    auto& ui = uiOf (handle);
    if (ui.editor->portEvent (port, size, format, buffer))
        ui.loop.keepPace();
}

int idle (LV2UI_Handle handle)
{
    uiOf (handle).loop.dispatchPending();
    return 0;
}

uint32_t getOptions (LV2_Handle, LV2_Options_Option*) { return LV2_OPTIONS_SUCCESS; }

uint32_t setOptions (LV2_Handle handle, const LV2_Options_Option* options)
{
    editorOf (handle).setOptions (options);
    return LV2_OPTIONS_SUCCESS;
}

const void* extensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idleInterface { idle };
    static const LV2_Options_Interface optionsInterface { getOptions, setOptions };
    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idleInterface;
    if (std::strcmp (uri, LV2_OPTIONS__interface) == 0)
        return &optionsInterface;
    return nullptr;
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    static const LV2UI_Descriptor descriptor { Lv2Ports::uiUri, instantiate, cleanup, portEvent, extensionData };
    return index == 0 ? &descriptor : nullptr;
}
