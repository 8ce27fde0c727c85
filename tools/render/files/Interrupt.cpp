#include "files/Interrupt.h"

#include "files/ToolError.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>

namespace vell
{
namespace
{
volatile std::sig_atomic_t interruptSignal = 0;

extern "C" void raiseFlag (int signal)
{
    // A second interrupt while the first has not been acted on (the tool is
    // stuck somewhere it cannot check) ends the program at once.
    if (interruptSignal != 0)
    {
        std::signal (signal, SIG_DFL);
        std::raise (signal);
        return;
    }
    interruptSignal = signal;
}

sigset_t interruptSignals()
{
    sigset_t set;
    sigemptyset (&set);
    for (int signal : { SIGINT, SIGTERM, SIGHUP })
        sigaddset (&set, signal);
    return set;
}
} // namespace

void installInterruptHandlers()
{
    struct sigaction action
    {};
    action.sa_handler = raiseFlag;
    sigemptyset (&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked open, read or write returns EINTR and the flag is seen

    for (int signal : { SIGINT, SIGTERM, SIGHUP })
    {
        // A signal ignored by whoever started us (nohup, a background job)
        // stays ignored.
        struct sigaction previous
        {};
        if (sigaction (signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction (signal, &action, nullptr);
    }

    // And none of them may stay blocked from our parent.
    const auto set = interruptSignals();
    sigprocmask (SIG_UNBLOCK, &set, nullptr);

    std::signal (SIGPIPE, SIG_IGN);
}

int pendingInterrupt() { return interruptSignal; }

void throwIfInterrupted()
{
    if (const int signal = interruptSignal; signal != 0)
        throw Interrupted { signal };
}

void endQuietlyOnClosedPipe()
{
    std::signal (SIGPIPE, SIG_DFL);
    const auto set = []
    {
        sigset_t s;
        sigemptyset (&s);
        sigaddset (&s, SIGPIPE);
        return s;
    }();
    sigprocmask (SIG_UNBLOCK, &set, nullptr);
    std::raise (SIGPIPE);
    std::_Exit (128 + SIGPIPE);
}

InterruptsDeferred::InterruptsDeferred()
{
    const auto set = interruptSignals();
    sigprocmask (SIG_BLOCK, &set, &previous);
}

InterruptsDeferred::~InterruptsDeferred() { sigprocmask (SIG_SETMASK, &previous, nullptr); }
} // namespace vell
