#pragma once

#include "common/TestHelpers.h"
#include "plugin/PluginEditor.h"
#include "qor/ui/Theme.h"

namespace vell::test
{
// The editor's children in the order it adds them.
enum EditorChild { decay, size, damp, predelay, width, mix, presetBox, bypassButton, inMeter, outMeter };

template <typename T = juce::Component>
T& child (VellEditor& editor, EditorChild which)
{
    auto* c = dynamic_cast<T*> (editor.getChildComponent ((int) which));
    if (c == nullptr)
        throw std::runtime_error ("unexpected editor child");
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
