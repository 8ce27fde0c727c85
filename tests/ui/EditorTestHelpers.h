/*
 * Test helpers that reach into a VellEditor. An enum maps each child to the component ID it is
 * looked up by, and child() finds and casts that component. tickMeters advances both meters by
 * calling their timer callbacks directly, with no running timer. snapshot renders a component into
 * an image.
 */
#pragma once

#include "common/TestHelpers.h"
#include "plugin/PluginEditor.h"
#include "qor/ui/Theme.h"

namespace vell::test
{
// The editor's children, found by the component IDs the editor gives them.
enum EditorChild { decay, size, damp, predelay, width, mix, presetBox, bypassButton, inMeter, outMeter };

inline const char* componentIdOf (EditorChild which)
{
    static const char* const ids[] = { "decay", "size", "damp", "predelay", "width", "mix", "presets", "bypass", "inMeter", "outMeter" };
    // Indexes by enum position, so the ids array must list its strings in the enum's order.
    return ids[(int) which];
}

template <typename T = juce::Component>
T& child (VellEditor& editor, EditorChild which)
{
    auto* c = dynamic_cast<T*> (editor.findChildWithID (componentIdOf (which)));
    if (c == nullptr)
        throw std::runtime_error (std::string ("no editor child '") + componentIdOf (which) + "' of that type");
    return *c;
}

inline void tickMeters (VellEditor& editor, int ticks = 1)
{
    for (int i = 0; i < ticks; ++i)
    {
        child<qor::ui::MeterComponent> (editor, inMeter).timerCallback();
        child<qor::ui::MeterComponent> (editor, outMeter).timerCallback();
    }
}

inline juce::Image snapshot (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}
} // namespace vell::test
