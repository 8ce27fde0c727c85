/*
 * Writes rendered audio through libsndfile in the requested encoding: makeAudioWriter builds a
 * SoundFileWriter, which picks an OutputTarget by whether the output can seek and what the format
 * needs. A seekable output gets SeekableTarget; lossy formats and FLAC going to a pipe are
 * spooled; uncompressed audio into a pipe gets ForwardTarget with its final header computed
 * beforehand by headerAfter, which requires a known length. write() measures each block, converts
 * it to floats or quantised integers and hands it to libsndfile; finish() must follow the last
 * write and closes the file before finishing the target.
 */
#include "audio/AudioOutput.h"

#include "audio/OutputTargets.h"
#include "audio/Quantiser.h"
#include "audio/SoundFile.h"
#include "files/FileTargets.h"
#include "files/Interrupt.h"

#include <cmath>

namespace vell
{
namespace
{
// The largest audio data an AIFF file can state: its sizes are 32 bits.
constexpr juce::int64 largestAiffData = 0xffff0000ll;

// A format listed with no bit depths is treated as lossy; its encoder chooses the samples.
bool isLossy (OutputFormat format) { return infoOf (format).bits.empty(); }

int soundFileFormat (const OutputEncoding& encoding)
{
    if (isLossy (encoding.format))
        return infoOf (encoding.format).soundFileType;
    // Any depth other than 16 or 24 is written as float. Example: WAV at 24 bits becomes WAV's
    // type ORed with SF_FORMAT_PCM_24.
    const int samples = encoding.bits == 16 ? SF_FORMAT_PCM_16 : encoding.bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
    return infoOf (encoding.format).soundFileType | samples;
}

// Example: stereo 24-bit, 48000 frames, gives 48000 * 2 * 3 = 288000 bytes.
juce::int64 dataBytes (const OutputEncoding& encoding, int channels, juce::int64 frames) { return frames * channels * (encoding.bits / 8); }

void configure (SNDFILE* file, const OutputEncoding& encoding)
{
    // No PEAK chunk: it holds the time of writing, and a file should be the
    // same whenever it is rendered.
    sf_command (file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (encoding.format == OutputFormat::wav)
        sf_command (file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    if (encoding.quality)
    {
        // Quality runs 0 to 10 with 10 the best, libsndfile's level the other way round: quality
        // 10 gives 0.0, quality 5 gives 0.5.
        double level = 1.0 - *encoding.quality / 10.0; // libsndfile: 0 is the best quality
        sf_command (file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }
}

SNDFILE* openForWriting (VirtualFile& target, const OutputEncoding& encoding, double sampleRate, int channels, const juce::String& name)
{
    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = channels;
    info.format = soundFileFormat (encoding);
    // The SNDFILE keeps a pointer to target, so the target must outlive it.
    auto* file = sf_open_virtual (&VirtualFile::callbacks, SFM_WRITE, &info, &target);
    target.rethrowError();
    if (file == nullptr)
        fail ("cannot write " + quoted (name) + " as " + nameOf (encoding.format) + ": " + soundFileProblem (nullptr));
    configure (file, encoding);
    return file;
}

// Written through libsndfile into nothing but a note of the header.
std::string headerAfter (const OutputEncoding& encoding, double sampleRate, int channels, juce::int64 frames, const juce::String& name)
{
    // Writing every frame as silence makes libsndfile produce the same header it will write for
    // the real audio, final sizes included, without the audio being stored.
    HeaderProbe probe (encoding);
    SoundFile file (openForWriting (probe, encoding, sampleRate, channels, name));
    constexpr int chunk = 4096;
    std::vector<int> silence ((size_t) chunk * (size_t) channels);
    for (juce::int64 done = 0; done < frames;)
    {
        throwIfInterrupted(); // 5 GiB of header take a few seconds
        const auto n = juce::jmin<juce::int64> (chunk, frames - done);
        sf_writef_int (file.get(), silence.data(), n);
        done += n;
    }
    // Closing writes the header's sizes, so the probe is read only after sf_close.
    sf_close (file.release());
    probe.rethrowError();
    return probe.header();
}

class SoundFileWriter : public AudioWriter
{
public:
    SoundFileWriter (OutputFile& out, const OutputEncoding& e, double sampleRate, int channels, std::optional<juce::int64> totalFrames)
        : output (out), encoding (e), numChannels (channels), quantiser (e.isFloat() ? 16 : e.bits, e.dither)
    {
        const auto name = output.target().shownName();
        jassert (rateProblem (encoding.format, sampleRate).isEmpty()); // refused before rendering (renderOne)
        // Refused before rendering when the length is known; a length known only at the end is
        // checked again in finish().
        if (totalFrames && encoding.format == OutputFormat::aiff && dataBytes (encoding, channels, *totalFrames) > largestAiffData)
            fail ("the render would be " + juce::String (dataBytes (encoding, channels, *totalFrames) >> 20)
                  + " MiB of audio; an AIFF file holds at most 4 GiB (WAV and FLAC hold more)");

        const bool isOgg = encoding.format == OutputFormat::ogg || encoding.format == OutputFormat::opus;
        // Ogg and Opus never go through SeekableTarget, even when the output can seek.
        if (output.canSeek() && ! isOgg)
            target = std::make_unique<SeekableTarget> (output, encoding);
        else if (isLossy (encoding.format) || encoding.format == OutputFormat::flac)
            target = std::make_unique<SpooledTarget> (output, encoding);
        else if (totalFrames)
            target = std::make_unique<ForwardTarget> (output, encoding, headerAfter (encoding, sampleRate, channels, *totalFrames, name));
        else
            fail ("cannot write an audio file of unknown length into a pipe or device");

        file.reset (openForWriting (*target, encoding, sampleRate, channels, name));
    }

    void write (const juce::AudioBuffer<float>& block, int numFrames) override
    {
        measure (block, numFrames);
        sf_count_t written = 0;
        if (encoding.isFloat() || isLossy (encoding.format))
        {
            floats.resize ((size_t) numFrames * (size_t) numChannels);
            // Lossy codecs get NaN as 0 and infinities as full scale with their sign; float files
            // keep the values as they are.
            const bool sanitise = isLossy (encoding.format); // a codec takes no NaN or infinity
            for (int i = 0; i < numFrames; ++i)
                for (int ch = 0; ch < numChannels; ++ch)
                {
                    float sample = block.getSample (ch, i);
                    if (sanitise && ! std::isfinite (sample))
                        sample = std::isnan (sample) ? 0.0f : std::copysign (1.0f, sample);
                    floats[(size_t) (i * numChannels + ch)] = sample;
                }
            written = sf_writef_float (file.get(), floats.data(), numFrames);
        }
        else
        {
            // libsndfile takes integers at full 32-bit scale and keeps their top bits.
            const int shift = 32 - encoding.bits;
            ints.resize ((size_t) numFrames * (size_t) numChannels);
            for (int i = 0; i < numFrames; ++i)
                for (int ch = 0; ch < numChannels; ++ch)
                    ints[(size_t) (i * numChannels + ch)] = (int) ((uint32_t) quantiser (block.getSample (ch, i)) << shift);
            written = sf_writef_int (file.get(), ints.data(), numFrames);
        }
        target->rethrowError();
        // A short write means libsndfile failed; frames are counted only after a full block.
        if (written != numFrames)
            fail ("writing " + quoted (output.target().shownName()) + " failed: " + soundFileProblem (file.get()));
        framesWritten += numFrames;
    }

    void finish() override
    {
        // Clipping is counted only where the quantiser was used, for integer PCM.
        if (! isLossy (encoding.format) && ! encoding.isFloat())
            measured.clippedSamples = quantiser.clipped;
        if (encoding.format == OutputFormat::aiff && dataBytes (encoding, numChannels, framesWritten) > largestAiffData)
            fail ("the render is longer than an AIFF file holds (4 GiB)");
        // The close writes the final header, so its result and any target error are checked before
        // the target is finished.
        const int closed = sf_close (file.release());
        target->rethrowError();
        if (closed != 0)
            fail ("writing " + quoted (output.target().shownName()) + " failed: " + juce::String (sf_error_number (closed)));
        target->finish();
    }

private:
    OutputFile& output;
    OutputEncoding encoding;
    int numChannels;
    Quantiser quantiser;
    std::unique_ptr<OutputTarget> target;
    SoundFile file;
    juce::int64 framesWritten = 0;
    std::vector<float> floats;
    std::vector<int> ints;
};
} // namespace

std::string finalHeader (const OutputEncoding& encoding, double sampleRate, int numChannels, juce::int64 frames)
{
    return headerAfter (encoding, sampleRate, numChannels, frames, "a header");
}

void AudioWriter::measure (const juce::AudioBuffer<float>& block, int numFrames)
{
    // Peak covers finite samples only; every NaN or infinity in any channel adds to nonFinite
    // instead.
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const auto* samples = block.getReadPointer (ch);
        for (int i = 0; i < numFrames; ++i)
        {
            if (std::isfinite (samples[i]))
                measured.peak = juce::jmax (measured.peak, std::abs (samples[i]));
            else
                ++measured.nonFinite;
        }
    }
}

std::unique_ptr<AudioWriter> makeAudioWriter (OutputFile& output, const OutputEncoding& encoding, double sampleRate, int numChannels,
                                              std::optional<juce::int64> totalFrames)
{
    return std::make_unique<SoundFileWriter> (output, encoding, sampleRate, numChannels, totalFrames);
}
} // namespace vell
