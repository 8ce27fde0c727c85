#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace Steinberg
{
class FUnknown;
}

// A program pick as VST3 hosts expect one. JUCE 7's VST3 wrapper hears every
// parameter set through its host-notifying path as a user's edit
// (performEdit) when it is set on the plug-in's message thread, and hands it
// to the host with the next block otherwise; neither is a program change.
// A VST3 program change sets the values, lets the edit controller know them,
// and tells the host they changed (restartComponent with
// kParamValuesChanged), on the thread of the host's call, so the host reads
// them back before its call returns.
namespace Vst3ProgramChange
{
// Runs setValues (which sets parameters through their host-notifying path:
// the editor and the audio thread hear of them as of any change) as the
// pick of `program`. In a VST3, the wrapper's edit controller does not hear
// the changes as edits; it learns the parameters' new values afterwards, and
// the host is told through `componentHandler` (the handler the host gave
// the controller, when it was known before the processor was connected;
// otherwise through JUCE's own notice of a program change). Outside a VST3,
// setValues runs as it is.
void apply (juce::AudioProcessor& processor, Steinberg::FUnknown* componentHandler, int program, const std::function<void()>& setValues);
} // namespace Vst3ProgramChange
