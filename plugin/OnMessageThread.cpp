/*
 * A shared Handoff lets the queued message-thread callback and the waiting caller race for the
 * function. Whichever first flips taken runs it. The callback signals done whether or not it won,
 * so a caller that lost can wait for that run to finish.
 */
#include "plugin/OnMessageThread.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace
{
struct Handoff
{
    std::function<void()> function;
    std::atomic<bool> taken { false };
    juce::WaitableEvent done;

    // This is true only for the first caller, so the function runs at most once.
    bool take() { return ! taken.exchange (true); }
};
} // namespace

void runOnMessageThreadAndWait (std::function<void()> function, int patienceMs)
{
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
    {
        function();
        return;
    }

    // It is shared because the queued callback can outlive this call when the wait times out.
    auto handoff = std::make_shared<Handoff>();
    handoff->function = std::move (function);
    const bool posted = juce::MessageManager::callAsync (
        [handoff]
        {
        if (handoff->take())
            handoff->function();
        handoff->done.signal();
    });
    if (posted && handoff->done.wait (patienceMs))
        return;
    if (handoff->take())
    {
        handoff->function();
        return;
    }
    handoff->done.wait (-1); // the message thread took it meanwhile: it is running now
}
