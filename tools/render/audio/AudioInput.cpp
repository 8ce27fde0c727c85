/*
 * Opens input audio for rendering: openAudio checks the header, tries libsndfile through
 * SoundFileSource and otherwise passes the stream to openDecodedAudio, and labels the result for
 * messages. SoundFileSource reads through StreamFile, which patches size fields as bytes pass, so
 * libsndfile sees what checkHeader found in place of what the file states. Sources are read block
 * by block through read(); SoundFileSource seeks only when a block does not follow the previous
 * one, and fails rather than returning fewer frames than asked. countNonFinite keeps a high-water
 * mark so that audio read twice is counted once.
 */
#include "audio/AudioInput.h"

#include "audio/DecodedInput.h"
#include "audio/DemoSignal.h"
#include "audio/FfmpegDecoder.h"
#include "audio/HeaderCheck.h"
#include "audio/SoundFile.h"
#include "files/ToolError.h"

#include <cmath>
#include <cstring>

namespace vell
{
namespace
{
// A seekable input stream as libsndfile reads it.
class StreamFile : public VirtualFile
{
public:
    StreamFile (std::shared_ptr<juce::InputStream> s, const HeaderFindings& findings) : stream (std::move (s))
    {
        // A field position of -1 disables that patch; read() tests field >= 0 before touching any
        // byte.
        std::copy (std::begin (findings.unstatedSizeFields), std::end (findings.unstatedSizeFields), std::begin (unstated));
        rf64SizeField = findings.rf64DataSizeField;
        for (int i = 0; i < 8; ++i)
            rf64Size[i] = (uint8_t) (findings.rf64DataSizeHeld >> (8 * i));
    }

    sf_count_t length() override { return stream->getTotalLength(); }
    bool atEnd() { return stream->getPosition() >= stream->getTotalLength(); }
    sf_count_t tell() override { return stream->getPosition(); }
    sf_count_t seekTo (sf_count_t position) override { return stream->setPosition (position) ? stream->getPosition() : -1; }
    sf_count_t read (void* into, sf_count_t count) override
    {
        const auto from = stream->getPosition();
        // InputStream::read takes an int, so one call reads at most INT_MAX bytes; libsndfile gets
        // the shorter count.
        const int got = stream->read (into, (int) juce::jmin<sf_count_t> (count, std::numeric_limits<int>::max()));
        // Only the part of each 4-byte field inside this read is overwritten. Example: a field at
        // 40 and a read of 4096 bytes from 0 sets bytes 40 to 43 to 0xff; a read starting at 42
        // sets only its first two bytes.
        for (const auto field : unstated)
            for (auto i = juce::jmax (from, field); field >= 0 && i < juce::jmin (from + got, field + 4); ++i)
                static_cast<uint8_t*> (into)[i - from] = 0xff;
        for (auto i = juce::jmax (from, rf64SizeField); rf64SizeField >= 0 && i < juce::jmin (from + got, rf64SizeField + 8); ++i)
            static_cast<uint8_t*> (into)[i - from] = rf64Size[i - rf64SizeField];
        return got;
    }

private:
    std::shared_ptr<juce::InputStream> stream;
    juce::int64 unstated[2] {};
    juce::int64 rf64SizeField = -1;
    uint8_t rf64Size[8] {};
};

// A file libsndfile reads, with a length it states: frames as floats
// (integers scaled by 2^-(bits-1)).
class SoundFileSource : public AudioSource
{
public:
    // Leaves the file unopened (isOpen() false) where FFmpeg is to read it:
    // a format or encoding libsndfile does not know, or a length it cannot
    // tell (a FLAC streamed without its total).
    SoundFileSource (std::shared_ptr<juce::InputStream> stream, const HeaderFindings& findings, bool isCaf, const juce::String& n)
        : name (n)
    {
        input = std::make_unique<StreamFile> (std::move (stream), findings);

        SF_INFO info {};
        file.reset (sf_open_virtual (&VirtualFile::callbacks, SFM_READ, &info, input.get()));
        // Errors thrown by the stream during opening surface here rather than as a generic
        // libsndfile failure.
        input->rethrowError();
        if (file == nullptr)
        {
            // FFmpeg takes formats libsndfile does not know, and the codecs
            // of CAF it does not (ALAC, AAC); a WAV or AIFF it cannot read
            // is damaged, not for another reader to guess at.
            const auto problem = soundFileProblem (nullptr);
            // Only an unrecognised format, or a CAF whose codec libsndfile lacks, leaves the
            // source unopened for the other reader; any other open failure is fatal.
            if (sf_error (nullptr) == SF_ERR_UNRECOGNISED_FORMAT
                || (isCaf && (problem.containsIgnoreCase ("unsupported encoding") || problem.containsIgnoreCase ("unimplemented format"))))
                return;
            fail (quoted (name) + " is damaged: " + soundFileProblem (nullptr));
        }

        if (const auto unplayable = describeUnplayable (info.channels, info.samplerate); unplayable.isNotEmpty())
            fail (quoted (name) + " " + unplayable);
        numChannels = info.channels;
        sampleRate = info.samplerate;
        length = info.frames;
        // A shorter frame count from findings (factFrames) caps libsndfile's own; a longer one is
        // ignored.
        if (findings.factFrames >= 0 && findings.factFrames < length)
            length = findings.factFrames;
        // Closing here makes isOpen() false, so openAudio falls back to openDecodedAudio for files
        // of unknown length.
        if (length <= 0 || length == SF_COUNT_MAX)
            file.reset();
    }

    bool isOpen() const { return file != nullptr; }

    void read (juce::AudioBuffer<float>& block, juce::int64 position, int numFrames) override
    {
        // next is where the previous block ended; sequential reads skip the seek.
        if (position != next)
        {
            const auto at = sf_seek (file.get(), position, SEEK_SET);
            input->rethrowError();
            if (at != position)
                fail ("cannot read " + quoted (name) + ": " + soundFileProblem (file.get()));
        }
        interleaved.resize ((size_t) numFrames * (size_t) numChannels);
        const auto got = sf_readf_float (file.get(), interleaved.data(), numFrames);
        input->rethrowError();
        // An error before the stream's end is a read failure; an error at its end is reported
        // below as an early end.
        if (sf_error (file.get()) != SF_ERR_NO_ERROR && ! input->atEnd())
            fail ("cannot read " + quoted (name) + ": " + soundFileProblem (file.get()));
        // Fewer frames than the header promised: the file was cut short, or
        // shortened while it was being read. Never made up as silence.
        if (got != numFrames || (sf_error (file.get()) != SF_ERR_NO_ERROR && input->atEnd()))
            fail ("cannot read " + quoted (name) + ": it ended early, at frame " + juce::String (position + got) + " of "
                  + juce::String (length) + " (cut short, or shortened while it was being read)");
        // next advances only after a full block, since every shorter read has failed above.
        next = position + numFrames;

        // libsndfile delivers frames interleaved; each channel is copied out by stride. Example:
        // stereo frame 3 channel 1 is at 3 * 2 + 1 = 7.
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* out = block.getWritePointer (ch);
            for (int i = 0; i < numFrames; ++i)
                out[i] = interleaved[(size_t) (i * numChannels + ch)];
        }
    }

private:
    std::unique_ptr<StreamFile> input; // outlives the file
    SoundFile file;
    juce::String name;
    juce::int64 next = 0;
    std::vector<float> interleaved;
};

class BufferSource : public AudioSource
{
public:
    explicit BufferSource (juce::AudioBuffer<float> a) : audio (std::move (a)) {}

    // Copies straight from the held buffer; position + numFrames must lie within it.
    void read (juce::AudioBuffer<float>& block, juce::int64 position, int numFrames) override
    {
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, audio, ch, (int) position, numFrames);
    }

private:
    juce::AudioBuffer<float> audio;
};
} // namespace

juce::String describeUnplayable (juce::int64 channels, double sampleRate)
{
    if (channels != 1 && channels != 2)
        return "has " + juce::String (channels) + " channels; QOR VELL takes mono or stereo";
    if (! (sampleRate > 0.0))
        return "has a sample rate of 0 Hz";
    if (sampleRate < 1000.0 || sampleRate > 1.0e6)
        return "has a sample rate of " + juce::String (sampleRate) + " Hz; vell-render renders 1 kHz to 1 MHz";
    return {};
}

juce::String notAudioProblem()
{
    return "it is not audio in a format vell-render reads (WAV, AIFF, FLAC, Ogg, MP3 and the others 'vell-render --help' lists)";
}

std::unique_ptr<AudioSource> openAudio (std::unique_ptr<juce::InputStream> unique, const juce::String& name, int track)
{
    std::shared_ptr<juce::InputStream> stream = std::move (unique);
    const auto findings = checkHeader (*stream);
    if (findings.problem.isNotEmpty())
        fail (quoted (name) + " " + findings.problem);

    uint8_t start[12] {};
    // These 12 bytes are only for the format sniffers below; the stream is rewound before any
    // reader starts.
    const auto startSize = (size_t) juce::jmax (0, stream->read (start, (int) sizeof start));
    stream->setPosition (0);

    const auto startsWith = [&] (const char* id) { return startSize >= 4 && std::memcmp (start, id, 4) == 0; };
    std::unique_ptr<AudioSource> source;
    // libsndfile is tried only when checkHeader and isForFfmpeg leave the file to it.
    if (! findings.readToEnd && ! findings.compressedForFfmpeg && ! isForFfmpeg (start, startSize))
    {
        auto soundFile = std::make_unique<SoundFileSource> (stream, findings, startsWith ("caff"), name);
        if (soundFile->isOpen())
            source = std::move (soundFile);
    }
    if (source == nullptr)
        source = openDecodedAudio (stream, startsWith ("OggS"), name, track);
    // A --track beyond what the source holds is a usage error rather than a read failure.
    if (track > source->tracks)
        failUsage (quoted (name) + " has 1 audio track; --track takes 1");
    source->description = printable (name);
    if (source->tracks > 1)
        source->description << ", track " << source->track << " of " << source->tracks;
    return source;
}

void AudioSource::countNonFinite (const juce::AudioBuffer<float>& block, juce::int64 position, int numFrames)
{
    // Frames before framesCounted were counted on an earlier pass. Example: framesCounted 1000,
    // position 768, numFrames 512 gives from 232, so frames 1000 to 1279 are counted and
    // framesCounted becomes 1280.
    const auto from = (int) juce::jlimit<juce::int64> (0, numFrames, framesCounted - position);
    for (int i = from; i < numFrames; ++i)
        for (int ch = 0; ch < numChannels; ++ch)
            if (! std::isfinite (block.getSample (ch, i)))
            {
                // Only the first non-finite sample records its frame; later ones only add to the
                // count.
                if (nonFiniteSamples++ == 0)
                    firstNonFiniteFrame = position + i;
            }
    framesCounted = juce::jmax (framesCounted, position + numFrames);
}

// Wraps the generated demo signal in a BufferSource whose length and channels are taken from the
// buffer itself.
std::unique_ptr<AudioSource> makeDemoSource (double sampleRate)
{
    auto demo = makeDemoSignal (sampleRate);
    const auto channels = demo.getNumChannels();
    const auto frames = demo.getNumSamples();
    auto source = std::make_unique<BufferSource> (std::move (demo));
    source->sampleRate = sampleRate;
    source->numChannels = channels;
    source->length = frames;
    source->description = "built-in demo";
    return source;
}
} // namespace vell
