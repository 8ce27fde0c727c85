/*
 * Writes uncompressed WAV or AIFF by hand: the constructor checks the request and writes a first
 * header, write() packs each block into interleaved bytes, and finish() pads the data and, on a
 * seekable output, rewrites the header with the real frame count. Without a promised length the
 * first header is for zero frames, so an output that cannot seek must be given the length.
 */
#include "audio/AudioOutput.h"

#include "audio/FileHeaders.h"
#include "audio/Quantiser.h"
#include "files/FileTargets.h"
#include "files/ToolError.h"

#include <cmath>
#include <cstring>

#if JUCE_BIG_ENDIAN
#error "samples are packed in the machine's order where the format is little-endian"
#endif

namespace vell
{
namespace
{
// WAV and AIFF, their headers built field by field. With the length known
// up front the header is final from the start; otherwise it is written for
// no audio and rewritten at the end.
class PcmWriter : public AudioWriter
{
public:
    PcmWriter (OutputFile& out, const OutputEncoding& s, double sampleRate, int channels, std::optional<juce::int64> frames)
        : output (out), encoding (s), shape { channels, sampleRate, s.bits, s.bits == 32 }, quantiser (s.bits, s.dither)
    {
        // Only WAV takes 32-bit float here; AIFF asked for 32 bits is refused.
        if (encoding.format != OutputFormat::wav && shape.isFloat)
            fail (juce::String (nameOf (encoding.format)) + " cannot hold " + juce::String (encoding.bits) + "-bit audio");

        // Remembered so finish() can return to the header even when the output did not start at
        // byte 0.
        headerStart = output.position();
        const auto promised = (uint64_t) frames.value_or (0);
        // Checked before any byte is written, so a render too large for AIFF's 32-bit sizes fails
        // at once; the size is shown in MiB by shifting 20 bits.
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
        measure (block, numFrames);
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
                    // Raw float bytes in the machine's order, which the #error above makes
                    // little-endian, as WAV stores them.
                    std::memcpy (out, &sample, 4);
                    out += 4;
                    continue;
                }
                // The int32 read as unsigned keeps its two's-complement bits: at 24 bits, -8388608
                // is 0xff800000, whose low three bytes go out 00 00 80 for WAV and 80 00 00 for
                // AIFF.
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
        // An odd data length, such as three 24-bit mono frames (9 bytes), gets one zero byte.
        if ((dataBytes & 1) != 0)
            output.write ("", 1); // chunks are padded to an even length

        // On a pipe the first header was already final, since the constructor refuses an unknown
        // length there.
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
} // namespace

std::unique_ptr<AudioWriter> makePcmWriter (OutputFile& output, const OutputEncoding& encoding, double sampleRate, int numChannels,
                                            std::optional<juce::int64> totalFrames)
{
    return std::make_unique<PcmWriter> (output, encoding, sampleRate, numChannels, totalFrames);
}
} // namespace vell
