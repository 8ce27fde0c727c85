#include "audio/FileHeaders.h"

namespace vell
{
namespace
{
// Appends fields in the file's byte order.
class HeaderBytes
{
public:
    explicit HeaderBytes (bool bigEndianFields) : bigEndian (bigEndianFields) {}

    void id (const char* fourCharacters) { block.append (fourCharacters, 4); }
    void u16 (uint32_t value) { number (value, 2); }
    void u32 (uint32_t value) { number (value, 4); }
    void u64 (uint64_t value) { number (value, 8); }
    void zeros (size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            u8 (0);
    }
    void u8 (uint32_t value)
    {
        const auto byte = (char) (value & 0xff);
        block.append (&byte, 1);
    }

    juce::MemoryBlock block;

private:
    void number (uint64_t value, int size)
    {
        for (int b = 0; b < size; ++b)
            u8 ((uint32_t) (value >> (8 * (bigEndian ? size - 1 - b : b))));
    }

    bool bigEndian;
};

constexpr uint16_t wavePcm = 1, waveFloat = 3;

// JUCE's writers and ours leave this room after "WAVE": 28 bytes for a
// ds64 chunk's fields, and 24 more.
constexpr uint32_t reservedBytes = 52, ds64Bytes = 28;
} // namespace

juce::MemoryBlock wavHeader (const SampleShape& shape, uint64_t frames)
{
    const uint64_t dataBytes = shape.bytesFor (frames);
    const uint32_t formatBytes = shape.isFloat ? 18 : 16;
    const uint32_t headerBytes = 12 + 8 + reservedBytes + 8 + formatBytes + (shape.isFloat ? 12 : 0) + 8;
    const uint64_t riffBytes = headerBytes - 8 + dataBytes + (dataBytes & 1);
    const bool isRf64 = riffBytes > 0xffffffffull || dataBytes > largest32BitData;

    HeaderBytes h (false);
    h.id (isRf64 ? "RF64" : "RIFF");
    h.u32 (isRf64 ? 0xffffffffu : (uint32_t) riffBytes);
    h.id ("WAVE");

    if (isRf64)
    {
        h.id ("ds64");
        h.u32 (ds64Bytes);
        h.u64 (riffBytes);
        h.u64 (dataBytes);
        h.u64 (frames);
        h.u32 (0); // no table of other chunks' sizes
        h.id ("JUNK");
        h.u32 (reservedBytes - ds64Bytes - 8);
        h.zeros (reservedBytes - ds64Bytes - 8);
    }
    else
    {
        h.id ("JUNK");
        h.u32 (reservedBytes);
        h.zeros (reservedBytes);
    }

    const auto frameBytes = (uint32_t) shape.bytesFor (1);
    h.id ("fmt ");
    h.u32 (formatBytes);
    h.u16 (shape.isFloat ? waveFloat : wavePcm);
    h.u16 ((uint32_t) shape.channels);
    h.u32 ((uint32_t) shape.sampleRate);
    h.u32 ((uint32_t) ((double) frameBytes * shape.sampleRate)); // bytes per second
    h.u16 (frameBytes);                                          // block align
    h.u16 ((uint32_t) shape.bits);
    if (shape.isFloat)
    {
        h.u16 (0); // cbSize: no extension

        // Every format but PCM has a fact chunk with the length in frames.
        h.id ("fact");
        h.u32 (4);
        h.u32 (frames > 0xffffffffull || isRf64 ? 0xffffffffu : (uint32_t) frames);
    }

    h.id ("data");
    h.u32 (isRf64 ? 0xffffffffu : (uint32_t) dataBytes);
    jassert (h.block.getSize() == headerBytes);
    return std::move (h.block);
}

juce::MemoryBlock aiffHeader (const SampleShape& shape, uint64_t frames)
{
    const auto dataBytes = (uint32_t) shape.bytesFor (frames);
    constexpr uint32_t headerBytes = 54;

    HeaderBytes h (true);
    h.id ("FORM");
    h.u32 (headerBytes - 8 + dataBytes + (dataBytes & 1));
    h.id ("AIFF");

    h.id ("COMM");
    h.u32 (18);
    h.u16 ((uint32_t) shape.channels);
    h.u32 ((uint32_t) frames);
    h.u16 ((uint32_t) shape.bits);

    // The rate as an 80-bit extended float: sign and exponent, then a
    // 64-bit mantissa whose top bit is the leading 1.
    const auto rate = (uint32_t) shape.sampleRate;
    int highestBit = 31;
    while (highestBit > 0 && (rate >> highestBit) == 0)
        --highestBit;
    h.u16 (rate == 0 ? 0 : 16383u + (uint32_t) highestBit);
    h.u64 ((uint64_t) rate << (63 - highestBit));

    h.id ("SSND");
    h.u32 (8 + dataBytes);
    h.u32 (0); // offset
    h.u32 (0); // block size
    jassert (h.block.getSize() == headerBytes);
    return std::move (h.block);
}
} // namespace vell
