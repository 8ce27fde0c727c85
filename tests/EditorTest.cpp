/*
 * Exercises the plug-in editor end to end. Each test opens an editor from a prepared processor and
 * finds each child by its EditorChild slot. The tests cover layout at the fixed 760×430 size and
 * when squeezed, and the preset box and bypass button against the processor's program and
 * parameters. They also cover the labelled knobs' layout, value text and parameter links, and the
 * shared theme and look-and-feel colours. Most bindings are checked in both directions, and
 * asynchronous clicks need pumpMessages before their effect shows.
 */
#include "EditorTestHelpers.h"
#include "plugin/Presets.h"
#include "qor/ui/QorLookAndFeel.h"

#include <gtest/gtest.h>

using namespace vell::test;

namespace
{
// Takes ownership of whatever createEditor returns; a null or differently typed editor throws, so
// the test fails at once instead of dereferencing null later.
std::unique_ptr<VellEditor> openEditor (VellProcessor& processor)
{
    std::unique_ptr<VellEditor> editor (dynamic_cast<VellEditor*> (processor.createEditor()));
    if (editor == nullptr)
        throw std::runtime_error ("createEditor did not give a VellEditor");
    return editor;
}

TEST (Editor, LaysOutEveryChildAtTheFixedSize)
{
    auto processor = makeProcessor();
    auto editor = openEditor (*processor);
    EXPECT_EQ (editor->getWidth(), 760);
    EXPECT_EQ (editor->getHeight(), 430);
    EXPECT_FALSE (editor->isResizable());
    // Ten children, one per row of the table below, so a child added or removed fails here before
    // any bounds are compared.
    ASSERT_EQ (editor->getNumChildComponents(), 10);

    const std::pair<EditorChild, juce::Rectangle<int>> table[] = {
        { bypassButton, { 654, 30, 84, 32 } }, { presetBox, { 504, 32, 142, 28 } },
        { inMeter, { 676, 90, 24, 312 } },     { outMeter, { 708, 90, 24, 312 } },
        { decay, { 248, 80, 180, 190 } },      { size, { 24, 276, 116, 130 } },
        { damp, { 152, 276, 116, 130 } },      { predelay, { 280, 276, 116, 130 } },
        { width, { 408, 276, 116, 130 } },     { mix, { 536, 276, 116, 130 } },
    };
    for (const auto& [which, bounds] : table)
    {
        // Casting the enum to int in the failure message names the child that is out of place.
        EXPECT_EQ (child (*editor, which).getBounds(), bounds) << "child " << (int) which;
        EXPECT_TRUE (child (*editor, which).isVisible());
    }
}

TEST (Editor, SmallerWindowsClampEveryRectangle)
{
    auto processor = makeProcessor();
    auto editor = openEditor (*processor);

    // Narrowing hides the header controls at different widths: at 366 the preset box already has
    // zero width while the bypass button still has some, and the button reaches zero by 274.
    editor->setSize (274, 200);
    EXPECT_EQ (child (*editor, bypassButton).getWidth(), 0);
    editor->setSize (366, 200);
    EXPECT_EQ (child (*editor, presetBox).getWidth(), 0);
    EXPECT_GT (child (*editor, bypassButton).getWidth(), 0);

    // Every mix of these widths and heights, zeros included, must leave no child with a negative
    // size, and the decay knob keeps its 180-pixel width throughout.
    for (int w : { 0, 40, 150, 274, 366, 500 })
        for (int h : { 0, 30, 120, 250 })
        {
            editor->setSize (w, h);
            for (auto* c : editor->getChildren())
            {
                EXPECT_GE (c->getWidth(), 0);
                EXPECT_GE (c->getHeight(), 0);
            }
            // The decay knob keeps its width, centred on a narrower row.
            EXPECT_EQ (child (*editor, decay).getWidth(), 180);
        }

    editor->setSize (200, 430); // row of 200 - 36 - 76 - 8 = 80 wide, starting at 18
    // 18 + (80 - 180) / 2 = -32, so the knob hangs past the row's left edge rather than shrinking.
    EXPECT_EQ (child (*editor, decay).getX(), 18 + (80 - 180) / 2);

    editor->setSize (763, 430); // knob area 643: five columns of 128, 3 left over
    // 652 is also the mix knob's right edge at 760 (536 + 116), so the three spare pixels leave
    // the columns unchanged.
    EXPECT_EQ (child (*editor, mix).getRight(), 18 + 5 * 128 - 6);
}

TEST (Editor, PresetBoxListsPresetsAndShowsTheCurrentProgram)
{
    auto processor = makeProcessor();
    // Program 3 is chosen and then size is overwritten, so the checks below show whether opening
    // the editor reapplies the preset.
    processor->setCurrentProgram (3);
    setPlain (*processor, "size", 12.0f);

    auto editor = openEditor (*processor);
    auto& box = child<juce::ComboBox> (*editor, presetBox);
    ASSERT_EQ (box.getNumItems(), 5);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (box.getItemText (i), Presets::getFactoryPresets()[(size_t) i].name);
        // Item ids run from 1, one above the preset index, so program 3 shows as id 4.
        EXPECT_EQ (box.getItemId (i), i + 1);
    }
    EXPECT_EQ (box.getSelectedId(), 4);
    EXPECT_EQ (box.getText(), "Ambient Wash");
    // Opening the editor changed nothing.
    EXPECT_EQ (processor->getCurrentProgram(), 3);
    EXPECT_FLOAT_EQ (getPlain (*processor, "size"), 12.0f);

    auto fresh = makeProcessor();
    auto freshEditor = openEditor (*fresh);
    // With no program chosen, the box shows the processor's starting program name.
    EXPECT_EQ (child<juce::ComboBox> (*freshEditor, presetBox).getText(), "Vocal Plate");
}

struct CountingProcessor : VellProcessor
{
    // Each index passed to setCurrentProgram, in call order, recorded before the base class
    // applies it.
    std::vector<int> programCalls;
    void setCurrentProgram (int index) override
    {
        programCalls.push_back (index);
        VellProcessor::setCurrentProgram (index);
    }
};

TEST (Editor, ChoosingAPresetCallsSetCurrentProgramOnce)
{
    CountingProcessor processor;
    VellEditor editor (processor);
    auto& box = child<juce::ComboBox> (editor, presetBox);

    box.setSelectedId (3, juce::sendNotificationSync);
    // Id 3 maps to program index 2, and loading that preset sets size to 85.
    EXPECT_EQ (processor.programCalls, (std::vector<int> { 2 }));
    EXPECT_FLOAT_EQ (getPlain (processor, "size"), 85.0f);

    setPlain (processor, "size", 10.0f);
    // JUCE's ComboBox sends no change notification for an id that is already selected, so the
    // preset is not reloaded and the hand-set size of 10 survives.
    box.setSelectedId (3, juce::sendNotificationSync); // the item already shown
    EXPECT_EQ (processor.programCalls.size(), 1u);
    EXPECT_FLOAT_EQ (getPlain (processor, "size"), 10.0f);
}

TEST (Editor, BypassButtonAndParameterFollowEachOther)
{
    auto processor = makeProcessor();
    auto editor = openEditor (*processor);
    auto& button = child<juce::TextButton> (*editor, bypassButton);
    EXPECT_EQ (button.getButtonText(), "BYPASS");
    EXPECT_FALSE (button.getToggleState());

    button.triggerClick();
    pumpMessages(); // triggerClick is asynchronous
    EXPECT_TRUE (button.getToggleState());
    EXPECT_EQ (getPlain (*processor, "bypass"), 1.0f);

    // The button follows the parameter straight away here, with no messages pumped.
    setPlain (*processor, "bypass", 0.0f);
    EXPECT_FALSE (button.getToggleState());
    setPlain (*processor, "bypass", 1.0f);
    EXPECT_TRUE (button.getToggleState());
}

// Returns the slider's first Label child, which is its value text box, or nullptr when the slider
// has none.
juce::Label* findValueBox (juce::Slider& slider)
{
    for (auto* c : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (c))
            return label;
    return nullptr;
}

TEST (Knob, CaptionSliderLayoutAndValueText)
{
    auto processor = makeProcessor();
    auto editor = openEditor (*processor);

    auto& small = child<qor::ui::LabeledKnob> (*editor, size);
    // The caption takes the top 16 pixels and the slider the rest: 130 - 16 = 114 for the small
    // knobs, 190 - 16 = 174 for decay.
    EXPECT_EQ (small.getLabel().getBounds(), juce::Rectangle<int> (0, 0, 116, 16));
    EXPECT_EQ (small.getSlider().getBounds(), juce::Rectangle<int> (0, 16, 116, 114));
    EXPECT_EQ (small.getLabel().getText(), "SIZE");
    // Value text comes from the parameter: size reads as a percentage, decay as seconds with two
    // decimals.
    EXPECT_EQ (small.getSlider().getTextFromValue (small.getSlider().getValue()), "55%");
    EXPECT_EQ (small.getSlider().getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (small.getSlider().getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_EQ (small.getSlider().getTextBoxWidth(), 72);
    EXPECT_EQ (small.getSlider().getTextBoxHeight(), 16);
    // The value box took our look-and-feel: no outline.
    EXPECT_EQ (findValueBox (small.getSlider())->findColour (juce::Label::outlineColourId), juce::Colours::transparentBlack);

    auto& large = child<qor::ui::LabeledKnob> (*editor, decay);
    EXPECT_EQ (large.getSlider().getBounds(), juce::Rectangle<int> (0, 16, 180, 174));
    EXPECT_EQ (large.getSlider().getTextFromValue (large.getSlider().getValue()), "2.50 s");

    const auto& theme = qor::ui::mutableTheme();
    // The caption's colour and font height must match the shared theme's textDim and fontSizeM.
    EXPECT_EQ (large.getLabel().findColour (juce::Label::textColourId), theme.textDim);
    EXPECT_EQ (large.getLabel().getFont().getHeight(), theme.fontSizeM);
    EXPECT_TRUE (large.getLabel().getFont().isBold());

    const std::pair<const char*, EditorChild> captions[] = {
        { "DECAY", decay }, { "DAMP", damp }, { "PRE", predelay }, { "WIDTH", width }, { "MIX", mix } };
    for (const auto& [caption, which] : captions)
        EXPECT_EQ (child<qor::ui::LabeledKnob> (*editor, which).getLabel().getText(), caption);
}

TEST (Knob, ShortKnobsGiveTheCaptionEverything)
{
    auto processor = makeProcessor();
    qor::ui::LabeledKnob knob (processor->apvts, "mix", "MIX");
    // At 16 pixels the caption takes the whole height and the slider gets zero; a 17th pixel goes
    // entirely to the slider.
    knob.setBounds (0, 0, 50, 16);
    EXPECT_EQ (knob.getLabel().getHeight(), 16);
    EXPECT_EQ (knob.getSlider().getHeight(), 0);
    knob.setBounds (0, 0, 50, 17);
    EXPECT_EQ (knob.getSlider().getBounds(), juce::Rectangle<int> (0, 16, 50, 1));
}

TEST (Knob, TypedValuesAndDoubleClickReachTheParameter)
{
    auto processor = makeProcessor();
    auto editor = openEditor (*processor);
    auto& slider = child<qor::ui::LabeledKnob> (*editor, mix).getSlider();

    auto* box = findValueBox (slider);
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getText(), "30%");
    // Typing 72.5 sets the parameter exactly to 72.5, while the box then shows it without
    // decimals.
    box->setText ("72.5", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (getPlain (*processor, "mix"), 72.5f);
    EXPECT_EQ (box->getText(), "72%");

    const auto centre = slider.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    // A hand-built event at the slider's centre with a click count of 2; double-clicking returns
    // mix to 30, the value shown when the editor opened.
    const juce::MouseEvent doubleClick (juce::Desktop::getInstance().getMainMouseSource(), centre, {}, 0.0f, 0.0f, 0.0f,
                                        0.0f, 0.0f, &slider, &slider, now, centre, now, 2, false);
    slider.mouseDoubleClick (doubleClick);
    EXPECT_FLOAT_EQ (getPlain (*processor, "mix"), 30.0f);

    // Parameter changes drive the slider too, so automation shows on the knob.
    setPlain (*processor, "mix", 64.0f); // host automation moves the knob
    EXPECT_DOUBLE_EQ (slider.getValue(), 64.0);
}

TEST (Theme, ObsidianValuesInOneSharedRecord)
{
    const auto& theme = qor::ui::mutableTheme();
    // mutableTheme returns the same object on every call, so its callers share one record.
    EXPECT_EQ (&theme, &qor::ui::mutableTheme());
    EXPECT_EQ (theme.background.getARGB(), 0xff0c0c0eu);
    EXPECT_EQ (theme.accent.getARGB(), 0xffe8b24cu);
    EXPECT_EQ (theme.secondary.getARGB(), 0xff37b9a8u);
    EXPECT_EQ (theme.danger.getARGB(), 0xffff5c4du);
    EXPECT_EQ (theme.textFaint.getARGB(), 0xff6f6357u);
    EXPECT_EQ (theme.success.getARGB(), 0xff8fcb6eu);
    EXPECT_EQ (theme.knobStrokeRatio, 0.16f);
    EXPECT_EQ (theme.fontSizeXL, 22.0f);
    EXPECT_EQ (theme.fontSizeXS, 10.0f);
    EXPECT_EQ (theme.surface.brighter (0.1f).getARGB(), 0xff2e2e32u);

    // monoFont and sansFont take a height and a bold flag and use the platform's default
    // monospaced and sans-serif typefaces.
    const auto mono = qor::ui::monoFont (10.0f, true);
    EXPECT_EQ (mono.getHeight(), 10.0f);
    EXPECT_TRUE (mono.isBold());
    EXPECT_EQ (mono.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
    const auto plain = qor::ui::sansFont (11.0f, false);
    EXPECT_EQ (plain.getHeight(), 11.0f);
    EXPECT_FALSE (plain.isBold());
    EXPECT_EQ (plain.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_TRUE (qor::ui::sansFont (22.0f, true).isBold());
}

TEST (LookAndFeel, ColourTableComesFromTheTheme)
{
    // Each colour id must equal its theme field or fixed colour; the transparent slider text-box
    // outline is why the knobs' value boxes show no outline.
    const auto& t = qor::ui::mutableTheme();
    qor::ui::QorLookAndFeel laf;
    const std::pair<int, juce::Colour> table[] = {
        { juce::ResizableWindow::backgroundColourId, t.background },
        { juce::Slider::textBoxTextColourId, t.text },
        { juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack },
        { juce::Label::textColourId, t.text },
        { juce::ComboBox::backgroundColourId, t.background },
        { juce::ComboBox::textColourId, t.text },
        { juce::ComboBox::outlineColourId, t.outline },
        { juce::ComboBox::arrowColourId, t.accent },
        { juce::PopupMenu::backgroundColourId, t.panel },
        { juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0x40e8b24c) },
        { juce::TextButton::buttonColourId, t.panel },
        { juce::TextButton::buttonOnColourId, t.accent },
        { juce::TextButton::textColourOffId, t.textDim },
        { juce::TextButton::textColourOnId, t.background },
    };
    for (const auto& [id, colour] : table)
        EXPECT_EQ (laf.findColour (id), colour) << std::hex << id;
}
} // namespace
