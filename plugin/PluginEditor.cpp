#include "plugin/PluginEditor.h"
#include "plugin/DesktopScale.h"
#include "plugin/Presets.h"
#include "qor/ui/Theme.h"

VellEditor::VellEditor (VellProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p), inMeter (p.getMeterLevels(), qor::ui::MeterComponent::inputMode, "IN"),
      outMeter (p.getMeterLevels(), qor::ui::MeterComponent::outputMode, "OUT")
{
    setLookAndFeel (&lookAndFeel);

    auto& state = processorRef.apvts;
    // Component IDs name the parts for tests and accessibility tools,
    // whatever their order: a knob's is its parameter's.
    const auto makeKnob = [&state] (Params::Index index)
    {
        auto knob = std::make_unique<qor::ui::LabeledKnob> (state, Params::idOf (index), Params::definition (index).caption);
        knob->setComponentID (Params::idOf (index));
        return knob;
    };
    decayKnob = makeKnob (Params::decay);
    sizeKnob = makeKnob (Params::size);
    dampKnob = makeKnob (Params::damp);
    predelayKnob = makeKnob (Params::predelay);
    widthKnob = makeKnob (Params::width);
    mixKnob = makeKnob (Params::mix);

    for (auto* knob : { decayKnob.get(), sizeKnob.get(), dampKnob.get(), predelayKnob.get(), widthKnob.get(), mixKnob.get() })
        addAndMakeVisible (knob);
    presetBox.setComponentID ("presets");
    bypassButton.setComponentID (Params::idOf (Params::bypass));
    inMeter.setComponentID ("inMeter");
    outMeter.setComponentID ("outMeter");
    addAndMakeVisible (presetBox);

    // Filled and selected without notification: opening the window never
    // changes the program.
    presetBox.clear (juce::dontSendNotification);
    int itemId = 1;
    for (const auto& preset : Presets::getFactoryPresets())
        presetBox.addItem (preset.name, itemId++);
    presetBox.setSelectedId (processorRef.getChosenProgram() + 1, juce::dontSendNotification);
    presetBox.onChange = [this]
    {
        if (const int id = presetBox.getSelectedId(); id > 0)
            processorRef.chooseProgram (id - 1);
    };
    // The preset on display is loaded when chosen again: a new instance
    // shows the first preset while its knobs still hold the defaults.
    presetBox.onReselect = [this] (int id) { processorRef.chooseProgram (id - 1); };

    bypassButton.setClickingTogglesState (true);
    addAndMakeVisible (bypassButton);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, Params::idOf (Params::bypass),
                                                                                               bypassButton);

    addAndMakeVisible (inMeter);
    addAndMakeVisible (outMeter);

    // JUCE 7 does not tell a component that it inherits a new look-and-feel
    // when it gets a parent; the knobs were built before they had one, so
    // their value boxes and captions are restyled through ours here.
    sendLookAndFeelChange();

    // One size, whatever the host or the app's window offers: a larger area
    // leaves the layout as it is instead of stretching it.
    setResizeLimits (760, 430, 760, 430);
    setSize (760, 430);

    if (p.wrapperType == juce::AudioProcessor::wrapperType_VST3)
        setScaleFactor (1.0f);

    // A host changes programs through the processor (its preset menu, a
    // preset it loads), on whatever thread it likes: the box reads the
    // current program a few times a second rather than being told.
    startTimerHz (10);
}

// JUCE's VST3 wrapper sets the editor's scale to 1 until the host sends
// another: on a HiDPI desktop a host that sends none would leave the editor
// at 1, so that 1 means the desktop's scale. Any other scale is the host's
// and replaces it, never multiplies it. (A host that sends exactly 1 cannot
// be told from one that sends nothing.) The LV2's entry points do the same
// for LV2 hosts, and the app scales its whole window.
void VellEditor::setScaleFactor (float newScale)
{
    if (processorRef.wrapperType == juce::AudioProcessor::wrapperType_VST3 && newScale == 1.0f)
        newScale = (float) desktopScaleBeyondJuce();
    juce::AudioProcessorEditor::setScaleFactor (newScale);
}

void VellEditor::timerCallback()
{
    const int shown = processorRef.getChosenProgram() + 1;
    if (presetBox.getSelectedId() != shown)
        presetBox.setSelectedId (shown, juce::dontSendNotification);
}

VellEditor::~VellEditor() { setLookAndFeel (nullptr); }

void VellEditor::resized()
{
    auto body = getLocalBounds().reduced (18);
    auto header = body.removeFromTop (56);
    body.removeFromTop (6);

    header.removeFromLeft (230); // the painted brand block
    bypassButton.setBounds (header.removeFromRight (92).reduced (4, 12));
    presetBox.setBounds (header.removeFromRight (150).reduced (4, 14));

    auto meters = body.removeFromRight (76).reduced (6);
    inMeter.setBounds (meters.removeFromLeft (meters.getWidth() / 2).reduced (4));
    outMeter.setBounds (meters.reduced (4));
    body.removeFromRight (8);

    const auto topRow = body.removeFromTop (190);
    decayKnob->setBounds (topRow.withSizeKeepingCentre (180, topRow.getHeight()));

    const int columnWidth = body.getWidth() / 5;
    for (auto* knob : { sizeKnob.get(), dampKnob.get(), predelayKnob.get(), widthKnob.get(), mixKnob.get() })
        knob->setBounds (body.removeFromLeft (columnWidth).reduced (6));
}

void VellEditor::paint (juce::Graphics& g)
{
    const auto& theme = qor::ui::mutableTheme();
    const float centreX = (float) getWidth() * 0.5f;

    g.fillAll (theme.background);

    g.setGradientFill (juce::ColourGradient (theme.secondary.withAlpha ((juce::uint8) 31), centreX, 150.0f,
                                             theme.background.withAlpha ((juce::uint8) 0), centreX, 360.0f, true));
    g.fillRect (getLocalBounds());

    g.setColour (theme.accent);
    g.setFont (qor::ui::monoFont (theme.fontSizeXS + 1.0f, true));
    g.drawText ("QOR", juce::Rectangle<float> (20.0f, 16.0f, 60.0f, 14.0f), juce::Justification::left, true);

    g.setColour (theme.text);
    g.setFont (qor::ui::sansFont (theme.fontSizeXL, true));
    g.drawText ("VELL", juce::Rectangle<float> (20.0f, 28.0f, 360.0f, 30.0f), juce::Justification::left, true);

    g.setColour (theme.textFaint);
    g.setFont (qor::ui::sansFont (theme.fontSizeXS + 1.0f, false));
    g.drawText ("Warm FDN reverb", juce::Rectangle<float> (20.0f, 58.0f, 360.0f, 16.0f), juce::Justification::left, true);
}
