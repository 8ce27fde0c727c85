/*
 * Turns the parameter table into JUCE parameters and parses typed text back into values.
 * createLayout makes a bool for each switch and a float for every other parameter. Each float gets
 * a text-to-value function built on parseTypedValue and shows its text in its own units.
 * parseTypedValue reads a leading decimal number and accepts it only with a unit listed for that
 * parameter, scaled by that unit.
 */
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
// The cast truncates, so 72.9 shows as "72%".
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
    // A comma decimal point becomes a dot, so "2,5 s" reads as 2.5.
    const auto typed = text.trim().replaceCharacter (',', '.').toStdString();
    const auto end = qor::decimalPrefixLength (typed, false);
    // Text with no leading number is no value.
    if (end == 0)
        return std::nullopt;

    const double number = std::strtod (typed.substr (0, end).c_str(), nullptr);
    const auto unit = juce::String (typed.substr (end)).trim().toLowerCase();
    for (const auto& candidate : unitsFor (index))
        if (unit == candidate.name && std::isfinite (number * candidate.scale))
            return (float) (number * candidate.scale);
    return std::nullopt;
}

juce::NormalisableRange<float> rangeOf (Index index)
{
    const auto& s = definition (index);
    return { s.minimum, s.maximum, s.step, s.skew };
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
            // Until the created parameter's address is stored below, the pointer is null, so
            // unparsable text yields the default.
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

PlainValues currentPlainValues (juce::AudioProcessorValueTreeState& state)
{
    std::array<float, count> values {};
    // Reads each index's current raw value through its ID, in table order.
    for (size_t index = 0; index < count; ++index)
        values[index] = state.getRawParameterValue (idOf ((Index) index))->load();
    return plainValuesFrom (values);
}
} // namespace Params
