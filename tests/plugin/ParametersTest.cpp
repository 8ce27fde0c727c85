/*
 * Checks the plugin's parameters as a host sees them: their count, order, IDs, names, ranges,
 * defaults, value texts and how typed text is read back. Each test builds its own processor
 * through makeProcessor. The helpers parameter and textAt find a parameter by ID in apvts. A last
 * test checks that the framework-free Params mapping settles values to the same bits as JUCE's
 * NormalisableRange.
 */
#include "common/TestHelpers.h"

#include <gtest/gtest.h>

using namespace vell::test;

namespace
{
// The ID must name an existing parameter, because the returned pointer is dereferenced.
juce::RangedAudioParameter& parameter (VellProcessor& processor, const char* id) { return *processor.apvts.getParameter (id); }

juce::String textAt (VellProcessor& processor, const char* id, float plain)
{
    auto& p = parameter (processor, id);
    // getText takes a normalised value, so the plain value is converted first; 32 is the maximum
    // text length.
    return p.getText (p.convertTo0to1 (plain), 32);
}

TEST (Parameters, HostSeesSevenInOrderWithTheirRanges)
{
    auto processor = makeProcessor();
    const struct
    {
        const char* id;
        const char* name;
        // normalisedDefault is the default run through the skewed range; for decay, ((2.5 - 0.2) /
        // 9.8)^0.4 ≈ 0.560.
        float min, max, step, skew, def, normalisedDefault;
    } table[] = {
        { "size", "Size", 0.0f, 100.0f, 0.1f, 1.0f, 55.0f, 0.55f },
        { "decay", "Decay", 0.2f, 10.0f, 0.01f, 0.4f, 2.5f, 0.5601f },
        { "damp", "Damp", 0.0f, 100.0f, 0.1f, 1.0f, 40.0f, 0.40f },
        { "predelay", "Pre-Delay", 0.0f, 150.0f, 1.0f, 1.0f, 20.0f, 0.1333f },
        { "width", "Width", 0.0f, 200.0f, 1.0f, 1.0f, 100.0f, 0.50f },
        { "mix", "Mix", 0.0f, 100.0f, 0.1f, 1.0f, 30.0f, 0.30f },
        { "bypass", "Bypass", 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f },
    };

    const auto& parameters = processor->getParameters();
    // ASSERT stops the test here, so the loop below never indexes past the seven rows.
    ASSERT_EQ (parameters.size(), 7);

    for (int i = 0; i < 7; ++i)
    {
        const auto& row = table[i];
        // The cast gives access to the range; a parameter that is not ranged fails its row.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getName (32), row.name);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());

        const auto& range = p->getNormalisableRange();
        EXPECT_EQ (range.start, row.min) << row.id;
        EXPECT_EQ (range.end, row.max) << row.id;
        EXPECT_EQ (range.interval, row.step) << row.id;
        EXPECT_EQ (range.skew, row.skew) << row.id;
        EXPECT_FALSE (range.symmetricSkew);
        EXPECT_NEAR (p->getDefaultValue(), row.normalisedDefault, 1.0e-4) << row.id;
        // Mapping the normalised default back to plain must give the table's plain default.
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (p->getDefaultValue()), row.def) << row.id;
    }

    EXPECT_EQ (parameter (*processor, "predelay").getLabel(), "ms");
    EXPECT_EQ (parameter (*processor, "size").getLabel(), "");
    // Index 6 is bypass, which must be a boolean parameter.
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameters[6]), nullptr);
}

TEST (Parameters, ValueTexts)
{
    auto processor = makeProcessor();
    const struct
    {
        const char* id;
        float value;
        const char* text;
    } cases[] = {
        { "size", 55.0f, "55%" },      { "size", 99.9f, "99%" },    { "size", 0.0f, "0%" },      { "width", 200.0f, "200%" },
        { "mix", 30.0f, "30%" },       { "damp", 40.0f, "40%" },    { "decay", 2.5f, "2.50 s" }, { "decay", 0.2f, "0.20 s" },
        { "decay", 10.0f, "10.00 s" }, { "predelay", 20.0f, "20" }, { "bypass", 0.0f, "Off" },   { "bypass", 1.0f, "On" },
    };
    // The texts show that percentages drop the fraction (99.9 gives "99%") while decay keeps two
    // decimals.
    for (const auto& c : cases)
        EXPECT_EQ (textAt (*processor, c.id, c.value), c.text) << c.id << " " << c.value;
}

TEST (Parameters, DecaySkewAndStepSnapping)
{
    auto processor = makeProcessor();
    auto& decay = parameter (*processor, "decay");
    // Worked: 0.2 + 9.8 × 0.5^(1/0.4) = 0.2 + 9.8 × 0.1768 ≈ 1.932.
    EXPECT_NEAR (decay.convertFrom0to1 (0.5f), 1.93f, 1.0e-4);
    EXPECT_NEAR (decay.convertTo0to1 (2.5f), 0.560, 1.0e-3);

    auto& size = parameter (*processor, "size");
    // Size steps by 0.1, so 55.04 snaps down to 55.0 and 55.06 snaps up to 55.1.
    size.setValueNotifyingHost (size.convertTo0to1 (55.04f));
    EXPECT_FLOAT_EQ (getPlain (*processor, "size"), 55.0f);
    size.setValueNotifyingHost (size.convertTo0to1 (55.06f));
    EXPECT_FLOAT_EQ (getPlain (*processor, "size"), 55.1f);
}

TEST (Parameters, TypedTextGivesTheValueOrLeavesItAlone)
{
    // None of the expected values is -1, so -1 can safely mark the cases whose value must stay at
    // before.
    constexpr float unchanged = -1.0f;
    const struct
    {
        const char* id;
        float before;
        const char* text;
        float expected;
    } cases[] = {
        { "mix", 30.0f, "72.5", 72.5f },
        { "mix", 30.0f, "72.5 %", 72.5f },
        { "mix", 30.0f, " 72,5% ", 72.5f },
        { "mix", 30.0f, "100", 100.0f },
        { "mix", 30.0f, "0", 0.0f },
        { "mix", 30.0f, "250", 100.0f },
        { "mix", 30.0f, "abc", unchanged },
        { "mix", 30.0f, "", unchanged },
        { "mix", 30.0f, "--5", unchanged },
        { "mix", 30.0f, "1e999", unchanged },
        { "mix", 30.0f, "nan", unchanged },
        { "mix", 30.0f, "5 s", unchanged },
        { "size", 55.0f, "12.3%", 12.3f },
        { "damp", 40.0f, "-3", 0.0f },
        { "width", 100.0f, "200 %", 200.0f },
        { "decay", 2.5f, "2.5 s", 2.5f },
        { "decay", 2.5f, "1500 ms", 1.5f },
        { "decay", 2.5f, "0,75", 0.75f },
        { "decay", 2.5f, "3sec", 3.0f },
        { "decay", 2.5f, "0.1", 0.2f },
        { "decay", 2.5f, "20", 10.0f },
        { "decay", 2.5f, "abc", unchanged },
        { "decay", 2.5f, "2.5 %", unchanged },
        { "predelay", 20.0f, "40ms", 40.0f },
        { "predelay", 20.0f, "40 ms", 40.0f },
        { "predelay", 20.0f, "0.05 s", 50.0f },
        { "predelay", 20.0f, "150", 150.0f },
        { "predelay", 20.0f, "", unchanged },
        { "predelay", 20.0f, "ms", unchanged },
    };

    for (const auto& c : cases)
    {
        // A fresh processor per case keeps one case's value from carrying into the next.
        auto processor = makeProcessor();
        setPlain (*processor, c.id, c.before);
        auto* parameter = processor->apvts.getParameter (c.id);
        // getValueForText returns a normalised value without changing the parameter; text it
        // rejects must give back the current value. Out-of-range text clamps to the range, so 250
        // gives 100 for mix and 0.1 gives 0.2 for decay.
        const float result = parameter->convertFrom0to1 (parameter->getValueForText (c.text));
        EXPECT_NEAR (result, c.expected == unchanged ? c.before : c.expected, 1.0e-4f) << c.id << " '" << c.text << "'";
    }
}
} // namespace

namespace
{
// The LV2's DSP binary settles a port's value with the framework-free
// mapping; the JUCE formats' parameters with JUCE's NormalisableRange. Both
// must give the same bits, or the LV2 would not sound as the VST3 does.
TEST (Parameters, TheFrameworkFreeMappingSettlesValuesAsJuceDoes)
{
    // The fixed seed makes the 20000 random values the same on every run.
    juce::Random random (20261214);
    for (int index = 0; index < Params::count; ++index)
    {
        const auto juceRange = Params::rangeOf ((Params::Index) index);
        const auto mapping = Params::mappingOf ((Params::Index) index);
        const auto throughJuce = [&juceRange] (float value)
        {
            // One pass snaps the value, maps it to normalised and back, then snaps again;
            // throughThrough applies it twice.
            const auto once = [&juceRange] (float v)
            { return juceRange.snapToLegalValue (juceRange.convertFrom0to1 (juceRange.convertTo0to1 (juceRange.snapToLegalValue (v)))); };
            return once (once (value));
        };
        // The edge values are both ends, huge magnitudes of either sign, both signed zeros, and
        // the float just below the end.
        std::vector<float> values { juceRange.start, juceRange.end, -1.0e30f, 1.0e30f, 0.0f, -0.0f, std::nextafter (juceRange.end, 0.0f) };
        for (int i = 0; i < 20000; ++i)
            values.push_back (juceRange.start - 1.0f + random.nextFloat() * (juceRange.end - juceRange.start + 2.0f));
        for (const float value : values)
        {
            const float ours = Params::settledValue (mapping, value), theirs = throughJuce (value);
            // memcmp compares bits, so even +0.0 against -0.0 counts as a mismatch.
            ASSERT_EQ (std::memcmp (&ours, &theirs, sizeof ours), 0)
                << Params::idOf ((Params::Index) index) << " at " << value << ": " << ours << " against JUCE's " << theirs;
            // The normalised value must equal JUCE's exactly, not only approximately.
            EXPECT_EQ (mapping.toNormalised (value), juceRange.convertTo0to1 (value));
        }
    }
}
} // namespace
