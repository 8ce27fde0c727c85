#pragma once

#include "core/AutoTail.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

namespace vell
{
class AudioSource;
class AudioWriter;

// How many frames after a sound the reverb can first answer it at the
// processor's settings: the pre-delay, the diffusers and the longest line.
juce::int64 answerFrames (juce::AudioProcessor& processor, double sampleRate);

// Sets the processor's buses to the source's channels and prepares it.
void prepareFor (juce::AudioProcessor& processor, const AudioSource& source, int blockSize);

// Runs the source and then its tail through the processor, block by block,
// into the writer (none: only to measure). tailFrames unset: the automatic
// tail. Checks for an interrupt between blocks and reports the frames done.
// Returns the length of the tail it rendered.
juce::int64 renderAudio (juce::AudioProcessor& processor, AudioSource& source, int blockSize, std::optional<juce::int64> tailFrames,
                         AudioWriter* writer, const std::function<void (juce::int64 framesDone)>& onProgress = {});

// Plays up to the first seconds of the source (without output), so the
// meters have something to show.
void playIntro (juce::AudioProcessor& processor, AudioSource& source, int blockSize, double seconds);
} // namespace vell
