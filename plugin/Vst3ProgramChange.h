#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

namespace Steinberg
{
class FUnknown;
}

// A program pick as VST3 hosts expect one. JUCE 7's VST3 wrapper hears every
// parameter set through its host-notifying path as a user's edit
// (performEdit) when it is set on the plug-in's message thread, and hands it
// to the host with the next block otherwise, with the value it had then, so
// a change the host makes in between is undone. A program change instead
// sets the values while the host's call runs, on its thread; the edit
// controller knows them at once, the host is told they changed
// (restartComponent with kParamValuesChanged) and reads them back, and the
// processor reports the values that stand at its next block as its own
// changes (output parameter changes), which every host takes without
// calling them edits.
namespace Vst3ProgramChange
{
// What the wrapper tells the processor about the host (VST3ClientExtensions).
struct Host
{
    std::atomic<Steinberg::FUnknown*> componentHandler { nullptr };
    // Ardour 7 holds the plug-in's process lock while it sets a program and
    // takes it again in restartComponent: a restart inside its call would
    // never return (later, from any other thread, it crashes with an
    // automation lane in Write). Its controls follow the processor's
    // reports.
    std::atomic<bool> takesARestartInsideItsCall { true };

    void setHostApplication (Steinberg::FUnknown* hostApplication);
};

// Runs setValues (which sets parameters through their host-notifying path:
// the editor and the audio thread hear of them as of any change) as the pick
// of `program`. In a VST3, the wrapper's edit controller does not hear the
// changes as edits; it learns the new values afterwards, and the host is told
// as above. Returns true when the processor must report `parameters` with
// its next block (announce). Outside a VST3 setValues runs as it is.
bool apply (juce::AudioProcessor& processor, Host& host, int program, const std::function<void()>& setValues);

// On the audio thread, before a block's end: the wrapper hands the values to
// the host with this block. Locks the parameters' listener lists briefly,
// as any automated change does.
void announce (const juce::Array<juce::AudioProcessorParameter*>& parameters);
} // namespace Vst3ProgramChange
