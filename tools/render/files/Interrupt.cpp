#include "files/Interrupt.h"

#include "files/RemovedOnInterrupt.h"
#include "files/ToolError.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <initializer_list>

namespace vell
{
namespace
{
// Lock-free, so the handler may set it; atomic, so every worker thread sees it.
std::atomic<int> interruptSignal { 0 };

extern "C" void raiseFlag (int signal)
{
    // The first interrupt decides: the tool unwinds, removes its temporary
    // files and exits 128 + that signal. Any further INT, TERM or HUP (GNU
    // parallel sends TERM three times, a scheduler may send several) is
    // ignored from now on, so none can end the process in the middle of
    // that cleanup; a tool stuck for good still ends by SIGKILL.
    struct sigaction ignore
    {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    for (int other : { SIGINT, SIGTERM, SIGHUP })
        sigaction (other, &ignore, nullptr);
    int none = 0;
    interruptSignal.compare_exchange_strong (none, signal);
    // The temporaries go now, not when the tool has unwound: whoever sent
    // the signal may follow it with a KILL before then.
    removeRegisteredOnInterrupt();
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
