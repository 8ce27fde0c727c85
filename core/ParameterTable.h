#pragma once

#include <array>
#include <cstdint>
#include <cstring>

// The plug-in's seven host parameters, declared once, framework-free: the
// JUCE formats' layout (plugin/Parameters.h), the LV2's ports, the factory
// presets, the editor's knobs, vell-render and the tests all read this
// table, and toEngineSettings() is the one place plain values become the
// engine's units.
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

// A parameter's normalised mapping and step, computed as JUCE's
// NormalisableRange<float> computes them (the same float operations in the
// same order), so a host that owns the values (the LV2's ports) settles
// them to the bits the JUCE formats' parameters hold.
struct Mapping
{
    float start, end, interval, skew;

    float toNormalised (float value) const noexcept;
    float fromNormalised (float proportion) const noexcept;
    float snap (float value) const noexcept;
};

Mapping mappingOf (Index index) noexcept;

// A plain value as a host's setting leaves it where the block reads it:
// onto the step, into the range, through the normalised mapping and back,
// as JUCE's parameter and then its tree's copy take it. Hosts that own the
// values (the LV2's ports) get exactly the sound of the other formats.
float settledValue (const Mapping& mapping, float plain) noexcept;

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

// The defaults, by host index.
std::array<float, count> defaultValues() noexcept;

// Plain values to engine units.
EngineSettings toEngineSettings (const PlainValues& plain) noexcept;
} // namespace Params
