#include "plugin/Parameters.h"
#include "qor/DecimalText.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace Params
{
namespace
{
juce::String percentText (float value, int) { return juce::String ((int) value) + "%"; }

juce::String secondsText (float value, int) { return juce::String (value, 2) + " s"; }

// The units a parameter's text may carry, and what each multiplies by.
struct Unit
{
    const char* name;
    double scale;
};

std::vector<Unit> unitsFor (Index index)
{
    if (index == decay)
        return { { "", 1.0 }, { "s", 1.0 }, { "sec", 1.0 }, { "ms", 0.001 } };
    if (index == predelay)
        return { { "", 1.0 }, { "ms", 1.0 }, { "s", 1000.0 } };
    return { { "", 1.0 }, { "%", 1.0 } };
}
} // namespace

std::optional<float> parseTypedValue (Index index, const juce::String& text)
{
    const auto typed = text.trim().replaceCharacter (',', '.').toStdString();
    const auto end = qor::decimalPrefixLength (typed, false);
    if (end == 0)
        return std::nullopt;

    const double number = std::strtod (typed.substr (0, end).c_str(), nullptr);
    const auto unit = juce::String (typed.substr (end)).trim().toLowerCase();
    for (const auto& candidate : unitsFor (index))
        if (unit == candidate.name && std::isfinite (number * candidate.scale))
            return (float) (number * candidate.scale);
    return std::nullopt;
}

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

juce::NormalisableRange<float> rangeOf (Index index)
{
    const auto& s = definition (index);
    return { s.minimum, s.maximum, s.step, s.skew };
}

float settledValue (const juce::NormalisableRange<float>& range, float plain) noexcept
{
    const auto throughParameter = [&range] (float value)
    { return range.snapToLegalValue (range.convertFrom0to1 (range.convertTo0to1 (range.snapToLegalValue (value)))); };
    return throughParameter (throughParameter (plain));
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int index = 0; index < count; ++index)
    {
        const auto& s = definition ((Index) index);
        const juce::ParameterID id { s.id, 1 };

        if (s.isSwitch)
        {
            layout.add (std::make_unique<juce::AudioParameterBool> (id, s.name, s.defaultValue > 0.5f));
            continue;
        }

        // Text that is not a value leaves the parameter where it is; the
        // function learns where that is once the parameter exists.
        auto parameter = std::make_shared<const juce::AudioParameterFloat*> (nullptr);
        auto attributes = juce::AudioParameterFloatAttributes().withValueFromStringFunction (
            [parameter, index, fallback = s.defaultValue] (const juce::String& text)
            {
            if (const auto value = parseTypedValue ((Index) index, text))
                return *value;
            return *parameter != nullptr ? (*parameter)->get() : fallback;
        });
        if (index == decay)
            attributes = attributes.withStringFromValueFunction (secondsText);
        else if (index == predelay)
            attributes = attributes.withLabel ("ms"); // the framework's whole-number text, "ms" beside it
        else
            attributes = attributes.withStringFromValueFunction (percentText);

        auto created = std::make_unique<juce::AudioParameterFloat> (id, s.name, rangeOf ((Index) index), s.defaultValue, attributes);
        *parameter = created.get();
        layout.add (std::move (created));
    }
    return layout;
}

EngineSettings toEngineSettings (const PlainValues& plain) noexcept
{
    return { plain.sizePercent / 100.0f,  plain.decaySeconds,        plain.dampPercent / 100.0f, plain.predelayMs,
             plain.widthPercent / 100.0f, plain.mixPercent / 100.0f, plain.bypass > 0.5f };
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

PlainValues currentPlainValues (juce::AudioProcessorValueTreeState& state)
{
    std::array<float, count> values {};
    for (size_t index = 0; index < count; ++index)
        values[index] = state.getRawParameterValue (idOf ((Index) index))->load();
    return plainValuesFrom (values);
}
} // namespace Params
