#pragma once

#include <memory>

// JUCE's messages in the LV2 editor's binary, run from the host's idle
// calls on its UI thread, which owns the editor's window: no thread of
// JUCE's but its timer thread. Made before anything of JUCE's in an
// editor, ended after it.
//
// While something moves (the user's input, values or levels from the
// host, and a while after), every idle call runs what waits; once all is
// still, a few times a second. JUCE's window keeps a repaint timer at the
// screen's rate, so running its messages on every idle call would keep
// its timer thread and the host's UI thread busy in an editor where
// nothing changes.
class Lv2HostDrivenLoop
{
public:
    Lv2HostDrivenLoop();
    ~Lv2HostDrivenLoop();

    // Something the editor shows changed: keep pace with the host's idle
    // calls for a while.
    void keepPace();

    // Called from the host's idle calls.
    void dispatchPending();

private:
    struct State;
    std::unique_ptr<State> state;
};
