/*
 * Reads the opening bytes of a WAV, RF64, AIFF or FLAC stream by hand and fills an AudioHeader
 * with its shape, its stated frame count and, where the file cannot be rendered, one problem
 * sentence. inspectHeader sniffs the container from the first 12 bytes, then hands the stream to
 * the inspector for that container, which walks its chunks or metadata blocks, checks them against
 * the file's length and finally calls describeUnplayable and checkLength. The first problem found
 * wins and later checks are skipped. Every path of inspectHeader puts the stream back at position
 * 0, so a format reader can start from the beginning afterwards.
 */
#include "audio/AudioHeader.h"

#include <cmath>
#include <cstring>

namespace vell
{
namespace
{
// Random access to the stream: false when the bytes are not all there.
bool readAt (juce::InputStream& stream, juce::int64 position, void* destination, size_t size)
{
    // A failed seek or a short read both count as failure; callers stop walking chunks on false.
    return stream.setPosition (position) && stream.read (destination, (int) size) == (int) size;
}

// Byte-order helpers: WAV and RF64 store integers little-endian, AIFF and FLAC big-endian.
uint16_t little16 (const uint8_t* p) { return (uint16_t) (p[0] | p[1] << 8); }
uint32_t little32 (const uint8_t* p) { return (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24; }
uint16_t big16 (const uint8_t* p) { return (uint16_t) (p[0] << 8 | p[1]); }
uint32_t big32 (const uint8_t* p) { return (uint32_t) p[0] << 24 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 8 | (uint32_t) p[3]; }
// Used only for the 64-bit sizes in an RF64 ds64 chunk.
uint64_t little64 (const uint8_t* p) { return (uint64_t) little32 (p) | (uint64_t) little32 (p + 4) << 32; }

bool isId (const uint8_t* p, const char* id) { return std::memcmp (p, id, 4) == 0; }

const juce::String cutShort = "is cut short inside its header";
const juce::String noAudio = "holds no audio";

bool isPcmDepth (int bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// A header's length against what the file holds.
void checkLength (AudioHeader& header, juce::int64 bytesAvailable, juce::int64 bytesPerFrame)
{
    // No frames at all reads as "holds no audio" rather than as truncation; with bytesPerFrame 0
    // only this test applies. Example: 1000 frames promised, 3000 bytes left at 4 bytes a frame
    // gives 750, so the message reads "promises 1000 frames, the file holds 750".
    if (header.frames == 0)
        header.problem = noAudio;
    else if (bytesPerFrame > 0 && header.frames > bytesAvailable / bytesPerFrame)
        header.problem = "is truncated: its header promises " + juce::String (header.frames) + " frames, the file holds "
            + juce::String (juce::jmax<juce::int64> (0, bytesAvailable) / bytesPerFrame);
}

void inspectWav (juce::InputStream& stream, juce::int64 total, AudioHeader& header)
{
    // Large enough for an extensible fmt chunk up to its sub-format tag; shorter chunks leave the
    // rest zero.
    uint8_t fmt[40] {};
    bool haveFormat = false, haveData = false;
    uint64_t dataSize = 0, rf64DataSize = 0;
    uint8_t riff[4];
    readAt (stream, 0, riff, 4);
    const bool isRf64 = isId (riff, "RF64");

    // Every chunk, the ones after the audio too: JUCE's reader parses its
    // metadata chunks wherever they are, and one claiming megabytes it does
    // not have makes it allocate and loop for as long.
    const auto isParsedByJuce = [] (const uint8_t* id)
    {
        for (const char* name : { "fmt ", "ds64", "bext", "smpl", "inst", "INST", "cue ", "LIST", "axml", "iXML", "acid", "Trkn" })
            if (isId (id, name))
                return true;
        return false;
    };
    juce::String damagedChunk;
    // Chunks start after the 12-byte RIFF/RF64 header (id, size, "WAVE").
    for (juce::int64 position = 12; position + 8 <= total;)
    {
        uint8_t chunk[8];
        if (! readAt (stream, position, chunk, 8))
            break;
        const uint32_t size = little32 (chunk + 4);
        const bool isData = isId (chunk, "data");

        // JUCE's reader takes the last of each; a second one would not be what was checked.
        if ((isId (chunk, "fmt ") && haveFormat) || (isData && haveData))
        {
            damagedChunk = "second " + juce::String::fromUTF8 ((const char*) chunk, 4).trimEnd();
            break;
        }

        // The data chunk is let through so that a truncated or streamed file can be measured
        // later; any other chunk running past the end stops the walk, and is reported only if it
        // is one JUCE's reader would parse.
        if (! isData && position + 8 + (juce::int64) size > total)
        {
            if (isParsedByJuce (chunk))
                damagedChunk = juce::String::fromUTF8 ((const char*) chunk, 4).trimEnd();
            break;
        }

        if (isId (chunk, "fmt "))
        {
            // The first 16 bytes hold the tag, channels, rate, block align and bit depth read
            // below.
            if (size < 16 || ! readAt (stream, position + 8, fmt, std::min<size_t> (size, sizeof fmt)))
                break;
            haveFormat = true;
        }
        else if (isId (chunk, "ds64"))
        {
            uint8_t sizes[16];
            if (size < 16 || ! readAt (stream, position + 8, sizes, 16))
                break;
            // The 64-bit data size sits 8 bytes into ds64, after the RIFF size; it is used only
            // when the data chunk's own size is 0xffffffff.
            rf64DataSize = little64 (sizes + 8);
        }
        else if (isData)
        {
            haveData = true;
            header.dataOffset = position + 8;
            header.dataSizeOffset = position + 4;
            dataSize = isRf64 && size == 0xffffffffu ? rf64DataSize : size;
            if (! isRf64 && (size == 0 || size == 0xffffffffu))
            {
                header.lengthUnstated = true;
                break;
            }
            // Either the size is held elsewhere or the data runs past the end; nothing after it
            // can be checked, and checkLength reports the shortfall.
            if (size == 0xffffffffu || (juce::int64) dataSize > total - header.dataOffset)
                break; // the audio runs to the end of the file (or past it: truncated)
            // The pad byte keeps chunks on even offsets: 1001 bytes of data at offset 44 put the
            // next chunk at 44 + 1001 + 1 = 1046.
            position = header.dataOffset + (juce::int64) dataSize + (juce::int64) (dataSize & 1);
            continue;
        }
        // Example: a 7-byte chunk at 36 is followed by one at 36 + 8 + 7 + 1 = 52.
        position += 8 + (juce::int64) size + (size & 1);
    }

    if (damagedChunk.isNotEmpty())
    {
        header.problem = damagedChunk.startsWith ("second ")
            ? "is damaged: it has a " + damagedChunk.replace ("second ", "second '") + "' chunk"
            : "is damaged: its '" + damagedChunk + "' chunk runs past the end of the file";
        return;
    }

    if (! haveFormat || ! haveData)
    {
        header.problem = cutShort;
        return;
    }

    int tag = little16 (fmt);
    // For the extensible format (0xfffe) the real tag is the first two bytes of the sub-format
    // GUID at offset 24, present only when the extension size at offset 16 is at least 22.
    if (tag == 0xfffe && little16 (fmt + 16) >= 22)
        tag = little16 (fmt + 24); // the extensible format's sub-format

    header.channels = little16 (fmt + 2);
    header.sampleRate = little32 (fmt + 4);
    header.bitsPerSample = little16 (fmt + 14);
    // Tag 3 is IEEE float and tag 1 integer PCM; every other tag is refused below.
    header.isFloat = tag == 3;
    const int blockAlign = little16 (fmt + 12);
    const auto bytesAvailable = total - header.dataOffset;

    if (tag != 1 && tag != 3)
        header.problem = "uses WAV encoding " + juce::String (tag) + "; vell-render reads PCM and float WAV";
    else if (const auto unplayable = describeUnplayable (header.channels, header.sampleRate); unplayable.isNotEmpty())
        header.problem = unplayable;
    else if (header.isFloat ? (header.bitsPerSample != 32 && header.bitsPerSample != 64) : ! isPcmDepth (header.bitsPerSample))
        header.problem = "has " + juce::String (header.bitsPerSample) + " bits per sample; WAV audio has 8, 16, 24 or 32 (or 64 as float)";
    else if (blockAlign != header.channels * header.bitsPerSample / 8)
        header.problem = "has a frame size (" + juce::String (blockAlign) + " bytes) that contradicts its " + juce::String (header.channels)
            + " channels of " + juce::String (header.bitsPerSample) + " bits";

    if (header.problem.isNotEmpty())
        return;

    if (header.lengthUnstated)
        dataSize = (uint64_t) bytesAvailable;

    // Example: 6000 bytes at 6 bytes a frame state 1000 frames; a trailing partial frame is
    // dropped.
    header.frames = (juce::int64) (dataSize / (uint64_t) blockAlign);
    checkLength (header, bytesAvailable, blockAlign);
}

// An 80-bit IEEE extended float, as AIFF stores its sample rate.
double extendedToDouble (const uint8_t* p)
{
    // 16383 is the format's exponent bias and 63 shifts the 64-bit integer mantissa, whose leading
    // bit is explicit. 44100 Hz is stored with exponent 16398 and mantissa 0xAC44 << 48, giving
    // 16398 - 16383 - 63 = -48 and ldexp(0xAC44 << 48, -48) = 44100.
    const int exponent = ((p[0] & 0x7f) << 8 | p[1]) - 16383 - 63;
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = mantissa << 8 | p[2 + i];
    // A zero or huge value becomes 0, which describeUnplayable then refuses as a rate of 0 Hz.
    if (mantissa == 0 || exponent > 1000)
        return 0.0;
    const double value = std::ldexp ((double) mantissa, exponent);
    return (p[0] & 0x80) != 0 ? -value : value;
}

void inspectAiff (juce::InputStream& stream, juce::int64 total, AudioHeader& header, bool isAifc)
{
    uint8_t comm[22] {};
    uint32_t commSize = 0, ssndSize = 0;
    bool haveFormat = false, haveData = false;
    int numFormats = 0, numData = 0;

    // Every chunk: JUCE's reader takes the last COMM and SSND it finds, so a
    // second one (with another bit depth, say) would not be what was checked.
    for (juce::int64 position = 12; position + 8 <= total;)
    {
        uint8_t chunk[8];
        if (! readAt (stream, position, chunk, 8))
            break;
        const uint32_t size = big32 (chunk + 4);

        if (isId (chunk, "COMM") && ++numFormats > 1)
            break;
        if (isId (chunk, "SSND") && ++numData > 1)
            break;

        if (isId (chunk, "COMM"))
        {
            commSize = size;
            // 18 bytes cover channels, frames, depth and the extended rate; AIFF-C adds its
            // compression id at 18, read only when it fits.
            if (size < 18 || ! readAt (stream, position + 8, comm, std::min<size_t> (size, sizeof comm)))
                break;
            haveFormat = true;
        }
        else if (isId (chunk, "SSND"))
        {
            uint8_t offset[4];
            if (size < 8 || ! readAt (stream, position + 8, offset, 4))
                break;
            haveData = true;
            // SSND holds a 4-byte offset and a 4-byte block size before the samples, hence 16 past
            // the chunk start plus the offset.
            header.dataOffset = position + 16 + big32 (offset);
            // The min keeps the unsigned subtraction from wrapping when the offset exceeds the
            // chunk: a 1008-byte chunk with offset 0 holds 1000 bytes, with offset 2000 it holds
            // 0.
            ssndSize = size - 8 - std::min (size - 8, big32 (offset));
        }
        position += 8 + (juce::int64) size + (size & 1);
    }

    if (numFormats > 1 || numData > 1)
    {
        header.problem = juce::String ("is damaged: it has more than one '") + (numFormats > 1 ? "COMM" : "SSND") + "' chunk";
        return;
    }
    if (! haveFormat || ! haveData)
    {
        header.problem = cutShort;
        return;
    }

    header.channels = big16 (comm);
    header.frames = big32 (comm + 2);
    header.bitsPerSample = big16 (comm + 6);
    header.sampleRate = extendedToDouble (comm + 8);

    // Plain AIFF is always uncompressed big-endian PCM; only AIFF-C names a compression, where
    // "twos" and "sowt" are big- and little-endian PCM.
    if (isAifc && commSize >= 22)
    {
        const uint8_t* compression = comm + 18;
        header.isFloat = isId (compression, "fl32") || isId (compression, "FL32");
        if (! (header.isFloat || isId (compression, "NONE") || isId (compression, "twos") || isId (compression, "sowt")))
            header.problem = "uses AIFF-C compression '" + juce::String::fromUTF8 ((const char*) compression, 4)
                + "'; vell-render reads uncompressed and float AIFF";
    }

    if (header.problem.isEmpty())
        header.problem = describeUnplayable (header.channels, header.sampleRate);
    if (header.problem.isEmpty() && ! isPcmDepth (header.bitsPerSample))
        header.problem = "has " + juce::String (header.bitsPerSample) + " bits per sample; AIFF audio has 8, 16, 24 or 32";
    if (header.problem.isNotEmpty())
        return;

    // The audio is bounded both by the SSND chunk and by the file, whichever ends first.
    const auto bytesAvailable = std::min<juce::int64> (total - header.dataOffset, ssndSize);
    checkLength (header, bytesAvailable, header.channels * header.bitsPerSample / 8);
}

void inspectFlac (juce::InputStream& stream, juce::int64 total, AudioHeader& header)
{
    // Metadata blocks follow the 4-byte "fLaC" marker; when the walk ends, position is at the
    // first audio frame.
    juce::int64 position = 4;
    bool last = false, haveInfo = false;
    uint8_t info[34] {};

    while (! last)
    {
        uint8_t block[4];
        if (! readAt (stream, position, block, 4))
            break;
        // Each block header is a last-block flag, a 7-bit type and a 24-bit length.
        last = (block[0] & 0x80) != 0;
        const int type = block[0] & 0x7f;
        const juce::int64 length = block[1] << 16 | block[2] << 8 | block[3];

        if (position + 4 + length > total)
            break;
        // Type 0 is STREAMINFO, whose first 34 bytes hold the fields decoded below.
        if (type == 0 && length >= 34 && readAt (stream, position + 4, info, 34))
            haveInfo = true;
        position += 4 + length;
    }

    // A walk that never reached the flagged last block means the metadata was cut short.
    if (! last || ! haveInfo)
    {
        header.problem = cutShort;
        return;
    }

    // Sample rate (20 bits), channels minus one (3 bits) and depth minus one (5 bits) are packed
    // across bytes 10 to 13. Example: bytes 0x0A 0xC4 0x42 0xF0 give 40960 + 3136 + 4 = 44100 Hz,
    // ((0x42 >> 1) & 7) + 1 = 2 channels and 15 + 1 = 16 bits.
    header.sampleRate = info[10] << 12 | info[11] << 4 | info[12] >> 4;
    header.channels = ((info[12] >> 1) & 7) + 1;
    header.bitsPerSample = ((info[12] & 1) << 4 | info[13] >> 4) + 1;
    // The total is 36 bits: the low nibble of byte 13 and the next four bytes.
    const juce::int64 statedFrames = (juce::int64) (info[13] & 0x0f) << 32 | (juce::int64) big32 (info + 14);
    header.frames = statedFrames == 0 ? -1 : statedFrames; // 0: the encoder did not know

    uint8_t sync[2] {};
    // After the metadata there must be the FLAC frame sync code, otherwise no audio follows the
    // header.
    const bool hasFrames = readAt (stream, position, sync, 2) && sync[0] == 0xff && (sync[1] & 0xfe) == 0xf8;

    if (const auto unplayable = describeUnplayable (header.channels, header.sampleRate); unplayable.isNotEmpty())
        header.problem = unplayable;
    else if (header.bitsPerSample < 4)
        header.problem = "has " + juce::String (header.bitsPerSample) + " bits per sample; FLAC audio has 4 to 32";
    else if (! hasFrames)
        header.problem = statedFrames == 0
            ? noAudio
            : "is truncated: its header promises " + juce::String (statedFrames) + " frames, the file holds none";
}
} // namespace

juce::String describeUnplayable (juce::int64 channels, double sampleRate)
{
    // The rate test is written as a negation so that NaN is refused too; a rate such as 500 Hz
    // falls in the range check below.
    if (channels != 1 && channels != 2)
        return "has " + juce::String (channels) + " channels; QOR VELL takes mono or stereo";
    if (! (sampleRate > 0.0))
        return "has a sample rate of 0 Hz";
    if (sampleRate < 1000.0 || sampleRate > 1.0e6)
        return "has a sample rate of " + juce::String (sampleRate) + " Hz; vell-render renders 1 kHz to 1 MHz";
    return {};
}

bool startsLikeAudio (const uint8_t* start, size_t size)
{
    // All four-byte ids are compared at offsets 0 and 8, so 12 bytes are needed. Ogg is recognised
    // here although inspectHeader leaves it unknown.
    if (size < startOfAudioSize)
        return false;
    const auto is = [start] (const char* id, size_t offset) { return std::memcmp (start + offset, id, 4) == 0; };
    return ((is ("RIFF", 0) || is ("RF64", 0)) && is ("WAVE", 8)) || (is ("FORM", 0) && (is ("AIFF", 8) || is ("AIFC", 8)))
        || is ("fLaC", 0) || is ("OggS", 0);
}

juce::String notAudioProblem() { return "it is not audio in a format vell-render reads (WAV, AIFF, FLAC, Ogg Vorbis)"; }

AudioHeader inspectHeader (juce::InputStream& stream)
{
    AudioHeader header;
    const auto total = stream.getTotalLength();
    uint8_t start[12] {};
    const auto got = (size_t) juce::jmax (0, (int) juce::jmin<juce::int64> (total, 12));
    if (! readAt (stream, 0, start, got))
    {
        stream.setPosition (0);
        return header;
    }

    const auto startsWith = [&] (const char* id, size_t offset = 0)
    {
        const auto length = std::strlen (id);
        return got >= offset + length && std::memcmp (start + offset, id, length) == 0;
    };

    // With fewer than 12 bytes the form type cannot be checked, so the outer id alone decides.
    if ((startsWith ("RIFF") || startsWith ("RF64")) && (got < 12 || startsWith ("WAVE", 8)))
        header.container = AudioHeader::Container::wav;
    else if (startsWith ("FORM") && (got < 12 || startsWith ("AIFF", 8) || startsWith ("AIFC", 8)))
        header.container = AudioHeader::Container::aiff;
    else if (startsWith ("fLaC"))
        header.container = AudioHeader::Container::flac;

    if (! header.isKnown())
    {
        stream.setPosition (0);
        return header;
    }

    if (got < 12)
        header.problem = cutShort;
    else if (header.container == AudioHeader::Container::wav)
        inspectWav (stream, total, header);
    else if (header.container == AudioHeader::Container::aiff)
        inspectAiff (stream, total, header, startsWith ("AIFC", 8));
    else
        inspectFlac (stream, total, header);

    stream.setPosition (0);
    return header;
}
} // namespace vell
