#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vell
{
class AudioSource;
class WavStreamWriter;

// Sets the processor's buses to the source's channels and prepares it.
void prepareFor (juce::AudioProcessor& processor, const AudioSource& source, int blockSize);

// Runs the source and then tailFrames of silence through the processor,
// block by block, into the writer. Checks for an interrupt between blocks.
// Returns the output's peak.
float renderAudio (juce::AudioProcessor& processor, AudioSource& source, int blockSize, juce::int64 tailFrames,
                   WavStreamWriter& writer, bool showProgress);

// Plays up to the first seconds of the source (without output), so the
// meters have something to show.
void playIntro (juce::AudioProcessor& processor, AudioSource& source, int blockSize, double seconds);
} // namespace vell
