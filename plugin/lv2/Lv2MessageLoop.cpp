#include "plugin/lv2/Lv2MessageLoop.h"

// JUCE's Linux message thread needs JUCE's X11 declarations.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

struct Lv2JuceRuntime::State
{
    juce::ScopedJuceInitialiser_GUI initialiser;
    juce::SharedResourcePointer<juce::MessageThread> messageThread;
};

Lv2JuceRuntime::Lv2JuceRuntime() : state (std::make_unique<State>()) {}
Lv2JuceRuntime::~Lv2JuceRuntime() = default;

struct Lv2HostDrivenLoop::State
{
    juce::ScopedJuceInitialiser_GUI initialiser;
    juce::SharedResourcePointer<juce::HostDrivenEventLoop> loop;
};

Lv2HostDrivenLoop::Lv2HostDrivenLoop() : state (std::make_unique<State>()) {}
Lv2HostDrivenLoop::~Lv2HostDrivenLoop() = default;

void Lv2HostDrivenLoop::dispatchPending() { state->loop->processPendingEvents(); }
