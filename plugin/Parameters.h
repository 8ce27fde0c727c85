#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

// The plug-in's seven host parameters, declared once: the layout, the
// factory presets, the editor's knobs, vell-render and the tests all read
// this table, and toEngineSettings() is the one place plain values become
// the engine's units.
namespace Params
{
// Host order: the index is the host's parameter index.
enum Index { size, decay, damp, predelay, width, mix, bypass, count };

struct Definition
{
    const char* id;
    const char* name;
    const char* caption; // the editor's knob caption; empty for none
    float minimum, maximum, step, skew, defaultValue;
    bool isSwitch; // a bool parameter (bypass); the range is off..on
};

const std::array<Definition, count>& definitions();

inline const Definition& definition (Index index) { return definitions()[(size_t) index]; }
inline const char* idOf (Index index) { return definition (index).id; }

juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// A parameter's range: the normalised mapping hosts see, with its step.
juce::NormalisableRange<float> rangeOf (Index index);

// A plain value as a host's setting leaves it where processBlock reads it:
// onto the step, into the range, through the normalised mapping and back,
// as JUCE's parameter and then its tree's copy take it. Hosts that own the
// values (the LV2's ports) get exactly the sound of the other formats.
float settledValue (const juce::NormalisableRange<float>& range, float plain) noexcept;

// What people type into a value box or a host's field, in the parameter's
// own units: a number with or without its unit ("72.5", "72.5 %", "2.5 s",
// "1500 ms" for decay, "40ms" for pre-delay), a comma for the decimal
// point, spaces around. Anything else is no value: the parameter then stays
// as it was.
std::optional<float> parseTypedValue (Index index, const juce::String& text);

// What the engine and the output stage run on for one block.
struct EngineSettings
{
    float size, decay, damp, preDelayMs; // for qor::Reverb::setParameters: fractions, seconds, ms
    float width, mix;                    // for the output stage: fractions (width up to 2)
    bool bypass;
};

// The seven parameters in their own units, as hosts and users set them.
struct PlainValues
{
    float sizePercent = 0, decaySeconds = 0, dampPercent = 0, predelayMs = 0;
    float widthPercent = 0, mixPercent = 0, bypass = 0; // bypass: 0 or 1
};

// Whether a and b hold the same bits, value by value. The values are
// often stored just before, one by one or in overlapping copies, and a
// load wider than those stores would wait for them to reach the cache: so
// each value is read on its own (the empty asm keeps the compiler from
// merging the reads into vectors).
inline bool sameBits (const PlainValues& a, const PlainValues& b) noexcept
{
    static_assert (sizeof (PlainValues) == count * sizeof (uint32_t));
    uint32_t differ = 0;
    for (size_t index = 0; index < count; ++index)
    {
        uint32_t x, y;
        std::memcpy (&x, reinterpret_cast<const char*> (&a) + index * sizeof x, sizeof x);
        std::memcpy (&y, reinterpret_cast<const char*> (&b) + index * sizeof y, sizeof y);
        asm("" : "+r"(x), "+r"(y));
        differ |= x ^ y;
    }
    return differ == 0;
}

// The values by host index (size .. bypass).
PlainValues plainValuesFrom (const std::array<float, count>& values) noexcept;

// Plain values to engine units.
EngineSettings toEngineSettings (const PlainValues& plain) noexcept;

// The parameters' current values, looked up by ID (for tools; the audio
// thread reads its own cached parameter pointers).
PlainValues currentPlainValues (juce::AudioProcessorValueTreeState& state);
} // namespace Params
