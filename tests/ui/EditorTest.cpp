/*
 * Checks the plugin editor against its processor: the layout of its ten children and how it clamps
 * in smaller windows, the preset box's items and its two-way link with the current program, the
 * bypass button's link with its parameter, each knob's caption, value text and typed entry, and
 * the shared theme and look-and-feel colours. Each test builds its own processor and editor. The
 * editor test helpers supply children by role, plain parameter values, audio processing and
 * message pumping, and steps that go through asynchronous notifications pump messages before
 * checking.
 */
#include "ui/EditorTestHelpers.h"
#include "plugin/Presets.h"
#include "qor/ui/QorLookAndFeel.h"
#include "qor/ui/ReselectableComboBox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <tuple>

using namespace vell::test;

namespace
{
// Takes ownership of the editor. It throws when createEditor returns something other than a
// VellEditor, so the test fails at once instead of using a null pointer.
std::unique_ptr<VellEditor> openEditor (VellProcessor& processor)
{
    std::unique_ptr<VellEditor> editor (dynamic_cast<VellEditor*> (processor.createEditor()));
    if (editor == nullptr)
        throw std::runtime_error ("createEditor did not give a VellEditor");
    return editor;
}

TEST (Editor, EveryControlSitsInsideTheWindowAndNoneOverlap)
{
    auto processor = makeProcessor();
    auto editor = openEditor (*processor);
    EXPECT_EQ (editor->getWidth(), 760);
    EXPECT_EQ (editor->getHeight(), 430);
    EXPECT_FALSE (editor->isResizable());
    // Stops the test here, so the indices 0 to 9 below are known to exist.
    ASSERT_EQ (editor->getNumChildComponents(), 10);

    const auto window = editor->getLocalBounds();
    for (int i = 0; i < 10; ++i)
    {
        const auto& a = *editor->getChildComponent (i);
        EXPECT_TRUE (a.isVisible()) << i;
        EXPECT_FALSE (a.getBounds().isEmpty()) << i;
        EXPECT_TRUE (window.contains (a.getBounds())) << i << " " << a.getBounds().toString();
        // Starting j at i + 1 checks each pair once.
        for (int j = i + 1; j < 10; ++j)
            EXPECT_FALSE (a.getBounds().intersects (editor->getChildComponent (j)->getBounds())) << i << " overlaps " << j;
    }

    // The brand block (top left) stays clear of the header's controls.
    const juce::Rectangle<int> brand (18, 16, 212, 60);
    for (auto which : { presetBox, bypassButton })
        EXPECT_FALSE (brand.intersects (child (*editor, which).getBounds())) << (int) which;

    // Decay is the large knob, centred above a row of five equal knobs read left to right.
    const auto decayBounds = child (*editor, decay).getBounds();
    // Requiring x > previousRight - 1, that is x >= previousRight, lets neighbours touch but not
    // overlap and fixes the left-to-right order.
    int previousRight = 0;
    juce::Rectangle<int> row;
    for (auto which : { size, damp, predelay, width, mix })
    {
        const auto bounds = child (*editor, which).getBounds();
        // Every knob of the row is compared with size, its first member.
        EXPECT_EQ (bounds.getWidth(), child (*editor, size).getWidth());
        EXPECT_EQ (bounds.getY(), child (*editor, size).getY());
        EXPECT_GT (bounds.getX(), previousRight - 1);
        // Each row knob starts at or below the bottom edge of the decay knob.
        EXPECT_GT (bounds.getY(), decayBounds.getBottom() - 1);
        EXPECT_LT (bounds.getWidth() * bounds.getHeight(), decayBounds.getWidth() * decayBounds.getHeight());
        previousRight = bounds.getRight();
        // The first bounds are taken as they are; later ones widen the union, giving the row's
        // full extent.
        row = row.isEmpty() ? bounds : row.getUnion (bounds);
    }
    // Centred within 2 px.
    EXPECT_NEAR (decayBounds.getCentreX(), row.getCentreX(), 2);

    // The meters stand side by side at the right edge, beside every knob.
    EXPECT_GT (child (*editor, inMeter).getX(), row.getRight());
    EXPECT_EQ (child (*editor, inMeter).getBounds().getY(), child (*editor, outMeter).getBounds().getY());
    EXPECT_LT (child (*editor, inMeter).getX(), child (*editor, outMeter).getX());
}

TEST (Editor, SmallerWindowsClampEveryRectangle)
{
    auto processor = makeProcessor();
    auto editor = openEditor (*processor);

    // These widths pin where each header control runs out of room: at 274 the bypass button is
    // gone, and at 366 the preset box is gone while the button is back.
    editor->setSize (274, 200);
    EXPECT_EQ (child (*editor, bypassButton).getWidth(), 0);
    editor->setSize (366, 200);
    EXPECT_EQ (child (*editor, presetBox).getWidth(), 0);
    EXPECT_GT (child (*editor, bypassButton).getWidth(), 0);

    // Every combination, zero sizes included, must leave every child with non-negative width and
    // height.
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
    // Traced: a row 80 wide starting at 18, with the 180-wide knob centred on it, gives x = 18 +
    // (80 - 180) / 2 = -32, so the knob overhangs the left edge.
    EXPECT_EQ (child (*editor, decay).getX(), 18 + (80 - 180) / 2);

    editor->setSize (763, 430); // knob area 643: five columns of 128, 3 left over
    // Traced: 5 * 128 = 640 of the 643, so the mix knob, the fifth column, ends at 18 + 640 - 6 =
    // 652, 6 px short of its column's right edge, and the 3 spare pixels go unused.
    EXPECT_EQ (child (*editor, mix).getRight(), 18 + 5 * 128 - 6);
}

TEST (Editor, PresetBoxListsPresetsAndShowsTheCurrentProgram)
{
    auto processor = makeProcessor();
    // Program index 3 is item id 4, because the ids run from index + 1.
    processor->setCurrentProgram (3);
    // Set after the program, so that a preset reapplied by opening the editor would show up as a
    // changed size.
    setPlain (*processor, "size", 12.0f);

    auto editor = openEditor (*processor);
    auto& box = child<juce::ComboBox> (*editor, presetBox);
    ASSERT_EQ (box.getNumItems(), 5);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (box.getItemText (i), Presets::getFactoryPresets()[(size_t) i].name);
        EXPECT_EQ (box.getItemId (i), i + 1);
    }
    EXPECT_EQ (box.getSelectedId(), 4);
    EXPECT_EQ (box.getText(), "Ambient Wash");
    // Opening the editor changed nothing.
    EXPECT_EQ (processor->getChosenProgram(), 3);
    EXPECT_FLOAT_EQ (getPlain (*processor, "size"), 12.0f);

    auto fresh = makeProcessor();
    auto freshEditor = openEditor (*fresh);
    // A fresh processor shows the first preset.
    EXPECT_EQ (child<juce::ComboBox> (*freshEditor, presetBox).getText(), "Vocal Plate");
}

// Records each index passed to chooseProgram, then applies it as usual, so the tests can count how
// often the editor applies a preset.
struct CountingProcessor : VellProcessor
{
    std::vector<int> programCalls;
    void chooseProgram (int index) override
    {
        programCalls.push_back (index);
        VellProcessor::chooseProgram (index);
    }
};

TEST (Editor, ChoosingAPresetAppliesItOnce)
{
    CountingProcessor processor;
    VellEditor editor (processor);
    auto& box = child<juce::ComboBox> (editor, presetBox);

    // Id 3 is preset index 2, and size 85 comes from that preset.
    box.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (processor.programCalls, (std::vector<int> { 2 }));
    EXPECT_FLOAT_EQ (getPlain (processor, "size"), 85.0f);

    setPlain (processor, "size", 10.0f);
    box.setSelectedId (3, juce::sendNotificationSync); // set again by code: no choice, no call
    EXPECT_EQ (processor.programCalls.size(), 1u);
    // The value set by hand survives, which proves the preset was not applied a second time.
    EXPECT_FLOAT_EQ (getPlain (processor, "size"), 10.0f);
}

// Picking the item already on display is still applied. Size moves from the default 55 to the
// preset's 45, so the values did change.
TEST (Editor, ChoosingTheShownPresetAppliesIt)
{
    // A new instance shows "Vocal Plate" while its knobs hold the defaults.
    CountingProcessor processor;
    VellEditor editor (processor);
    auto& box = child<qor::ui::ReselectableComboBox> (editor, presetBox);
    ASSERT_EQ (box.getText(), "Vocal Plate");
    ASSERT_FLOAT_EQ (getPlain (processor, "size"), 55.0f);

    // Id 1 is index 0, the shown "Vocal Plate".
    box.itemPicked (1); // picked from the menu: the item on display
    EXPECT_EQ (processor.programCalls, (std::vector<int> { 0 }));
    EXPECT_FLOAT_EQ (getPlain (processor, "size"), 45.0f);
    EXPECT_FLOAT_EQ (getPlain (processor, "decay"), 1.8f);

    box.itemPicked (2); // another item: one call, through the (asynchronous) change
    // The change notification arrives through the message loop, so it must be pumped before the
    // call shows up.
    pumpMessages();
    EXPECT_EQ (processor.programCalls, (std::vector<int> { 0, 1 }));
    EXPECT_EQ (box.getSelectedId(), 2);
}

TEST (Editor, PresetBoxFollowsProgramChangesFromTheHost)
{
    auto processor = makeProcessor();
    auto editor = openEditor (*processor);
    auto& box = child<qor::ui::ReselectableComboBox> (*editor, presetBox);
    ASSERT_EQ (box.getText(), "Vocal Plate");

    // The host's program interface, from another thread as hosts may, while
    // audio runs.
    auto block = noise (2, 64);
    // One block is processed before the program changes start.
    processInBlocks (*processor, block, 64);
    const struct
    {
        int program;
        const char* name;
    } changes[] = { { 4, "Tight Drums" }, { 2, "Big Hall" }, { 0, "Vocal Plate" } };
    for (const auto& change : changes)
    {
        // The program is set off the message thread, so the box can only catch up through messages
        // pumped below.
        onAnotherThread ([&] { processor->setCurrentProgram (change.program); });
        // Polls every 20 ms for at most 2000 ms and stops as soon as the box shows the name. The
        // EXPECT below then reports a timeout.
        for (int waited = 0; waited < 2000 && box.getText() != change.name; waited += 20)
        {
            juce::Thread::sleep (20);
            pumpMessages();
        }
        EXPECT_EQ (box.getText(), change.name);
        EXPECT_EQ (processor->getCurrentProgram(), change.program); // the box only shows it: no program call back
    }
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

    // Checked straight away, without pumping, so a parameter change must reach the button at once.
    setPlain (*processor, "bypass", 0.0f);
    EXPECT_FALSE (button.getToggleState());
    setPlain (*processor, "bypass", 1.0f);
    EXPECT_TRUE (button.getToggleState());
}

// Returns the slider's first Label child, its value box, or nullptr when it has none.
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
    // The knob is 130 tall: the caption takes the top 16 px and the slider the remaining 114, both
    // at the knob's full width.
    EXPECT_EQ (small.getLabel().getBounds(), juce::Rectangle<int> (0, 0, 116, 16));
    EXPECT_EQ (small.getSlider().getBounds(), juce::Rectangle<int> (0, 16, 116, 114));
    EXPECT_EQ (small.getLabel().getText(), "SIZE");
    EXPECT_EQ (small.getSlider().getTextFromValue (small.getSlider().getValue()), "55%");
    EXPECT_EQ (small.getSlider().getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (small.getSlider().getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_EQ (small.getSlider().getTextBoxWidth(), 72);
    EXPECT_EQ (small.getSlider().getTextBoxHeight(), 16);
    // The value box took our look-and-feel: no outline.
    EXPECT_EQ (findValueBox (small.getSlider())->findColour (juce::Label::outlineColourId), juce::Colours::transparentBlack);

    auto& large = child<qor::ui::LabeledKnob> (*editor, decay);
    // Here the knob is 190 tall, so the slider gets 190 - 16 = 174.
    EXPECT_EQ (large.getSlider().getBounds(), juce::Rectangle<int> (0, 16, 180, 174));
    EXPECT_EQ (large.getSlider().getTextFromValue (large.getSlider().getValue()), "2.50 s");

    const auto& theme = qor::ui::mutableTheme();
    EXPECT_EQ (large.getLabel().findColour (juce::Label::textColourId), theme.textDim);
    EXPECT_EQ (large.getLabel().getFont().getHeight(), theme.fontSizeM);
    EXPECT_TRUE (large.getLabel().getFont().isBold());

    const std::pair<const char*, EditorChild> captions[] = { { "DECAY", decay },
                                                             { "DAMP", damp },
                                                             { "PRE", predelay },
                                                             { "WIDTH", width },
                                                             { "MIX", mix } };
    for (const auto& [caption, which] : captions)
        EXPECT_EQ (child<qor::ui::LabeledKnob> (*editor, which).getLabel().getText(), caption);
}

TEST (Knob, ShortKnobsGiveTheCaptionEverything)
{
    auto processor = makeProcessor();
    qor::ui::LabeledKnob knob (processor->apvts, "mix", "MIX");
    // At 16 px the caption takes everything and the slider gets 0 px; one more pixel goes entirely
    // to the slider.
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
    // The parameter takes the typed 72.5 exactly, while the box shows it as a whole percent,
    // "72%".
    box->setText ("72.5", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (getPlain (*processor, "mix"), 72.5f);
    EXPECT_EQ (box->getText(), "72%");

    const auto centre = slider.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    // A click count of 2 makes the event a double-click at the slider's centre.
    const juce::MouseEvent doubleClick (juce::Desktop::getInstance().getMainMouseSource(), centre, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                        &slider, &slider, now, centre, now, 2, false);
    slider.mouseDoubleClick (doubleClick);
    // A double-click resets the knob to 30, the value the box showed at the start.
    EXPECT_FLOAT_EQ (getPlain (*processor, "mix"), 30.0f);

    setPlain (*processor, "mix", 64.0f); // host automation moves the knob
    EXPECT_DOUBLE_EQ (slider.getValue(), 64.0);
}

TEST (Knob, ATypoNeverChangesTheSound)
{
    auto processor = makeProcessor();
    auto editor = openEditor (*processor);
    auto* mixBox = findValueBox (child<qor::ui::LabeledKnob> (*editor, mix).getSlider());
    auto* decayBox = findValueBox (child<qor::ui::LabeledKnob> (*editor, decay).getSlider());
    ASSERT_NE (mixBox, nullptr);
    ASSERT_NE (decayBox, nullptr);

    // Text that does not parse leaves the parameter alone and restores the box's text.
    mixBox->setText ("abc", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (getPlain (*processor, "mix"), 30.0f);
    EXPECT_EQ (mixBox->getText(), "30%");

    // A value in milliseconds is converted to seconds.
    decayBox->setText ("1500 ms", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (getPlain (*processor, "decay"), 1.5f);
    EXPECT_EQ (decayBox->getText(), "1.50 s");
    // A comma is accepted as the decimal separator.
    decayBox->setText ("0,75", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (getPlain (*processor, "decay"), 0.75f);
}

// WCAG's contrast ratio between two opaque colours (1 to 21).
double contrast (juce::Colour a, juce::Colour b)
{
    const auto luminance = [] (juce::Colour c)
    {
        // Each channel is linearised: low values are divided by 12.92 and the rest raised to the
        // 2.4 power.
        const auto linear = [] (float v) { return v <= 0.03928f ? v / 12.92 : std::pow ((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear (c.getFloatRed()) + 0.7152 * linear (c.getFloatGreen()) + 0.0722 * linear (c.getFloatBlue());
    };
    const auto la = luminance (a), lb = luminance (b);
    // The result is the same in either order. White against black gives (1 + 0.05) / (0 + 0.05) =
    // 21, and equal colours give 1.
    return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
}

TEST (Theme, OneSharedDarkRecordAndThePlatformFonts)
{
    auto& theme = qor::ui::mutableTheme();
    // The same address on every call shows that one record is shared.
    EXPECT_EQ (&theme, &qor::ui::mutableTheme());

    // A dark theme: the background is near black, the text on it well readable.
    EXPECT_LT (theme.background.getPerceivedBrightness(), 0.1f);
    // The text on the background must reach at least 7:1.
    EXPECT_GE (contrast (theme.text, theme.background), 7.0);

    // A write through one reference is what every reader sees next.
    const auto saved = theme.accent;
    theme.accent = juce::Colours::red;
    EXPECT_EQ (qor::ui::mutableTheme().accent, juce::Colours::red);
    // Restored because the record is shared and later tests read the same accent.
    theme.accent = saved;

    const auto mono = qor::ui::monoFont (10.0f, true);
    EXPECT_EQ (mono.getHeight(), 10.0f);
    EXPECT_TRUE (mono.isBold());
    EXPECT_EQ (mono.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
    const auto plain = qor::ui::sansFont (11.0f, false);
    EXPECT_EQ (plain.getHeight(), 11.0f);
    EXPECT_FALSE (plain.isBold());
    EXPECT_EQ (plain.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
}

TEST (LookAndFeel, EveryTextIsReadableOnWhatItIsDrawnOn)
{
    const auto& t = qor::ui::mutableTheme();
    qor::ui::QorLookAndFeel laf;
    // Looks each colour id up in this look-and-feel only.
    const auto colour = [&laf] (int id) { return laf.findColour (id); };

    // Text against its own background, as each control draws it (AA for small text: 4.5).
    const std::tuple<const char*, int, juce::Colour> pairs[] = {
        { "value box", juce::Slider::textBoxTextColourId, colour (juce::ResizableWindow::backgroundColourId) },
        { "label", juce::Label::textColourId, t.background },
        { "preset box", juce::ComboBox::textColourId, colour (juce::ComboBox::backgroundColourId) },
        { "preset menu", juce::PopupMenu::textColourId, colour (juce::PopupMenu::backgroundColourId) },
        { "button off", juce::TextButton::textColourOffId, colour (juce::TextButton::buttonColourId) },
        { "button on", juce::TextButton::textColourOnId, colour (juce::TextButton::buttonOnColourId) },
    };
    for (const auto& [what, textId, background] : pairs)
        EXPECT_GE (contrast (colour (textId), background), 4.5) << what;

    // The window is the theme's background; value boxes draw no outline; the
    // pressed bypass button and the preset arrow carry the accent.
    EXPECT_EQ (colour (juce::ResizableWindow::backgroundColourId), t.background);
    // A fully transparent outline means value boxes draw none.
    EXPECT_EQ (colour (juce::Slider::textBoxOutlineColourId).getAlpha(), 0);
    EXPECT_EQ (colour (juce::TextButton::buttonOnColourId), t.accent);
    EXPECT_EQ (colour (juce::ComboBox::arrowColourId), t.accent);
}
} // namespace
