#pragma once

#include <memory>

// JUCE's messages in the LV2 editor's binary, run from the host's idle
// calls on its UI thread, which owns the editor's window: no thread of
// JUCE's. Made before anything of JUCE's in an editor, ended after it.
class Lv2HostDrivenLoop
{
public:
    Lv2HostDrivenLoop();
    ~Lv2HostDrivenLoop();

    // Handles every message waiting; called from the host's idle calls.
    void dispatchPending();

private:
    struct State;
    std::unique_ptr<State> state;
};
