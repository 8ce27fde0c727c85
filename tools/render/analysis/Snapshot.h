#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vell
{
// Paints the processor's editor, its meters showing the current levels,
// and encodes it by the file name's extension (.png, or .jpg/.jpeg).
juce::MemoryBlock snapshotEditor (juce::AudioProcessor& processor, const juce::String& fileName, juce::Point<int>& size);
} // namespace vell
