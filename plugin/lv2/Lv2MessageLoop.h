#pragma once

#include <memory>

// JUCE's message loop inside an LV2 host, as JUCE's own plug-in wrappers
// run it on Linux. While no editor is open, a thread of JUCE's runs it (the
// parameters' timers and async updates need one); while one is, the host's
// UI thread runs it from the editor's idle calls, so the editor is drawn
// and handled on the thread that owns its window.
class Lv2JuceRuntime
{
public:
    Lv2JuceRuntime();
    ~Lv2JuceRuntime();

private:
    struct State;
    std::unique_ptr<State> state;
};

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
