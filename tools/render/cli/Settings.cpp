/*
 * Turns the command line's saved state, preset and parameter values into processor state, and
 * lists what can be set. applySettings loads a saved state first, then a preset chosen by
 * findPreset, then each --set value read by parseSetting, so each later step overrides the earlier
 * ones. An unknown name or an unreadable value is reported through failUsage with a message that
 * lists the valid choices. A number outside a parameter's range only warns and is clamped to the
 * nearest end.
 */
#include "cli/Settings.h"

#include "files/ToolError.h"

#include "plugin/PluginProcessor.h"
#include "plugin/SavedState.h"

#include <iostream>

namespace vell
{
namespace
{
// getText takes a normalised value, so the plain value is converted to 0..1 first; a label of "ms"
// is printed with a space before it, as " ms".
juce::String describeValue (juce::RangedAudioParameter& parameter, float plainValue)
{
    return parameter.getText (parameter.convertTo0to1 (plainValue), 32) + parameter.getLabel().replace ("ms", " ms");
}

int findPreset (VellProcessor& processor, const juce::String& nameOrIndex)
{
    // A string of digits counts as an index only when it has at most three digits and names an
    // existing preset: with 5 presets "2" gives 2, while "7" falls through to the name search.
    if (nameOrIndex.containsOnly ("0123456789") && nameOrIndex.isNotEmpty())
    {
        const int index = nameOrIndex.getIntValue();
        if (nameOrIndex.length() <= 3 && juce::isPositiveAndBelow (index, processor.getNumPrograms()))
            return index;
    }

    // Names are compared without regard to case, against the trimmed argument; the first match
    // wins.
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        if (processor.getProgramName (i).equalsIgnoreCase (nameOrIndex.trim()))
            return i;

    // Nothing matched: the error quotes every preset name and gives the range of valid indices.
    juce::StringArray names;
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        names.add ("\"" + processor.getProgramName (i) + "\"");
    failUsage ("unknown preset '" + nameOrIndex + "' (presets: " + names.joinIntoString (", ") + ", or 0 to "
               + juce::String (processor.getNumPrograms() - 1) + ")");
}

float parseSetting (juce::RangedAudioParameter& parameter, const juce::String& id, const juce::String& text)
{
    const auto& range = parameter.getNormalisableRange();

    // A switch parameter takes switch words rather than numbers and is given 1 for on and 0 for
    // off.
    if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
    {
        const auto on = parseSwitch (text);
        if (! on)
            failUsage ("--set " + id + ": '" + text + "' is not a switch value (0/1, on/off, true/false)");
        return *on ? 1.0f : 0.0f;
    }

    const auto value = parseNumber (text);
    if (! value)
        failUsage ("--set " + id + ": '" + text + "' is not a number");

    // Compared as the parameter stores it: "0.2" is decay's own lower end.
    if ((float) *value < range.start || (float) *value > range.end)
        std::cerr << "vell-render: warning: " << id << "=" << text << " is outside " << range.start << " .. " << range.end
                  << "; using the nearest end\n";
    // On a range of 0 .. 100, "150" warns and gives 100.
    return (float) juce::jlimit<double> (range.start, range.end, *value);
}
} // namespace

// The default is stored normalised, so convertFrom0to1 turns it back into plain units for
// describeValue.
void listParametersAndPresets (VellProcessor& processor)
{
    std::cout << "Parameters (--set ID=VALUE, in plain units):\n";
    for (auto* p : processor.getParameters())
    {
        auto& parameter = *dynamic_cast<juce::RangedAudioParameter*> (p);
        const auto& range = parameter.getNormalisableRange();
        const auto id = parameter.getParameterID();
        std::cout << "  " << id.paddedRight (' ', 9) << parameter.getName (32).paddedRight (' ', 10)
                  << (juce::String (range.start) + " .. " + juce::String (range.end)).paddedRight (' ', 13) << "default "
                  << describeValue (parameter, range.convertFrom0to1 (parameter.getDefaultValue())) << "\n";
    }

    std::cout << "Presets (--preset NAME or INDEX):\n";
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        std::cout << "  " << i << "  " << processor.getProgramName (i) << "\n";
}

void applySettings (VellProcessor& processor, const RenderOptions& options, const juce::MemoryBlock* savedState,
                    const juce::String& stateName)
{
    if (savedState != nullptr)
    {
        // The state is checked before it is loaded, so a file in another format is rejected as a
        // file error instead of being applied.
        if (! SavedState::isOurs (processor.apvts, savedState->getData(), savedState->getSize()))
            fail ("'" + stateName + "' is not a saved QOR VELL state");
        processor.setStateInformation (savedState->getData(), (int) savedState->getSize());
    }

    // The preset replaces the loaded values, and each --set below then goes on top of it.
    if (options.preset.isNotEmpty())
        processor.setCurrentProgram (findPreset (processor, options.preset));

    for (const auto& [id, text] : options.settings)
    {
        auto* parameter = processor.apvts.getParameter (id);
        if (parameter == nullptr)
        {
            // Unknown id: the usage error lists every parameter id.
            juce::StringArray ids;
            for (auto* p : processor.getParameters())
                ids.add (dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID());
            failUsage ("unknown parameter '" + id + "' (parameters: " + ids.joinIntoString (", ") + ")");
        }

        // parseSetting returns plain units, which are converted back to 0..1 for
        // setValueNotifyingHost.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (parseSetting (*parameter, id, text)));
    }
}
} // namespace vell
