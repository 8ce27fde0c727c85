#include "plugin/Parameters.h"

namespace Params
{
namespace
{
juce::String percentText (float value, int)
{
    return juce::String ((int) value) + "%";
}

juce::String secondsText (float value, int)
{
    return juce::String (value, 2) + " s";
}
} // namespace

const std::array<Spec, count>& table()
{
    // id, name, caption, minimum, maximum, step, skew, default. Decay's skew
    // of 0.4 gives the short times, where the ear is most sensitive, more of
    // the knob's travel.
    static const std::array<Spec, count> specs { {
        { "size",     "Size",      "SIZE",  0.0f, 100.0f, 0.1f,  1.0f, 55.0f,  false },
        { "decay",    "Decay",     "DECAY", 0.2f, 10.0f,  0.01f, 0.4f, 2.5f,   false },
        { "damp",     "Damp",      "DAMP",  0.0f, 100.0f, 0.1f,  1.0f, 40.0f,  false },
        { "predelay", "Pre-Delay", "PRE",   0.0f, 150.0f, 1.0f,  1.0f, 20.0f,  false },
        { "width",    "Width",     "WIDTH", 0.0f, 200.0f, 1.0f,  1.0f, 100.0f, false },
        { "mix",      "Mix",       "MIX",   0.0f, 100.0f, 0.1f,  1.0f, 30.0f,  false },
        { "bypass",   "Bypass",    "",      0.0f, 1.0f,   1.0f,  1.0f, 0.0f,   true },
    } };
    return specs;
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int index = 0; index < count; ++index)
    {
        const auto& s = spec ((Index) index);
        const juce::ParameterID id { s.id, 1 };

        if (s.isSwitch)
        {
            layout.add (std::make_unique<juce::AudioParameterBool> (id, s.name, s.defaultValue > 0.5f));
            continue;
        }

        auto attributes = juce::AudioParameterFloatAttributes();
        if (index == decay)
            attributes = attributes.withStringFromValueFunction (secondsText);
        else if (index == predelay)
            attributes = attributes.withLabel ("ms"); // the framework's whole-number text, "ms" beside it
        else
            attributes = attributes.withStringFromValueFunction (percentText);

        layout.add (std::make_unique<juce::AudioParameterFloat> (
            id, s.name, juce::NormalisableRange<float> (s.minimum, s.maximum, s.step, s.skew), s.defaultValue, attributes));
    }
    return layout;
}

EngineSettings toEngineSettings (float sizePercent, float decaySeconds, float dampPercent, float predelayMs,
                                 float widthPercent, float mixPercent, float bypassValue) noexcept
{
    return { sizePercent / 100.0f, decaySeconds, dampPercent / 100.0f, predelayMs,
             widthPercent / 100.0f, mixPercent / 100.0f, bypassValue > 0.5f };
}
} // namespace Params
