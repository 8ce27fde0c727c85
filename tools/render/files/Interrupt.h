#pragma once

#include <csignal>

namespace vell
{
// SIGINT, SIGTERM and SIGHUP raise a flag and remove the temporary files
// registered to go (RemovedOnInterrupt); the tool checks the flag between
// blocks and at every wait, so it can undo the rest and exit 128 + the
// signal's number. Once one arrived the others are ignored, so
// that no number of them can cut the cleanup short. SIGPIPE is ignored while the tool
// runs, so that a closed pipe becomes a write error that unwinds and removes
// the unfinished outputs; the tool then ends by SIGPIPE, quietly, as filters do.
void installInterruptHandlers();

// The signal that arrived, or 0.
int pendingInterrupt();

// Throws Interrupted when a signal arrived.
void throwIfInterrupted();

struct Interrupted
{
    int signal;
};

// Holds the three signals back while the outputs are moved into place, so
// an interrupt cannot leave some of them new and some old.
class InterruptsDeferred
{
public:
    InterruptsDeferred();
    ~InterruptsDeferred();

private:
    sigset_t previous;
};
} // namespace vell
