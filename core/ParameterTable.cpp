/*
 * Defines the seven parameters' ranges, steps, skews and defaults, and the float math between
 * plain and normalised values. toNormalised clamps a value to its range and raises it to the skew.
 * fromNormalised inverts that with exp(log / skew), and snap rounds to the step. settledValue
 * chains these twice. plainValuesFrom and toEngineSettings carry host-indexed values into the
 * engine's units.
 */
#include "core/ParameterTable.h"

#include <cmath>

namespace Params
{
const std::array<Definition, count>& definitions()
{
    // id, name, caption, minimum, maximum, step, skew, default. Decay's skew
    // of 0.4 gives the short times, where the ear is most sensitive, more of
    // the knob's travel.
    static const std::array<Definition, count> all { {
        { "size", "Size", "SIZE", 0.0f, 100.0f, 0.1f, 1.0f, 55.0f, false },
        { "decay", "Decay", "DECAY", 0.2f, 10.0f, 0.01f, 0.4f, 2.5f, false },
        { "damp", "Damp", "DAMP", 0.0f, 100.0f, 0.1f, 1.0f, 40.0f, false },
        { "predelay", "Pre-Delay", "PRE", 0.0f, 150.0f, 1.0f, 1.0f, 20.0f, false },
        { "width", "Width", "WIDTH", 0.0f, 200.0f, 1.0f, 1.0f, 100.0f, false },
        { "mix", "Mix", "MIX", 0.0f, 100.0f, 0.1f, 1.0f, 30.0f, false },
        { "bypass", "Bypass", "", 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, true },
    } };
    return all;
}

namespace
{
float clampTo0To1 (float value) noexcept { return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value); }
} // namespace

float Mapping::toNormalised (float value) const noexcept
{
    const float proportion = clampTo0To1 ((value - start) / (end - start));
    if (skew == 1.0f)
        return proportion;
    // A skew below 1 stretches low values: decay 2.5 s in 0.2..10 gives a proportion of 2.3 / 9.8
    // ≈ 0.235, and 0.235^0.4 ≈ 0.56 of the travel.
    return std::pow (proportion, skew);
}

float Mapping::fromNormalised (float proportion) const noexcept
{
    proportion = clampTo0To1 (proportion);
    // Zero is left as it is, since log(0) is minus infinity. exp(log p / skew) is p^(1/skew),
    // which inverts toNormalised's pow.
    if (skew != 1.0f && proportion > 0.0f)
        proportion = std::exp (std::log (proportion) / skew);
    return start + (end - start) * proportion;
}

float Mapping::snap (float value) const noexcept
{
    // Rounds to the nearest step counted from start: decay 2.504 with step 0.01 from 0.2 gives
    // floor(230.4 + 0.5) = 230, so 2.5.
    if (interval > 0.0f)
        value = start + interval * std::floor ((value - start) / interval + 0.5f);
    return (value <= start || end <= start) ? start : (value >= end ? end : value);
}

Mapping mappingOf (Index index) noexcept
{
    const auto& s = definition (index);
    return { s.minimum, s.maximum, s.step, s.skew };
}

float settledValue (const Mapping& mapping, float plain) noexcept
{
    const auto throughParameter = [&mapping] (float value)
    { return mapping.snap (mapping.fromNormalised (mapping.toNormalised (mapping.snap (value)))); };
    return throughParameter (throughParameter (plain));
}

PlainValues plainValuesFrom (const std::array<float, count>& values) noexcept
{
    PlainValues plain;
    plain.sizePercent = values[size];
    plain.decaySeconds = values[decay];
    plain.dampPercent = values[damp];
    plain.predelayMs = values[predelay];
    plain.widthPercent = values[width];
    plain.mixPercent = values[mix];
    plain.bypass = values[bypass];
    return plain;
}

std::array<float, count> defaultValues() noexcept
{
    std::array<float, count> values {};
    for (size_t index = 0; index < count; ++index)
        values[index] = definitions()[index].defaultValue;
    return values;
}

EngineSettings toEngineSettings (const PlainValues& plain) noexcept
{
    // Percent fields become fractions through / 100 (width 150 gives 1.5), decay and pre-delay
    // pass through unchanged, and bypass is on above 0.5.
    return { plain.sizePercent / 100.0f,  plain.decaySeconds,        plain.dampPercent / 100.0f, plain.predelayMs,
             plain.widthPercent / 100.0f, plain.mixPercent / 100.0f, plain.bypass > 0.5f };
}
} // namespace Params
