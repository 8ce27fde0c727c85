/*
 * Turns rendered float blocks into WAV, AIFF or FLAC bytes on an OutputFile. makeAudioWriter picks
 * FlacWriter for FLAC and PcmWriter otherwise; each one measures the peak of every block,
 * quantises through its own Quantiser, and in finish copies the clip count into measured.
 * PcmWriter first writes a header sized for the promised length and, where the output can seek,
 * rewrites it with the true length at the end. FlacWriter gives libFLAC callbacks that write, seek
 * and tell on the same OutputFile. Both writers need write for each block and then one finish,
 * which completes the sizes.
 */
#include "AudioOutput.h"

#include "FileTargets.h"
#include "ToolError.h"

#include <juce_audio_formats/juce_audio_formats.h>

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

const char* nameOf (OutputFormat format)
{
    return format == OutputFormat::wav ? "WAV" : format == OutputFormat::aiff ? "AIFF" : "FLAC";
}

Quantiser::Quantiser (int bits, bool dither)
    : scale (std::ldexp (1.0, bits - 1)), lowest (-scale), highest (scale - 1.0), dithered (dither)
{
}

// Keeps the top 24 bits of the 64-bit product and multiplies them by 2^-24, so every result lies
// in [0, 1) and the sequence depends only on state.
float Quantiser::nextUniform() noexcept
{
    // xorshift64*: fast, and the same numbers on every machine.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return (float) ((state * 0x2545f4914f6cdd1dull) >> 40) * (1.0f / 16777216.0f);
}

// NaN and infinite samples become 0 before scaling. Example at 16 bits without dither: 0.5 scales
// to 16384 and is returned as it is; -1.2 scales to -39321.6, rounds to -39322, falls below
// lowest, and comes back as -32768 with clipped raised by one.
int32_t Quantiser::operator() (float sample) noexcept
{
    double scaled = std::isfinite (sample) ? (double) sample * scale : 0.0;
    if (dithered)
        scaled += (double) nextUniform() - (double) nextUniform(); // triangular, ±1 step
    const double rounded = std::round (scaled);
    // Clipping is judged after dither, so a sample just under full scale can still clip when the
    // dither pushes it over.
    if (rounded > highest || rounded < lowest)
    {
        ++clipped;
        return (int32_t) (rounded > highest ? highest : lowest);
    }
    return (int32_t) rounded;
}

namespace
{
// getMagnitude looks at every channel but only the first numFrames frames, so stale frames past
// numFrames in a larger buffer never count toward the peak.
void measurePeak (OutputLevels& levels, const juce::AudioBuffer<float>& block, int numFrames)
{
    levels.peak = juce::jmax (levels.peak, block.getMagnitude (0, numFrames));
}

// WAV and AIFF: JUCE's own header for an empty file of this shape, with its
// size fields set for the length to come.
class PcmWriter : public AudioWriter
{
public:
    // The writer lives only in the inner scope, so it has been destroyed and its header left in
    // emptyHeader before headerFor first copies that block; a null writer means the format refused
    // the bit depth.
    PcmWriter (OutputFile& out, const OutputEncoding& s, double sampleRate, int channels, std::optional<juce::int64> frames)
        : output (out), encoding (s), numChannels (channels), bytesPerSample (s.bits / 8), quantiser (s.bits, s.dither)
    {
        juce::WavAudioFormat wav;
        juce::AiffAudioFormat aiff;
        juce::AudioFormat& format = encoding.format == OutputFormat::wav ? static_cast<juce::AudioFormat&> (wav) : aiff;
        {
            std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
                new juce::MemoryOutputStream (emptyHeader, false), sampleRate, (unsigned int) channels, encoding.bits, {}, 0));
            if (writer == nullptr)
                fail (juce::String (nameOf (encoding.format)) + " cannot hold " + juce::String (encoding.bits) + "-bit audio");
        }

        // Without a promised length, promised is 0 and the first header says zero frames until
        // finish rewrites it at headerStart; that rewrite needs seeking, which is why a pipe is
        // refused when frames is unset.
        headerStart = output.position();
        const auto promised = frames.value_or (0);
        // The limit keeps the data size, plus the header's own bytes added into the RIFF or FORM
        // total, inside 32-bit size fields. For scale: one second of 24-bit stereo at 48000 Hz is
        // 48000 × 2 × 3 = 288000 bytes.
        if (frames && dataBytesFor (promised) > 0xffff0000ull)
            fail ("the render would be " + juce::String ((juce::int64) (dataBytesFor (promised) >> 20)) + " MiB of audio; a "
                  + nameOf (encoding.format) + " file holds at most 4 GiB");
        if (! frames && ! output.canSeek())
            fail ("cannot write an audio file of unknown length into a pipe or device");

        const auto header = headerFor (promised);
        output.write (header.getData(), header.getSize());
    }

    // Interleaves frame by frame. At 32 bits the float's own bytes are copied without quantising,
    // little-endian by the #error check above, so clipped stays 0 and peaks above 1.0 are kept;
    // the options refuse --bits 32 for AIFF.
    void write (const juce::AudioBuffer<float>& block, int numFrames) override
    {
        measurePeak (measured, block, numFrames);
        bytes.resize ((size_t) numFrames * (size_t) numChannels * (size_t) bytesPerSample);
        auto* out = bytes.data();
        const bool bigEndian = encoding.format == OutputFormat::aiff;

        for (int i = 0; i < numFrames; ++i)
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const float sample = block.getSample (ch, i);
                if (encoding.bits == 32)
                {
                    std::memcpy (out, &sample, 4);
                    out += 4;
                    continue;
                }
                // The signed value's two's-complement bits are cut to bytesPerSample bytes, lowest
                // first for WAV and highest first for AIFF: -2 at 24 bits is 0xFFFFFFFE, giving FE
                // FF FF in WAV and FF FF FE in AIFF.
                const auto value = (uint32_t) quantiser (sample);
                for (int b = 0; b < bytesPerSample; ++b)
                    *out++ = (char) ((value >> (8 * (bigEndian ? bytesPerSample - 1 - b : b))) & 0xff);
            }

        // bytes is kept between calls, so it only reallocates when a block needs more room than
        // any before it.
        output.write (bytes.data(), bytes.size());
        framesWritten += numFrames;
    }

    void finish() override
    {
        measured.clippedSamples = quantiser.clipped;
        const auto dataBytes = dataBytesFor (framesWritten);
        // A 24-bit mono render of 3 frames has 9 data bytes and gets one zero pad byte (the
        // literal's terminator); the data chunk size still says 9, while the RIFF or FORM total
        // counts 10.
        if ((dataBytes & 1) != 0)
            output.write ("", 1); // chunks are padded to an even length

        // On a pipe or device, the header written in the constructor stays as it is. On a seekable
        // output, the header is rebuilt from framesWritten and written over the old one, and the
        // stream is left at its end.
        if (output.canSeek())
        {
            if (dataBytes > 0xffff0000ull)
                fail (juce::String ("the render is longer than a ") + nameOf (encoding.format) + " file holds (4 GiB)");
            const auto end = output.position();
            const auto header = headerFor (framesWritten);
            output.seek (headerStart);
            output.write (header.getData(), header.getSize());
            output.seek (end);
        }
    }

private:
    // Widens every factor to 64 bits before multiplying, so long renders do not wrap.
    uint64_t dataBytesFor (juce::int64 frames) const
    {
        return (uint64_t) frames * (uint64_t) numChannels * (uint64_t) bytesPerSample;
    }

    // put32 and get32 move four bytes, most significant first when bigEndian, as AIFF needs, and
    // least significant first for WAV.
    static void put32 (char* at, uint32_t value, bool bigEndian)
    {
        for (int b = 0; b < 4; ++b)
            at[b] = (char) ((value >> (8 * (bigEndian ? 3 - b : b))) & 0xff);
    }

    static uint32_t get32 (const char* at, bool bigEndian)
    {
        uint32_t value = 0;
        for (int b = 0; b < 4; ++b)
            value |= (uint32_t) (uint8_t) at[b] << (8 * (bigEndian ? 3 - b : b));
        return value;
    }

    // Starts from the zero-length header and adds the new sizes to the sizes it already holds, so
    // the header's own bytes stay in the totals. In WAV, the data chunk's size is the header's
    // last four bytes. In AIFF, offset 22 is COMM's frame count when COMM directly follows the
    // 12-byte FORM header, and the SSND size sits 12 bytes from the end, ahead of that chunk's
    // offset and block-size fields.
    juce::MemoryBlock headerFor (juce::int64 frames) const
    {
        auto header = emptyHeader;
        auto* h = static_cast<char*> (header.getData());
        const auto size = header.getSize();
        // The cast to 32 bits keeps the true size, because the checks in the constructor and in
        // finish stop anything above 0xffff0000 before a header is built from it.
        const auto dataBytes = (uint32_t) dataBytesFor (frames);
        const auto padded = dataBytes + (dataBytes & 1);

        if (encoding.format == OutputFormat::wav)
        {
            put32 (h + 4, get32 (h + 4, false) + padded, false); // RIFF: the whole file
            put32 (h + size - 4, dataBytes, false);              // the data chunk
        }
        else
        {
            put32 (h + 4, get32 (h + 4, true) + padded, true);   // FORM: the whole file
            put32 (h + 22, (uint32_t) frames, true);             // COMM: frames
            put32 (h + size - 12, get32 (h + size - 12, true) + dataBytes, true); // SSND
        }
        return header;
    }

    OutputFile& output;
    OutputEncoding encoding;
    int numChannels, bytesPerSample;
    Quantiser quantiser;
    juce::MemoryBlock emptyHeader;
    juce::int64 headerStart = 0, framesWritten = 0;
    std::vector<char> bytes;
};

// FLAC through libFLAC. STREAMINFO carries the length when it is known up
// front; a file that can seek gets its final STREAMINFO (with the audio's
// MD5 signature) at the end.
class FlacWriter : public AudioWriter
{
public:
    // this is passed to libFLAC as client data, so the static callbacks reach output and pending
    // through it; the writer must stay at one address while the encoder lives.
    FlacWriter (OutputFile& out, const OutputEncoding& encoding, double sampleRate, int channels, std::optional<juce::int64> frames)
        : output (out), numChannels (channels), quantiser (encoding.bits, encoding.dither)
    {
        encoder = FLAC__stream_encoder_new();
        if (encoder == nullptr)
            fail ("cannot start the FLAC encoder");

        FLAC__stream_encoder_set_channels (encoder, (unsigned) channels);
        FLAC__stream_encoder_set_bits_per_sample (encoder, (unsigned) encoding.bits);
        FLAC__stream_encoder_set_sample_rate (encoder, (unsigned) sampleRate);
        // The compression level changes only file size and encoding speed; FLAC decodes to the
        // same samples at any level.
        FLAC__stream_encoder_set_compression_level (encoder, 5);
        if (frames)
            FLAC__stream_encoder_set_total_samples_estimate (encoder, (FLAC__uint64) *frames);

        const bool seekable = output.canSeek();
        if (FLAC__stream_encoder_init_stream (encoder, writeBytes, seekable ? seekTo : nullptr, seekable ? tell : nullptr,
                                              nullptr, this)
            != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
            fail ("the FLAC encoder refused " + juce::String (channels) + " channels at " + juce::String (sampleRate)
                  + " Hz, " + juce::String (encoding.bits) + " bits");
    }

    ~FlacWriter() override
    {
        FLAC__stream_encoder_delete (encoder);
    }

    // Quantises into samples interleaved as frame × channels + channel, so frame 2 of stereo lands
    // at 4 and 5. libFLAC gets integers here, never floats, so every sample passes through the
    // quantiser.
    void write (const juce::AudioBuffer<float>& block, int numFrames) override
    {
        measurePeak (measured, block, numFrames);
        samples.resize ((size_t) numFrames * (size_t) numChannels);
        for (int i = 0; i < numFrames; ++i)
            for (int ch = 0; ch < numChannels; ++ch)
                samples[(size_t) (i * numChannels + ch)] = quantiser (block.getSample (ch, i));

        // A false return may come from a write callback that caught an exception; failEncoding
        // rethrows that exception before it falls back to libFLAC's state.
        if (! FLAC__stream_encoder_process_interleaved (encoder, samples.data(), (unsigned) numFrames))
            failEncoding();
    }

    // libFLAC flushes its last frames here and, through the seek callback where there is one,
    // writes its metadata again; a failure goes through failEncoding like any write.
    void finish() override
    {
        measured.clippedSamples = quantiser.clipped;
        if (! FLAC__stream_encoder_finish (encoder))
            failEncoding();
    }

private:
    // Prefers the exception a callback stored, so an error from OutputFile reaches the caller as
    // it was thrown, not as libFLAC's general state text.
    void failEncoding()
    {
        if (pending)
            std::rethrow_exception (pending);
        fail (juce::String ("FLAC encoding failed: ") + FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state (encoder)]);
    }

    // libFLAC calls back from inside its C code; an error is kept and
    // rethrown once it has returned.
    static FLAC__StreamEncoderWriteStatus writeBytes (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                      unsigned, unsigned, void* context)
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

    // Follows the same pattern as writeBytes: an exception must not unwind through libFLAC's C
    // frames, so it is stored and libFLAC is only told that the seek failed.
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
    // Holds the latest error caught by writeBytes or seekTo until failEncoding rethrows it.
    std::exception_ptr pending;
};
} // namespace

// Every format other than FLAC, that is WAV and AIFF, goes to PcmWriter, which chooses byte order
// and header from encoding.format.
std::unique_ptr<AudioWriter> makeAudioWriter (OutputFile& output, const OutputEncoding& encoding, double sampleRate, int numChannels,
                                              std::optional<juce::int64> totalFrames)
{
    if (encoding.format == OutputFormat::flac)
        return std::make_unique<FlacWriter> (output, encoding, sampleRate, numChannels, totalFrames);
    return std::make_unique<PcmWriter> (output, encoding, sampleRate, numChannels, totalFrames);
}
} // namespace vell
