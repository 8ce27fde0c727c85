#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "core/ParameterTable.h"

#include <optional>

// The parameters as the JUCE formats hold them: the table
// (core/ParameterTable.h) as JUCE's parameter layout.
namespace Params
{
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// A parameter's range: the normalised mapping hosts see, with its step.
juce::NormalisableRange<float> rangeOf (Index index);

// What people type into a value box or a host's field, in the parameter's
// own units: a number with or without its unit ("72.5", "72.5 %", "2.5 s",
// "1500 ms" for decay, "40ms" for pre-delay), a comma for the decimal
// point, spaces around. Anything else is no value: the parameter then stays
// as it was.
std::optional<float> parseTypedValue (Index index, const juce::String& text);

// The parameters' current values, looked up by ID (for tools; the audio
// thread reads its own cached parameter pointers).
PlainValues currentPlainValues (juce::AudioProcessorValueTreeState& state);
} // namespace Params
