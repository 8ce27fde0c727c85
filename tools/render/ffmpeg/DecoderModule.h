#pragma once

// What vell-render and its FFmpeg module share. FFmpeg's libraries bring a
// hundred others with them (28 MB of memory, a longer start), so they are
// loaded only for the files that need them: the module links them, and
// vell-render opens it when an input is one of those. Plain C++ only here
// (no JUCE, no exceptions across): both sides are built together.

#include <cstdint>
#include <string>
#include <vector>

namespace vell::ffmpeg
{
// The bytes a decoder reads: a span of the input. Implemented by vell-render.
class Bytes
{
public:
    virtual ~Bytes() = default;
    virtual int64_t size() = 0;
    // Bytes read at `at` (fewer only at the end), or -1 after an error,
    // which vell-render keeps to report once the decoder has returned.
    virtual int readAt (void* into, int count, int64_t at) = 0;
    // Whether vell-render was asked to stop (an interrupt).
    virtual bool stopRequested() = 0;
};

// noSuchTrack: the track asked for is not there (detail: how many are).
enum class Problem { none, notAudio, noAudio, cannotDecode, damaged, endedEarly, readError, stopped, noSuchTrack };

// One audio stream, decoded to float frames at its own rate.
class Decoder
{
public:
    virtual ~Decoder() = default;

    // Appends the next decoded frames, interleaved; false at the end of the
    // stream, or on a problem (problem() then says which).
    virtual bool decodeMore (std::vector<float>& into) = 0;

    virtual double sampleRate() const = 0;
    virtual int numChannels() const = 0;

    Problem problem = Problem::none;
    std::string detail; // the problem in words, as a clause

    // Which audio track is decoded, of how many the input holds (1-based).
    int track = 1, tracks = 1;

    // Packets the decoder skipped as damaged (it resynchronised after each).
    int64_t damagedPackets = 0;
    double firstDamageSeconds = 0.0;
    std::string firstDamageReason;
};

// Opens an audio track of `bytes`: the 1-based `track` among its audio
// tracks, or for 0 the one the file marks as its default, else its first.
// On failure `problem` and `detail` say why and the result is null.
using OpenFunction = Decoder* (*) (Bytes& bytes, int track, Problem& problem, std::string& detail);
constexpr const char* openFunctionName = "vell_ffmpeg_open";

// Whether the first bytes of a stream are those of a container the module
// reads, by FFmpeg's own probe: how a pipe is told from /dev/zero or a text
// when its first bytes carry no mark vell-render knows.
using ProbeFunction = bool (*) (const uint8_t* start, int size);
constexpr const char* probeFunctionName = "vell_ffmpeg_probe";
constexpr const char* moduleName = "vell-render-ffmpeg.so";
} // namespace vell::ffmpeg
