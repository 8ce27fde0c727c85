#pragma once

#include <functional>

// Runs a function on JUCE's message thread and waits until it has run. On
// the message thread itself, or where there is none, it runs at once. A
// message thread that has not taken it after patienceMs (stuck, or not
// dispatching yet) is not waited for any longer: the function then runs on
// the caller's thread. Either way it runs exactly once before this returns.
void runOnMessageThreadAndWait (std::function<void()> function, int patienceMs = 2000);
