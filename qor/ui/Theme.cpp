/*
 * Defines the dark default palette and sizes, and the one shared Theme built from it on first
 * call. That Theme is returned by reference, so every caller reads, and may change, the same
 * values.
 */
#include "qor/ui/Theme.h"

namespace qor::ui
{
Theme obsidianTheme()
{
    Theme t;
    t.background = juce::Colour (0xff0c0c0e);
    t.panel = juce::Colour (0xff141417);
    t.surface = juce::Colour (0xff1a1a1e);
    t.track = juce::Colour (0xff26262b);
    t.outline = juce::Colour (0xff34343b);
    t.accent = juce::Colour (0xffe8b24c);
    t.accentBright = juce::Colour (0xfff3d38a);
    t.accentDim = juce::Colour (0xffc9922f);
    t.accentDeep = juce::Colour (0xff8a2f1c);
    t.secondary = juce::Colour (0xff37b9a8);
    t.secondaryBright = juce::Colour (0xff7fe6d6);
    t.text = juce::Colour (0xffeceae6);
    t.textDim = juce::Colour (0xffa6988a);
    t.textFaint = juce::Colour (0xff6f6357);
    t.danger = juce::Colour (0xffff5c4d);
    t.success = juce::Colour (0xff8fcb6e);

    t.baseUnit = 12.0f;
    t.knobStrokeRatio = 0.16f;
    t.halfUnit = 6.0f;
    t.fontSizeXL = 22.0f;
    t.fontSizeL = 15.0f;
    t.fontSizeM = 12.0f;
    t.fontSizeS = 11.0f;
    t.fontSizeXS = 10.0f;
    return t;
}

Theme& mutableTheme()
{
    // A function-local static is initialised once, on first call, even if several threads call at
    // the same time.
    static Theme theme = obsidianTheme();
    return theme;
}
} // namespace qor::ui
