#pragma once

#include <juce_core/juce_core.h>

namespace vell
{
// What a WAV, AIFF or FLAC file's header says, read by hand. JUCE's readers
// are forgiving: a header cut short, an impossible bit depth or a data size
// larger than the file all turn into silence. Reading the header ourselves
// lets vell-render refuse such a file, and print its counts as the file
// states them.
struct AudioHeader
{
    enum class Container { unknown, wav, aiff, flac };

    Container container = Container::unknown;
    juce::String problem; // set: why the file cannot be rendered ("is cut short inside its header")
    juce::int64 channels = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool isFloat = false;
    juce::int64 frames = -1;    // -1: the header does not say
    juce::int64 dataOffset = 0; // WAV and AIFF: where the samples start

    // A WAV written into a pipe cannot go back to fill in its sizes and
    // leaves them 0 or 0xffffffff: its audio is whatever follows. Where the
    // data chunk's size field is, for a reader that needs it filled in.
    bool lengthUnstated = false;
    juce::int64 dataSizeOffset = 0;

    bool isKnown() const noexcept { return container != Container::unknown; }
};

// Why audio of this shape cannot go through the plug-in (mono or stereo
// only, a usable rate), or an empty string.
juce::String describeUnplayable (juce::int64 channels, double sampleRate);

// How many bytes startsLikeAudio() needs to decide.
constexpr size_t startOfAudioSize = 12;

// Whether a stream's first bytes are those of a format vell-render reads
// (WAV, RF64, AIFF, FLAC, Ogg): enough to refuse /dev/zero or a text
// before reading on.
bool startsLikeAudio (const uint8_t* start, size_t size);

// "it is not audio in a format vell-render reads (…)"
juce::String notAudioProblem();

// Reads the header at the stream's start; any other content is "unknown"
// and left to the format readers to recognise.
AudioHeader inspectHeader (juce::InputStream& stream);
} // namespace vell
