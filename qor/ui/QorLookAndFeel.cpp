/*
 * Copies the theme's colours into the stock controls once, at construction, so later theme edits
 * do not reach those. Rotary sliders are drawn from the theme at each paint: a track arc, a value
 * arc with a halo, a filled body and a rotated pointer.
 */
#include "qor/ui/QorLookAndFeel.h"
#include "qor/ui/Theme.h"

namespace qor::ui
{
QorLookAndFeel::QorLookAndFeel()
{
    const auto& theme = mutableTheme();
    setColour (juce::ResizableWindow::backgroundColourId, theme.background);
    setColour (juce::Slider::textBoxTextColourId, theme.text);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, theme.text);
    setColour (juce::ComboBox::backgroundColourId, theme.background);
    setColour (juce::ComboBox::textColourId, theme.text);
    setColour (juce::ComboBox::outlineColourId, theme.outline);
    setColour (juce::ComboBox::arrowColourId, theme.accent);
    setColour (juce::PopupMenu::backgroundColourId, theme.panel);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, theme.accent.withAlpha ((juce::uint8) 0x40));
    setColour (juce::TextButton::buttonColourId, theme.panel);
    setColour (juce::TextButton::buttonOnColourId, theme.accent);
    setColour (juce::TextButton::textColourOffId, theme.textDim);
    setColour (juce::TextButton::textColourOnId, theme.background);
}

void QorLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float startAngle,
                                       float endAngle, juce::Slider&)
{
    const auto& theme = mutableTheme();

    const float left = (float) x + 6.0f, top = (float) y + 6.0f;
    // A 6-pixel margin on every side; areas narrower than 12 pixels clamp to 0, so the radius and
    // every size derived from it stay non-negative.
    const float w = juce::jmax ((float) width - 12.0f, 0.0f), h = juce::jmax ((float) height - 12.0f, 0.0f);
    const float radius = juce::jmin (w, h) / 2.0f;
    const float cx = left + w / 2.0f, cy = top + h / 2.0f;
    // With a ratio of 0.16 and a 50-pixel radius the stroke is 8 pixels, and the arc runs at
    // radius 46, so the stroke's outer edge touches the circle.
    const float thickness = theme.knobStrokeRatio * radius;
    const float arcRadius = radius - thickness / 2.0f;
    const auto stroke = [] (float t) { return juce::PathStrokeType (t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded); };

    juce::Path trackArc;
    trackArc.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour (theme.track);
    g.strokePath (trackArc, stroke (thickness));

    const float angle = startAngle + sliderPos * (endAngle - startAngle);
    juce::Path valueArc;
    valueArc.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, startAngle, angle, true);
    // A translucent stroke twice as wide, drawn under the solid one, forms the halo. Its inner
    // edge reaches radius - 1.5 × thickness.
    g.setColour (theme.accent.withAlpha ((juce::uint8) 0x40));
    g.strokePath (valueArc, stroke (2.0f * thickness));
    g.setColour (theme.accent);
    g.strokePath (valueArc, stroke (thickness));

    // The body ends 1.7 strokes inside the radius, leaving a 0.2-stroke gap inside the halo.
    const float bodyRadius = radius - 1.7f * thickness;
    const juce::Rectangle<float> body (cx - bodyRadius, cy - bodyRadius, 2.0f * bodyRadius, 2.0f * bodyRadius);
    g.setColour (theme.surface.brighter (0.1f));
    g.fillEllipse (body);
    g.setColour (theme.outline);
    g.drawEllipse (body, 1.0f);

    juce::Path pointer;
    // Built pointing up from the origin, it spans from 0.88 of the body radius to about 0.40 of
    // it. It is then rotated to the value angle and moved to the centre.
    pointer.addRoundedRectangle (-0.32f * thickness, -0.88f * bodyRadius, 0.64f * thickness, 0.55f * 0.88f * bodyRadius, 0.32f * thickness);
    pointer.applyTransform (juce::AffineTransform::rotation (angle).translated (cx, cy));
    g.setColour (theme.accentBright);
    g.fillPath (pointer);
}
} // namespace qor::ui
