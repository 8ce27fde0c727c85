// The standalone app: JUCE's own standalone window and plug-in holder, with
// three choices of ours. It joins a running JACK server (or PipeWire's JACK)
// on its first start, its window tells the window manager it has one size,
// the one its content needs, and it draws at the desktop's scale.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "plugin/DesktopScale.h"
#include "plugin/WindowSizeHints.h"

#include <memory>
#include <utility>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
// The first JACK client with ports (usually "system") when a JACK server
// runs, so the device manager opens JACK rather than ALSA; otherwise none.
juce::String runningJackDevice()
{
    std::unique_ptr<juce::AudioIODeviceType> jack (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    if (jack == nullptr)
        return {};
    jack->scanForDevices();
    const auto outputs = jack->getDeviceNames (false);
    return outputs.isEmpty() ? juce::String() : outputs[0];
}

// JUCE's window, holding its size. JUCE 7 writes the window's size hints
// anew on each of its own moves and resizes (and once more at the first
// paint), without min and max, so a window manager lets users stretch a
// window that is not resizable; the editor is drawn for one size. The hints
// are set again after each of JUCE's writes, for the size the window's
// content needs: the editor and, while the input is muted, JUCE's banner
// above it. Not the size the window has: when the banner comes or goes,
// the window manager first refuses JUCE's new size (the old hints forbid
// it) and JUCE takes the old size back.
//
// With no audio device open (no JACK server, no usable ALSA device) the
// title says so, and where to choose one; JUCE alone shows nothing.
class VellStandaloneWindow : public juce::StandaloneFilterWindow, private juce::ChangeListener
{
public:
    template <typename... Args>
    explicit VellStandaloneWindow (Args&&... args) : juce::StandaloneFilterWindow (std::forward<Args> (args)...)
    {
        pluginHolder->deviceManager.addChangeListener (this);
        showAudioDeviceState();
    }

    ~VellStandaloneWindow() override { pluginHolder->deviceManager.removeChangeListener (this); }

    void resized() override
    {
        juce::StandaloneFilterWindow::resized();
        holdSizeSoon();
    }

    void moved() override
    {
        juce::StandaloneFilterWindow::moved();
        holdSizeSoon();
    }

    void paint (juce::Graphics& g) override
    {
        juce::StandaloneFilterWindow::paint (g);
        if (! paintedOnce)
        {
            paintedOnce = true;
            holdSizeSoon();
        }
    }

    void holdSizeSoon()
    {
        juce::MessageManager::callAsync (
            [safe = juce::Component::SafePointer<VellStandaloneWindow> (this)]
            {
            if (safe != nullptr)
                safe->holdSize();
        });
    }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { showAudioDeviceState(); }

    void showAudioDeviceState()
    {
        const bool hasDevice = pluginHolder->deviceManager.getCurrentAudioDevice() != nullptr;
        setName (hasDevice ? juce::String (JucePlugin_Name)
                           : juce::String (JucePlugin_Name)
                         + juce::String::fromUTF8 (" \u2014 no audio device: choose one in Options \u203a Audio/MIDI Settings"));
    }

    // The content's children stacked: the banner when shown, and the editor
    // (which keeps its one size, see VellEditor).
    juce::Rectangle<int> neededBounds()
    {
        int width = 0, height = 0;
        if (auto* content = getContentComponent())
            for (auto* part : content->getChildren())
                if (part->isVisible())
                {
                    width = juce::jmax (width, part->getWidth());
                    height += part->getHeight();
                }
        const auto border = getContentComponentBorder();
        return getBounds().withSize (width + border.getLeftAndRight(), height + border.getTopAndBottom());
    }

    void holdSize()
    {
        auto* peer = getPeer();
        const auto needed = neededBounds();
        if (peer == nullptr || needed.getWidth() <= 0)
            return;

        const auto scale = peer->getPlatformScaleFactor() * juce::Desktop::getInstance().getGlobalScaleFactor();
        holdNativeWindowSize (peer->getNativeHandle(), juce::roundToInt (needed.getWidth() * scale),
                              juce::roundToInt (needed.getHeight() * scale));
        if (getBounds() != needed)
            setBounds (needed);
    }

    bool paintedOnce = false;
};

class VellStandaloneApp : public juce::JUCEApplication
{
public:
    VellStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        applyDesktopScale();
        mainWindow = std::make_unique<VellStandaloneWindow> (getApplicationName(),
                                                             juce::LookAndFeel::getDefaultLookAndFeel().findColour (
                                                                 juce::ResizableWindow::backgroundColourId),
                                                             appProperties.getUserSettings(), false, runningJackDevice());
        mainWindow->setVisible (true);
        mainWindow->holdSizeSoon();
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                if (auto* app = JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        else
            quit();
    }

private:
    // The desktop's scale where JUCE does not find it itself (GDK_SCALE,
    // Xft.dpi): JUCE draws everything at its display scale times this.
    static void applyDesktopScale() { juce::Desktop::getInstance().setGlobalScaleFactor ((float) desktopScaleBeyondJuce()); }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<VellStandaloneWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new VellStandaloneApp(); }
