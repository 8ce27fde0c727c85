/*
 * Decodes a byte range of an input through FFmpeg, which lives in a separately loaded module
 * reached only through two function pointers. loadModuleFunctions resolves those once per process;
 * StreamBytes hands the module the range and holds back any ToolError until the module returns;
 * FfmpegDecoder turns the module's problem codes into ToolErrors naming the input. The two free
 * functions classify a stream's first bytes: isForFfmpeg by signature alone, ffmpegRecognises by
 * the module's probe.
 */
#include "audio/FfmpegDecoder.h"

#include "audio/AudioInput.h"
#include "ffmpeg/DecoderModule.h"
#include "files/Interrupt.h"
#include "files/ToolError.h"

#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace vell
{
namespace
{
// The module beside vell-render (a build tree), or where the package puts
// it: PREFIX/lib/qor-vell/vell-render beside PREFIX/bin. Found from the program's own
// place, never from the environment.
struct ModuleFunctions
{
    ffmpeg::OpenFunction open = nullptr;
    ffmpeg::ProbeFunction probe = nullptr;
};

ModuleFunctions loadModuleFunctions (juce::String& problem)
{
    // call_once caches the result, failure included: after the first call every caller gets the
    // same functions and the same reason without touching the file system again.
    static std::once_flag once;
    static ModuleFunctions functions;
    static juce::String why;
    std::call_once (once,
                    []
                    {
        char self[4096] {};
        // readlink adds no terminating zero, so the path is built from the length it returns.
        const auto length = ::readlink ("/proc/self/exe", self, sizeof self - 1);
        const auto folder = length > 0 ? juce::File (juce::String::fromUTF8 (self, (int) length)).getParentDirectory() : juce::File();
        for (const auto& candidate : { folder.getChildFile (ffmpeg::moduleName),
                                       folder.getChildFile ("../lib/qor-vell/vell-render").getChildFile (ffmpeg::moduleName) })
        {
            // The first candidate that exists decides: if it cannot be opened or lacks either
            // symbol, dlerror's text is kept and the other candidate is not tried.
            if (! candidate.existsAsFile())
                continue;
            if (void* module = ::dlopen (candidate.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL))
            {
                functions.open = reinterpret_cast<ffmpeg::OpenFunction> (::dlsym (module, ffmpeg::openFunctionName));
                functions.probe = reinterpret_cast<ffmpeg::ProbeFunction> (::dlsym (module, ffmpeg::probeFunctionName));
                if (functions.open != nullptr && functions.probe != nullptr)
                    return;
                // Both functions or neither: a module with only one of them is treated as not
                // loaded.
                functions = {};
            }
            why = ::dlerror();
            return;
        }
        why = juce::String (ffmpeg::moduleName) + " is not beside vell-render nor in ../lib/qor-vell/vell-render";
    });
    problem = why;
    return functions;
}

ffmpeg::OpenFunction loadModule (juce::String& problem) { return loadModuleFunctions (problem).open; }
} // namespace

// A span of the input as the module reads it. Our streams throw; the module
// is C underneath and must not be unwound, so an error is kept here and
// raised again once the module has returned.
class FfmpegDecoder::StreamBytes : public ffmpeg::Bytes
{
public:
    StreamBytes (juce::InputStream& s, juce::int64 from, juce::int64 to) : stream (s), start (from), end (to) {}

    int64_t size() override { return end - start; }

    int readAt (void* into, int count, int64_t at) override
    {
        try
        {
            stream.setPosition (start + at);
            // The read is clamped to the range's end, so one link never reads into the next one's
            // bytes.
            return stream.read (into, (int) juce::jmin<juce::int64> (count, end - start - at));
        }
        catch (const ToolError& failure)
        {
            // -1 reports the failure to the module; rethrowError raises the kept error once
            // control is back in C++.
            error = failure;
            return -1;
        }
    }

    // Lets the module stop a long decode when an interrupt is pending, without anything being
    // thrown through it.
    bool stopRequested() override { return pendingInterrupt() != 0; }

    void rethrowError()
    {
        if (error)
            throw *error;
    }

private:
    juce::InputStream& stream;
    juce::int64 start, end;
    std::optional<ToolError> error;
};

FfmpegDecoder::FfmpegDecoder (juce::InputStream& stream, juce::int64 start, juce::int64 end, const juce::String& n, int track)
    : bytes (std::make_unique<StreamBytes> (stream, start, end)), name (n)
{
    juce::String missing;
    const auto open = loadModule (missing);
    if (open == nullptr)
        fail ("cannot read " + quoted (name) + ": decoding it needs vell-render's FFmpeg module, which cannot be loaded (" + missing + ")");

    ffmpeg::Problem problem = ffmpeg::Problem::none;
    std::string detail;
    decoder.reset (open (*bytes, track, problem, detail));
    if (decoder == nullptr)
    {
        // A kept stream error explains the failure better than the module's problem code, so it is
        // raised first.
        bytes->rethrowError();
        const auto words = juce::String (detail);
        switch (problem)
        {
            case ffmpeg::Problem::noAudio:
                fail (quoted (name) + " holds no audio");
            case ffmpeg::Problem::cannotDecode:
                fail (quoted (name) + " uses an encoding vell-render cannot decode (" + words + ")");
            case ffmpeg::Problem::damaged:
                fail (quoted (name) + " is damaged: " + words);
            case ffmpeg::Problem::endedEarly:
                fail ("cannot read " + quoted (name) + ": " + words);
            case ffmpeg::Problem::noSuchTrack:
                // For this problem detail holds the number of audio tracks, which the message uses
                // as the top of --track's range.
                failUsage (quoted (name) + " has " + words + " audio tracks; --track takes 1 to " + words);
            case ffmpeg::Problem::notAudio:
            // What only a decoder that opened can meet: not here.
            case ffmpeg::Problem::none:
            case ffmpeg::Problem::readError:
            case ffmpeg::Problem::stopped:
                fail ("cannot read " + quoted (name) + ": "
                      + (words.isEmpty() ? notAudioProblem() : "it is not audio in a format vell-render reads (" + words + ")"));
        }
    }
}

FfmpegDecoder::~FfmpegDecoder() = default;

bool FfmpegDecoder::decodeMore (std::vector<float>& into)
{
    if (decoder->decodeMore (into))
        return true;
    // When the module stops, causes are checked in order: a stream failure, an interrupt, then the
    // module's own problem; none means a clean end.
    bytes->rethrowError();
    throwIfInterrupted();
    if (decoder->problem == ffmpeg::Problem::none)
        return false;
    if (decoder->problem == ffmpeg::Problem::cannotDecode)
        fail (quoted (name) + " uses an encoding vell-render cannot decode (" + juce::String (decoder->detail) + ")");
    fail ("cannot read " + quoted (name) + ": " + juce::String (decoder->detail));
}

double FfmpegDecoder::sampleRate() const { return decoder->sampleRate(); }
int FfmpegDecoder::numChannels() const { return decoder->numChannels(); }
int FfmpegDecoder::track() const { return decoder->track; }
int FfmpegDecoder::tracks() const { return decoder->tracks; }
juce::int64 FfmpegDecoder::damagedPackets() const { return decoder->damagedPackets; }
double FfmpegDecoder::firstDamageSeconds() const { return decoder->firstDamageSeconds; }
juce::String FfmpegDecoder::firstDamageReason() const { return juce::String (decoder->firstDamageReason); }

bool ffmpegRecognises (const uint8_t* start, size_t size)
{
    juce::String missing;
    const auto probe = loadModuleFunctions (missing).probe;
    // With no module this is false rather than an error.
    return probe != nullptr && probe (start, (int) size);
}

bool isForFfmpeg (const uint8_t* start, size_t size)
{
    const auto is = [start, size] (const char* id, size_t offset = 0)
    { return size >= offset + std::strlen (id) && std::memcmp (start + offset, id, std::strlen (id)) == 0; };
    // Eleven set sync bits: 0xff, then the top three bits of the next byte.
    const bool mpegFrameSync = size >= 2 && start[0] == 0xff && (start[1] & 0xe0) == 0xe0; // MP3, ADTS AAC
    // A match on these signatures alone routes the stream to FFmpeg; ftyp is looked for at offset
    // 4, after the box size.
    return is ("OggS") || is ("ID3") || mpegFrameSync || is ("ftyp", 4) || is ("\x1a\x45\xdf\xa3");
}
} // namespace vell
