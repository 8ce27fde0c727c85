/*
 * Renders the processor's editor to an encoded image in memory. Meters are ticked once so they
 * show current levels, the whole editor is captured at scale 1, and its size is passed back
 * through size. The picture is encoded as PNG when the name ends in .png (any case) and otherwise
 * as JPEG at quality 0.92.
 */
#include "analysis/Snapshot.h"

#include "files/ToolError.h"

#include "qor/ui/MeterComponent.h"

namespace vell
{
juce::MemoryBlock snapshotEditor (juce::AudioProcessor& processor, const juce::String& fileName, juce::Point<int>& size)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    // Only the editor's direct children are searched for meters.
    for (auto* child : editor->getChildren())
        if (auto* meter = dynamic_cast<qor::ui::MeterComponent*> (child))
            meter->timerCallback();

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    size = { image.getWidth(), image.getHeight() };

    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.92f);
    juce::ImageFileFormat& format = fileName.toLowerCase().endsWith (".png") ? static_cast<juce::ImageFileFormat&> (png) : jpeg;

    juce::MemoryBlock encoded;
    juce::MemoryOutputStream stream (encoded, false);
    // A failed encoding ends the run with a file error (exit code 1).
    if (! format.writeImageToStream (image, stream))
        fail ("cannot encode the picture for '" + fileName + "'");
    stream.flush();
    return encoded;
}
} // namespace vell
