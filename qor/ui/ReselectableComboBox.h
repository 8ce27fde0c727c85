#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qor::ui
{
// A combo box that also reports a choice of the item it already shows.
// JUCE's reports only changes, so a list of actions (presets) could not
// apply the one on display.
class ReselectableComboBox : public juce::ComboBox
{
public:
    // Called when the user picks the item that was already selected.
    std::function<void (int itemId)> onReselect;

    // What a pick from the menu does: a new item changes the selection (and
    // calls onChange), the shown one calls onReselect.
    void itemPicked (int itemId);

    void showPopup() override;
};
} // namespace qor::ui
