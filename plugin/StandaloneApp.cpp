// The standalone app: JUCE's own standalone window and plug-in holder, with
// two choices of ours. It joins a running JACK server (or PipeWire's JACK)
// on its first start, and its window tells the window manager it has one
// size, the one the editor is drawn for.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "plugin/WindowSizeHints.h"

#include <memory>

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
// are set again after each of JUCE's writes.
class VellStandaloneWindow : public juce::StandaloneFilterWindow
{
public:
    using juce::StandaloneFilterWindow::StandaloneFilterWindow;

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
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<VellStandaloneWindow> (this)]
        {
            if (safe != nullptr)
                if (auto* peer = safe->getPeer())
                    holdNativeWindowSize (peer->getNativeHandle());
        });
    }

private:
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
        mainWindow = std::make_unique<VellStandaloneWindow> (
            getApplicationName(), juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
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
            juce::Timer::callAfterDelay (100, [] { if (auto* app = JUCEApplicationBase::getInstance()) app->systemRequestedQuit(); });
        else
            quit();
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<VellStandaloneWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new VellStandaloneApp(); }
