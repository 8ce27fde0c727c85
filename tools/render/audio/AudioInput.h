#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace vell
{
// Audio to render: a file, standard input or the built-in demo.
class AudioSource
{
public:
    virtual ~AudioSource() = default;

    // Fills the block's first numFrames frames from the given position.
    virtual void read (juce::AudioBuffer<float>& block, juce::int64 position, int numFrames) = 0;

    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 length = 0;
    juce::String description;
    int track = 1, tracks = 1; // the audio track read, of how many the input holds

    // What reading found that the user should hear of, one line each
    // (stretches a decoder skipped as damaged).
    juce::StringArray readingNotes;

    // Samples that are NaN or infinite, counted once however often the
    // audio is read (the automatic tail into a pipe reads it twice).
    juce::int64 nonFiniteSamples = 0, firstNonFiniteFrame = -1;
    void countNonFinite (const juce::AudioBuffer<float>& block, juce::int64 position, int numFrames);

private:
    juce::int64 framesCounted = 0;
};

// Finds the format from the content, whatever the file is called, and
// refuses anything that is not playable audio with one clear reason; audio
// that ends before its header said is an error when it is read. The stream
// must be seekable; name is used in messages.
// track: the 1-based audio track to read (--track); 0: the one the file
// marks as its default, else its first.
std::unique_ptr<AudioSource> openAudio (std::unique_ptr<juce::InputStream> stream, const juce::String& name, int track = 0);

std::unique_ptr<AudioSource> makeDemoSource (double sampleRate);

// Why audio of this shape cannot go through the plug-in (mono or stereo
// only, a usable rate), or an empty string.
juce::String describeUnplayable (juce::int64 channels, double sampleRate);

// "it is not audio in a format vell-render reads (…)"
juce::String notAudioProblem();
} // namespace vell
