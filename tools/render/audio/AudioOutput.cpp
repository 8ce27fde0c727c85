#include "audio/AudioOutput.h"

#include "audio/FileHeaders.h"
#include "files/FileTargets.h"
#include "files/ToolError.h"

#include <FLAC/stream_encoder.h>

#include <cmath>
#include <cstring>

#if JUCE_BIG_ENDIAN
#error "samples are packed in the machine's order where the format is little-endian"
#endif

namespace vell
{
const char* extensionFor (OutputFormat format)
{
    return format == OutputFormat::wav ? "wav" : format == OutputFormat::aiff ? "aiff" : "flac";
}

const char* nameOf (OutputFormat format) { return format == OutputFormat::wav ? "WAV" : format == OutputFormat::aiff ? "AIFF" : "FLAC"; }

Quantiser::Quantiser (int bits, bool dither) : scale (std::ldexp (1.0, bits - 1)), lowest (-scale), highest (scale - 1.0), dithered (dither)
{}

float Quantiser::nextUniform() noexcept
{
    // xorshift64*: fast, and the same numbers on every machine.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return (float) ((state * 0x2545f4914f6cdd1dull) >> 40) * (1.0f / 16777216.0f);
}

int32_t Quantiser::operator() (float sample) noexcept
{
    if (std::isnan (sample))
        return 0;
    if (std::isinf (sample))
    {
        ++clipped;
        return (int32_t) (sample > 0.0f ? highest : lowest);
    }
    double scaled = (double) sample * scale;
    if (dithered)
        scaled += (double) nextUniform() - (double) nextUniform(); // triangular, ±1 step
    const double rounded = std::round (scaled);
    if (rounded > highest || rounded < lowest)
    {
        ++clipped;
        return (int32_t) (rounded > highest ? highest : lowest);
    }
    return (int32_t) rounded;
}

namespace
{
void measurePeak (OutputLevels& levels, const juce::AudioBuffer<float>& block, int numFrames)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const auto* samples = block.getReadPointer (ch);
        for (int i = 0; i < numFrames; ++i)
        {
            if (std::isfinite (samples[i]))
                levels.peak = juce::jmax (levels.peak, std::abs (samples[i]));
            else
                ++levels.nonFinite;
        }
    }
}

// WAV and AIFF, their headers built field by field. With the length known
// up front the header is final from the start; otherwise it is written for
// no audio and rewritten at the end.
class PcmWriter : public AudioWriter
{
public:
    PcmWriter (OutputFile& out, const OutputEncoding& s, double sampleRate, int channels, std::optional<juce::int64> frames)
        : output (out), encoding (s), shape { channels, sampleRate, s.bits, s.bits == 32 }, quantiser (s.bits, s.dither)
    {
        if (encoding.format != OutputFormat::wav && shape.isFloat)
            fail (juce::String (nameOf (encoding.format)) + " cannot hold " + juce::String (encoding.bits) + "-bit audio");

        headerStart = output.position();
        const auto promised = (uint64_t) frames.value_or (0);
        if (frames && encoding.format == OutputFormat::aiff && shape.bytesFor (promised) > largest32BitData)
            fail ("the render would be " + juce::String ((juce::int64) (shape.bytesFor (promised) >> 20))
                  + " MiB of audio; an AIFF file holds at most 4 GiB (WAV and FLAC hold more)");
        if (! frames && ! output.canSeek())
            fail ("cannot write an audio file of unknown length into a pipe or device");

        const auto header = headerFor (promised);
        output.write (header.getData(), header.getSize());
    }

    void write (const juce::AudioBuffer<float>& block, int numFrames) override
    {
        measurePeak (measured, block, numFrames);
        const auto bytesPerSample = shape.bits / 8;
        bytes.resize ((size_t) shape.bytesFor ((uint64_t) numFrames));
        auto* out = bytes.data();
        const bool bigEndian = encoding.format == OutputFormat::aiff;

        for (int i = 0; i < numFrames; ++i)
            for (int ch = 0; ch < shape.channels; ++ch)
            {
                const float sample = block.getSample (ch, i);
                if (shape.isFloat)
                {
                    std::memcpy (out, &sample, 4);
                    out += 4;
                    continue;
                }
                const auto value = (uint32_t) quantiser (sample);
                for (int b = 0; b < bytesPerSample; ++b)
                    *out++ = (char) ((value >> (8 * (bigEndian ? bytesPerSample - 1 - b : b))) & 0xff);
            }

        output.write (bytes.data(), bytes.size());
        framesWritten += numFrames;
    }

    void finish() override
    {
        measured.clippedSamples = quantiser.clipped;
        const auto dataBytes = shape.bytesFor ((uint64_t) framesWritten);
        if ((dataBytes & 1) != 0)
            output.write ("", 1); // chunks are padded to an even length

        if (output.canSeek())
        {
            if (encoding.format == OutputFormat::aiff && dataBytes > largest32BitData)
                fail ("the render is longer than an AIFF file holds (4 GiB)");
            const auto end = output.position();
            const auto header = headerFor ((uint64_t) framesWritten);
            output.seek (headerStart);
            output.write (header.getData(), header.getSize());
            output.seek (end);
        }
    }

private:
    juce::MemoryBlock headerFor (uint64_t frames) const
    {
        return encoding.format == OutputFormat::wav ? wavHeader (shape, frames) : aiffHeader (shape, frames);
    }

    OutputFile& output;
    OutputEncoding encoding;
    SampleShape shape;
    Quantiser quantiser;
    juce::int64 headerStart = 0, framesWritten = 0;
    std::vector<char> bytes;
};

// FLAC through libFLAC. STREAMINFO carries the length when it is known up
// front; a file that can seek gets its final STREAMINFO (with the audio's
// MD5 signature) at the end.
class FlacWriter : public AudioWriter
{
public:
    FlacWriter (OutputFile& out, const OutputEncoding& encoding, double sampleRate, int channels, std::optional<juce::int64> frames)
        : output (out), numChannels (channels), quantiser (encoding.bits, encoding.dither)
    {
        encoder = FLAC__stream_encoder_new();
        if (encoder == nullptr)
            fail ("cannot start the FLAC encoder");

        FLAC__stream_encoder_set_channels (encoder, (unsigned) channels);
        FLAC__stream_encoder_set_bits_per_sample (encoder, (unsigned) encoding.bits);
        FLAC__stream_encoder_set_sample_rate (encoder, (unsigned) sampleRate);
        FLAC__stream_encoder_set_compression_level (encoder, 5);
        if (frames)
            FLAC__stream_encoder_set_total_samples_estimate (encoder, (FLAC__uint64) *frames);

        const bool seekable = output.canSeek();
        if (FLAC__stream_encoder_init_stream (encoder, writeBytes, seekable ? seekTo : nullptr, seekable ? tell : nullptr, nullptr, this)
            != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
            fail ("the FLAC encoder refused " + juce::String (channels) + " channels at " + juce::String (sampleRate) + " Hz, "
                  + juce::String (encoding.bits) + " bits");
    }

    ~FlacWriter() override { FLAC__stream_encoder_delete (encoder); }

    void write (const juce::AudioBuffer<float>& block, int numFrames) override
    {
        measurePeak (measured, block, numFrames);
        samples.resize ((size_t) numFrames * (size_t) numChannels);
        for (int i = 0; i < numFrames; ++i)
            for (int ch = 0; ch < numChannels; ++ch)
                samples[(size_t) (i * numChannels + ch)] = quantiser (block.getSample (ch, i));

        if (! FLAC__stream_encoder_process_interleaved (encoder, samples.data(), (unsigned) numFrames))
            failEncoding();
    }

    void finish() override
    {
        measured.clippedSamples = quantiser.clipped;
        if (! FLAC__stream_encoder_finish (encoder))
            failEncoding();
    }

private:
    void failEncoding()
    {
        if (pending)
            std::rethrow_exception (pending);
        fail (juce::String ("FLAC encoding failed: ") + FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state (encoder)]);
    }

    // libFLAC calls back from inside its C code; an error is kept and
    // rethrown once it has returned.
    static FLAC__StreamEncoderWriteStatus writeBytes (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, unsigned,
                                                      unsigned, void* context)
    {
        auto& self = *static_cast<FlacWriter*> (context);
        try
        {
            self.output.write (buffer, bytes);
            return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        }
        catch (...)
        {
            self.pending = std::current_exception();
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        }
    }

    static FLAC__StreamEncoderSeekStatus seekTo (const FLAC__StreamEncoder*, FLAC__uint64 offset, void* context)
    {
        auto& self = *static_cast<FlacWriter*> (context);
        try
        {
            self.output.seek ((juce::int64) offset);
            return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
        }
        catch (...)
        {
            self.pending = std::current_exception();
            return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        }
    }

    static FLAC__StreamEncoderTellStatus tell (const FLAC__StreamEncoder*, FLAC__uint64* offset, void* context)
    {
        *offset = (FLAC__uint64) static_cast<FlacWriter*> (context)->output.position();
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    OutputFile& output;
    int numChannels;
    Quantiser quantiser;
    FLAC__StreamEncoder* encoder = nullptr;
    std::vector<FLAC__int32> samples;
    std::exception_ptr pending;
};
} // namespace

std::unique_ptr<AudioWriter> makeAudioWriter (OutputFile& output, const OutputEncoding& encoding, double sampleRate, int numChannels,
                                              std::optional<juce::int64> totalFrames)
{
    if (encoding.format == OutputFormat::flac)
        return std::make_unique<FlacWriter> (output, encoding, sampleRate, numChannels, totalFrames);
    return std::make_unique<PcmWriter> (output, encoding, sampleRate, numChannels, totalFrames);
}
} // namespace vell
