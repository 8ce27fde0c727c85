/*
 * Encodes rendered audio as FLAC with libFLAC, behind the AudioWriter interface that
 * makeFlacWriter returns. The constructor configures and starts a stream encoder whose write, seek
 * and tell callbacks go to the OutputFile. write() quantises each block into interleaved integers
 * and feeds them to the encoder, and finish() flushes it. An exception thrown by the output inside
 * a callback is stored and rethrown after libFLAC returns, so it never unwinds through libFLAC's C
 * code. Every write() call must come before finish().
 */
#include "audio/AudioOutput.h"

#include "audio/Quantiser.h"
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
namespace
{
// FLAC through libFLAC. STREAMINFO carries the length when it is known up
// front; a file that can seek gets its final STREAMINFO (with the audio's
// MD5 signature) at the end.
class FlacWriter : public AudioWriter
{
public:
    FlacWriter (OutputFile& out, const OutputEncoding& encoding, double sampleRate, int channels, std::optional<juce::int64> frames)
        : output (out), numChannels (channels), quantiser (encoding.bits, encoding.dither)
    {
        // The settings below must come before init_stream, because libFLAC fixes them once the
        // stream is initialised.
        encoder = FLAC__stream_encoder_new();
        if (encoder == nullptr)
            fail ("cannot start the FLAC encoder");

        FLAC__stream_encoder_set_channels (encoder, (unsigned) channels);
        FLAC__stream_encoder_set_bits_per_sample (encoder, (unsigned) encoding.bits);
        FLAC__stream_encoder_set_sample_rate (encoder, (unsigned) sampleRate);
        FLAC__stream_encoder_set_compression_level (encoder, 5);
        // A known length goes into STREAMINFO up front, so even an output that cannot seek, such
        // as a pipe, carries the total sample count.
        if (frames)
            FLAC__stream_encoder_set_total_samples_estimate (encoder, (FLAC__uint64) *frames);

        // Seek and tell are passed only for an output that can seek. Without them, libFLAC cannot
        // go back at the end to rewrite STREAMINFO with the final length and MD5 signature.
        const bool seekable = output.canSeek();
        if (FLAC__stream_encoder_init_stream (encoder, writeBytes, seekable ? seekTo : nullptr, seekable ? tell : nullptr, nullptr, this)
            != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
            fail ("the FLAC encoder refused " + juce::String (channels) + " channels at " + juce::String (sampleRate) + " Hz, "
                  + juce::String (encoding.bits) + " bits");
    }

    ~FlacWriter() override { FLAC__stream_encoder_delete (encoder); }

    void write (const juce::AudioBuffer<float>& block, int numFrames) override
    {
        measure (block, numFrames);
        // Samples are interleaved frame by frame: with 2 channels, frame 3's channel 1 lands at
        // 3*2+1 = 7. The buffer is reused across calls and only resized.
        samples.resize ((size_t) numFrames * (size_t) numChannels);
        for (int i = 0; i < numFrames; ++i)
            for (int ch = 0; ch < numChannels; ++ch)
                samples[(size_t) (i * numChannels + ch)] = quantiser (block.getSample (ch, i));

        // process_interleaved counts frames per channel, so numFrames is passed rather than the
        // total number of samples.
        if (! FLAC__stream_encoder_process_interleaved (encoder, samples.data(), (unsigned) numFrames))
            failEncoding();
    }

    void finish() override
    {
        // The clip count is stored before finishing, so it is recorded even if finishing throws.
        measured.clippedSamples = quantiser.clipped;
        if (! FLAC__stream_encoder_finish (encoder))
            failEncoding();
    }

private:
    void failEncoding()
    {
        // An exception kept by a callback is the real cause; libFLAC's state would only say that a
        // write or seek failed.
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
            // Whatever output.write throws is caught below and kept in pending, and libFLAC is
            // told the write failed fatally.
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

    // This is only registered when the output can seek; it lets libFLAC learn where it is before
    // it seeks back.
    static FLAC__StreamEncoderTellStatus tell (const FLAC__StreamEncoder*, FLAC__uint64* offset, void* context)
    {
        *offset = (FLAC__uint64) static_cast<FlacWriter*> (context)->output.position();
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    OutputFile& output;
    int numChannels;
    Quantiser quantiser;
    // Owned by this writer and deleted in the destructor.
    FLAC__StreamEncoder* encoder = nullptr;
    // Scratch space for one block of interleaved samples.
    std::vector<FLAC__int32> samples;
    // The exception caught in a callback, waiting to be rethrown by failEncoding.
    std::exception_ptr pending;
};
} // namespace

std::unique_ptr<AudioWriter> makeFlacWriter (OutputFile& output, const OutputEncoding& encoding, double sampleRate, int numChannels,
                                             std::optional<juce::int64> totalFrames)
{
    return std::make_unique<FlacWriter> (output, encoding, sampleRate, numChannels, totalFrames);
}
} // namespace vell
