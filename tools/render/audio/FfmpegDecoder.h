#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace vell
{
namespace ffmpeg
{
class Decoder;
}

// The first audio stream of a byte range of a stream (a whole file, or one
// link of a chained Ogg), decoded by FFmpeg to float frames at the stream's
// own rate: no resampling, no mixing of channels. FFmpeg only reads the
// bytes it is handed (it opens no file, URL or playlist the input names),
// and its log goes into the messages, never to the terminal. FFmpeg lives
// in a module of vell-render's own, loaded the first time one is needed.
// Failures are thrown as ToolError, naming `name`.
class FfmpegDecoder
{
public:
    // track: the 1-based audio track to decode; 0: the one the file marks
    // as its default, else its first.
    FfmpegDecoder (juce::InputStream& stream, juce::int64 start, juce::int64 end, const juce::String& name, int track = 0);
    ~FfmpegDecoder();

    // The next decoded frames, interleaved, appended to `into`; false at
    // the end of the stream.
    bool decodeMore (std::vector<float>& into);

    double sampleRate() const;
    int numChannels() const;
    int track() const;  // the audio track decoded, 1-based
    int tracks() const; // how many audio tracks the input holds

    // Packets the decoder could not decode and skipped (it resynchronised
    // after each), where the first one was, and what FFmpeg said of it.
    juce::int64 damagedPackets() const;
    double firstDamageSeconds() const;
    juce::String firstDamageReason() const;

private:
    class StreamBytes;
    std::unique_ptr<StreamBytes> bytes;
    std::unique_ptr<ffmpeg::Decoder> decoder;
    juce::String name;

    [[noreturn]] void failFor (bool opening);
};

// Whether a stream's first bytes are those of a format FFmpeg reads for
// vell-render (MP3, Ogg, MP4/M4A, Matroska/WebM…), not libsndfile.
bool isForFfmpeg (const uint8_t* start, size_t size);

// Whether FFmpeg's probe finds a container vell-render reads in these
// bytes; false too when the module cannot be loaded.
bool ffmpegRecognises (const uint8_t* start, size_t size);
} // namespace vell
