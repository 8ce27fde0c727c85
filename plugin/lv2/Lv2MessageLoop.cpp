#include "plugin/lv2/Lv2MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
// JUCE's Linux message dispatch (juce_linux_Messaging.cpp), as its own
// plug-in wrappers call it from a host's idle calls.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

struct Lv2HostDrivenLoop::State
{
    juce::ScopedJuceInitialiser_GUI initialiser;
};

Lv2HostDrivenLoop::Lv2HostDrivenLoop() : state (std::make_unique<State>())
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

Lv2HostDrivenLoop::~Lv2HostDrivenLoop() = default;

void Lv2HostDrivenLoop::dispatchPending()
{
    // Hosts may call from another thread than the one that made the UI.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {}
}
