#include "qor/ui/ReselectableComboBox.h"

namespace qor::ui
{
void ReselectableComboBox::itemPicked (int itemId)
{
    if (itemId == 0)
        return;
    if (itemId == getSelectedId())
    {
        if (onReselect)
            onReselect (itemId);
        return;
    }
    setSelectedId (itemId);
}

void ReselectableComboBox::showPopup()
{
    auto menu = *getRootMenu();
    for (juce::PopupMenu::MenuItemIterator iterator (menu, true); iterator.next();)
        if (auto& item = iterator.getItem(); item.itemID != 0)
            item.isTicked = item.itemID == getSelectedId();

    // The box's own label gives the menu its look, as the stock popup does.
    juce::Label* ownLabel = nullptr;
    for (auto* child : getChildren())
        if ((ownLabel = dynamic_cast<juce::Label*> (child)) != nullptr)
            break;
    const auto options = ownLabel != nullptr ? getLookAndFeel().getOptionsForComboBoxPopupMenu (*this, *ownLabel)
                                             : juce::PopupMenu::Options().withTargetComponent (this);

    menu.setLookAndFeel (&getLookAndFeel()); // the theme's colours, as the stock box gives its menu
    menu.showMenuAsync (options,
                        [safe = juce::Component::SafePointer<ReselectableComboBox> (this)] (int result)
                        {
        if (safe != nullptr)
        {
            safe->hidePopup();
            safe->itemPicked (result);
        }
    });
}
} // namespace qor::ui
