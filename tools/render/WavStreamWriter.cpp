/*
 * Streams a 32-bit float WAV whose header already holds the sizes for the promised frame count, so
 * the writer never seeks back. The constructor checks that the size fits and writes the header.
 * write interleaves each block's channels into a reused buffer and appends the bytes. finish
 * compares the frames counted against the promise and fails on any mismatch. The order of calls
 * is: the constructor, then write any number of times, then finish.
 */
#include "WavStreamWriter.h"

#include "FileTargets.h"
#include "ToolError.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>

#if JUCE_BIG_ENDIAN
 #error "WAV samples are little-endian floats, written here in the machine's own order"
#endif

namespace vell
{
namespace
{
// JUCE's own header for an empty file of this shape, with the two RIFF
// sizes (the whole file's at byte 4, the data chunk's in its last four
// bytes) set for the length to come.
juce::MemoryBlock makeHeader (double sampleRate, int numChannels, uint32_t dataBytes)
{
    // The JUCE writer lives only inside the inner block, so whatever it puts into header is
    // finished before the size fields below are read and patched.
    juce::MemoryBlock header;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (header, false), sampleRate, (unsigned int) numChannels, 32, {}, 0));
        jassert (writer != nullptr);
    }

    auto* bytes = static_cast<char*> (header.getData());
    // The RIFF size JUCE wrote covers the header alone. Adding dataBytes gives the size the file
    // will have once every promised sample is written.
    const auto riffSize = juce::ByteOrder::littleEndianInt (bytes + 4) + dataBytes;
    const uint32_t littleRiff = juce::ByteOrder::swapIfBigEndian (riffSize);
    const uint32_t littleData = juce::ByteOrder::swapIfBigEndian (dataBytes);
    std::memcpy (bytes + 4, &littleRiff, 4);
    std::memcpy (bytes + header.getSize() - 4, &littleData, 4);
    return header;
}
} // namespace

WavStreamWriter::WavStreamWriter (OutputFile& out, double sampleRate, int channels, juce::int64 totalFrames)
    : output (out), numChannels (channels), framesPromised (totalFrames)
{
    // For example, 1,000,000 frames × 2 channels × 4 bytes come to 8,000,000 data bytes.
    const auto dataBytes = (uint64_t) totalFrames * (uint64_t) channels * sizeof (float);
    // Both RIFF size fields are four bytes, and the whole-file size adds the header to dataBytes.
    // The bound leaves headroom below 2³² for that sum. The message converts bytes to MiB with a
    // shift by 20.
    if (dataBytes > 0xffff0000u)
        fail ("the render would be " + juce::String ((juce::int64) (dataBytes >> 20)) + " MiB of audio; a WAV file holds at most 4 GiB");

    const auto header = makeHeader (sampleRate, channels, (uint32_t) dataBytes);
    output.write (header.getData(), header.getSize());
}

void WavStreamWriter::write (const juce::AudioBuffer<float>& block, int numFrames)
{
    // Resizing to the same length reuses the buffer's capacity, so blocks of steady size allocate
    // only once.
    interleaved.resize ((size_t) numFrames * (size_t) numChannels);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* in = block.getReadPointer (ch);
        for (int i = 0; i < numFrames; ++i)
            interleaved[(size_t) i * (size_t) numChannels + (size_t) ch] = in[i];
    }

    // The floats are written in machine order, which the #error above guarantees is little-endian.
    output.write (interleaved.data(), interleaved.size() * sizeof (float));
    framesWritten += numFrames;
}

void WavStreamWriter::finish() const
{
    // A short or long stream leaves a header that disagrees with the data, so this is reported as
    // a file error.
    if (framesWritten != framesPromised)
        fail ("wrote " + juce::String (framesWritten) + " frames where the header promises " + juce::String (framesPromised));
}
} // namespace vell
