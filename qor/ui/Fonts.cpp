// The two font factories. JUCE 7 has no FontOptions: the same fonts are
// built here from juce::Font's own constructors, and nowhere else.

#include "qor/ui/Theme.h"

namespace qor::ui
{
juce::Font monoFont (float size, bool bold)
{
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), bold ? "Bold" : "Regular", size);
}

juce::Font sansFont (float size, bool bold) { return juce::Font (size, bold ? juce::Font::bold : juce::Font::plain); }
} // namespace qor::ui
