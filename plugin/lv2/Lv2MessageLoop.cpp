#include "plugin/lv2/Lv2MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <poll.h>
#include <vector>

// The descriptors JUCE's Linux event loop watches, as its VST3 wrapper
// hands them to a host's run loop.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace juce
{
// JUCE's Linux message dispatch (juce_linux_Messaging.cpp), as its own
// plug-in wrappers call it from a host's idle calls.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// How long the editor keeps pace with the host after the last change, and
// how often it runs JUCE's messages once still: long enough for a meter to
// fall back and a tooltip to show; often enough for a caret to blink.
constexpr double activeForMs = 2000.0;
constexpr double stillIntervalMs = 200.0;

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// The descriptors of JUCE's message queue, one for every editor of the
// process (they share JUCE), as JUCE registers them when it starts, before
// any window: every other one is a display connection, whose input is the
// user's.
std::vector<int>& messageQueue()
{
    static std::vector<int> descriptors;
    return descriptors;
}
} // namespace

struct Lv2HostDrivenLoop::State
{
    const bool startsJuce = juce::MessageManager::getInstanceWithoutCreating() == nullptr;
    juce::ScopedJuceInitialiser_GUI initialiser;
    std::vector<pollfd> displays;
    double lastChange = nowMs();
    double lastDispatch = 0.0;

    // Whether a display connection has input waiting.
    bool userInputWaiting()
    {
        const auto& queue = messageQueue();
        displays.clear();
        for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            if (std::find (queue.begin(), queue.end(), fd) == queue.end())
                displays.push_back ({ fd, POLLIN, 0 });
        return ! displays.empty() && ::poll (displays.data(), (nfds_t) displays.size(), 0) > 0;
    }
};

Lv2HostDrivenLoop::Lv2HostDrivenLoop() : state (std::make_unique<State>())
{
    if (state->startsJuce)
        messageQueue() = juce::LinuxEventLoopInternal::getRegisteredFds();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

Lv2HostDrivenLoop::~Lv2HostDrivenLoop() = default;

void Lv2HostDrivenLoop::keepPace() { state->lastChange = nowMs(); }

void Lv2HostDrivenLoop::dispatchPending()
{
    const auto now = nowMs();
    if (state->userInputWaiting())
        state->lastChange = now;
    if (now - state->lastChange > activeForMs && now - state->lastDispatch < stillIntervalMs)
        return;
    state->lastDispatch = now;

    // Hosts may call from another thread than the one that made the UI.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {}
}
