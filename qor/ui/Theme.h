#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qor::ui
{
struct Theme
{
    juce::Colour background, panel, surface, track, outline;
    juce::Colour accent, accentBright, accentDim, accentDeep;
    juce::Colour secondary, secondaryBright;
    juce::Colour text, textDim, textFaint;
    juce::Colour danger, success;

    float baseUnit, knobStrokeRatio, halfUnit;
    float fontSizeXL, fontSizeL, fontSizeM, fontSizeS, fontSizeXS;
};

// The dark palette the plug-in ships with.
Theme obsidianTheme();

// The one theme every editor component reads at its point of use; filled
// from obsidianTheme() on first use and shared by all instances. It is
// writable on purpose: a restyle written here (a host-wide skin, a test)
// shows in every open editor at its next repaint, because nothing caches
// the values it paints with. Nothing in the plug-in writes to it today.
Theme& mutableTheme();

// The platform's default monospaced face (bold when asked) and default
// sans-serif face, at the given height.
juce::Font monoFont (float size, bool bold);
juce::Font sansFont (float size, bool bold);
} // namespace qor::ui
