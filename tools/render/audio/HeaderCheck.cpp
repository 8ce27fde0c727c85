#include "audio/HeaderCheck.h"

#include <cstring>
#include <optional>

namespace vell
{
namespace
{
bool readAt (juce::InputStream& stream, juce::int64 position, void* into, size_t size)
{
    return stream.setPosition (position) && stream.read (into, (int) size) == (int) size;
}

uint32_t little (const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

uint32_t big (const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | p[i];
    return value;
}

// A chunk's ID for a message: its bytes as text, any other byte as \xNN.
juce::String idOf (const uint8_t* chunk)
{
    juce::String id;
    for (int i = 0; i < 4; ++i)
        id += chunk[i] >= 0x20 && chunk[i] < 0x7f ? juce::String::charToString ((juce::juce_wchar) chunk[i])
                                                  : "\\x" + juce::String::toHexString ((int) chunk[i]).paddedLeft ('0', 2);
    return id.trimEnd();
}

// The lengths sox writes when it cannot know the length (into a pipe).
constexpr uint32_t soxUnknownWavLength = 0x7ffff000;
constexpr uint32_t soxUnknownAiffLength = 0x7f000000;

juce::String truncated (uint64_t statedBytes, juce::int64 heldBytes, uint32_t frameBytes)
{
    return "is truncated: its header promises " + juce::String ((juce::int64) (statedBytes / frameBytes)) + " frames, the file holds "
        + juce::String (juce::jmax<juce::int64> (0, heldBytes) / frameBytes);
}

// A chunk as the walk hands it over: its ID, its size and where it starts.
struct Chunk
{
    uint8_t id[4];
    uint32_t size;
    juce::int64 position;

    bool is (const char* name) const { return std::memcmp (id, name, 4) == 0; }
};

// Walks a RIFF or FORM file's chunks from byte 12 on. Every chunk before
// the audio must lie within the file. visit() sees each and returns a
// verdict to end the walk with (a problem, or "" for none), or nothing to
// go on.
template <typename Visit>
juce::String walkChunks (juce::InputStream& stream, juce::int64 total, bool bigEndian, const char* audioId, Visit&& visit)
{
    for (juce::int64 position = 12; position + 8 <= total;)
    {
        uint8_t header[8];
        if (! readAt (stream, position, header, 8))
            return {};
        Chunk chunk { { header[0], header[1], header[2], header[3] }, bigEndian ? big (header + 4, 4) : little (header + 4, 4), position };
        if (! chunk.is (audioId) && position + 8 + (juce::int64) chunk.size > total)
            return "is damaged: its '" + idOf (chunk.id) + "' chunk runs past the end of the file";
        if (const std::optional<juce::String> verdict = visit (chunk))
            return *verdict;
        position += 8 + (juce::int64) chunk.size + (chunk.size & 1);
    }
    return {};
}

juce::String checkWav (juce::InputStream& stream, juce::int64 total, bool isRf64, HeaderFindings& findings)
{
    uint8_t fmt[16] {};
    bool haveFormat = false;
    uint64_t rf64DataSize = 0;
    juce::int64 rf64DataSizeAt = -1;
    bool isCompressed = false;
    juce::int64 factFrames = -1;
    return walkChunks (stream, total, false, "data",
                       [&] (const Chunk& chunk) -> std::optional<juce::String>
                       {
        if (chunk.is ("fmt ") && chunk.size >= 16 && readAt (stream, chunk.position + 8, fmt, sizeof fmt))
        {
            haveFormat = true;
            const auto tag = little (fmt, 2), channels = little (fmt + 2, 2), blockAlign = little (fmt + 12, 2),
                       bits = little (fmt + 14, 2);
            const bool isPcmOrFloat = tag == 1 || tag == 3 || tag == 0xfffe;
            isCompressed = ! isPcmOrFloat;
            findings.compressedForFfmpeg = tag == 0x50 || tag == 0x55 || tag == 0x2000;
            if (findings.compressedForFfmpeg)
                return juce::String();
            if (isPcmOrFloat && channels > 0 && bits > 0 && blockAlign != channels * ((bits + 7) / 8))
                return "has a frame size (" + juce::String (blockAlign) + " bytes) that contradicts its " + juce::String (channels)
                    + " channels of " + juce::String (bits) + " bits";
        }
        else if (chunk.is ("fact") && chunk.size >= 4)
        {
            uint8_t frames[4];
            if (readAt (stream, chunk.position + 8, frames, 4))
                factFrames = little (frames, 4);
        }
        else if (chunk.is ("ds64") && chunk.size >= 16)
        {
            uint8_t sizes[16];
            if (readAt (stream, chunk.position + 8, sizes, 16))
            {
                rf64DataSize = little (sizes + 8, 4) | (uint64_t) little (sizes + 12, 4) << 32;
                rf64DataSizeAt = chunk.position + 16;
            }
        }
        else if (chunk.is ("data"))
        {
            if (isCompressed && factFrames >= 0)
                findings.factFrames = factFrames;
            const auto held = total - chunk.position - 8;
            if (! isRf64 && (chunk.size == 0 || chunk.size == 0xffffffffu))
            {
                // Read up to 4 GiB: a longer one would stop there without a word.
                if (held > 0xffffffffll)
                    return juce::String ("states no length and holds more than 4 GiB of audio; write it as RF64 or W64 to render it");
                findings.unstatedSizeFields[0] = 4;
                findings.unstatedSizeFields[1] = chunk.position + 4;
                return juce::String();
            }
            // An RF64 written into a pipe (ffmpeg -rf64 always) leaves its
            // 64-bit sizes 0: its audio too is whatever follows.
            if (isRf64 && chunk.size == 0xffffffffu && rf64DataSize == 0 && rf64DataSizeAt > 0)
            {
                findings.rf64DataSizeField = rf64DataSizeAt;
                findings.rf64DataSizeHeld = (uint64_t) juce::jmax<juce::int64> (0, held);
                return juce::String();
            }
            if (! isRf64 && chunk.size == soxUnknownWavLength && held < (juce::int64) chunk.size)
            {
                findings.readToEnd = true;
                return juce::String();
            }
            const uint64_t stated = isRf64 && chunk.size == 0xffffffffu ? rf64DataSize : chunk.size;
            const auto frameBytes = haveFormat ? little (fmt + 12, 2) : 0;
            if (stated > 0 && frameBytes > 0 && (juce::int64) (stated / frameBytes) > held / frameBytes)
                return truncated (stated, held, frameBytes);
            return juce::String();
        }
        return std::nullopt;
    });
}

juce::String checkAiff (juce::InputStream& stream, juce::int64 total, HeaderFindings& findings)
{
    uint32_t frames = 0, frameBytes = 0;
    return walkChunks (stream, total, true, "SSND",
                       [&] (const Chunk& chunk) -> std::optional<juce::String>
                       {
        uint8_t comm[8];
        if (chunk.is ("COMM") && chunk.size >= 8 && readAt (stream, chunk.position + 8, comm, sizeof comm))
        {
            frames = big (comm + 2, 4);
            frameBytes = big (comm, 2) * ((big (comm + 6, 2) + 7) / 8);
        }
        else if (chunk.is ("SSND"))
        {
            uint8_t offset[4];
            if (frameBytes == 0 || chunk.size < 8 || ! readAt (stream, chunk.position + 8, offset, 4))
                return juce::String();
            const auto start = chunk.position + 16 + (juce::int64) big (offset, 4);
            const auto held = juce::jmin<juce::int64> (total, chunk.position + 8 + (juce::int64) chunk.size) - start;
            const bool soxPlaceholder = (uint64_t) frames * frameBytes > soxUnknownAiffLength - frameBytes
                && (uint64_t) frames * frameBytes <= soxUnknownAiffLength;
            if (soxPlaceholder && (juce::int64) frames > held / frameBytes)
            {
                findings.readToEnd = true;
                return juce::String();
            }
            if ((juce::int64) frames > held / frameBytes)
                return truncated ((uint64_t) frames * frameBytes, held, frameBytes);
            return juce::String();
        }
        return std::nullopt;
    });
}
// A CAF written into a pipe gives its audio chunk the size -1: "to the end
// of the file", which libsndfile does not read.
// A CAF's data chunk runs to the end of the file (size -1, as written into
// a pipe), or holds fewer whole packets of uncompressed audio than it states
// (a file cut short: libsndfile would only call it malformed).
void checkCaf (juce::InputStream& stream, juce::int64 total, HeaderFindings& findings)
{
    uint32_t packetBytes = 0;
    for (juce::int64 position = 8; position + 12 <= total;)
    {
        uint8_t header[12];
        if (! readAt (stream, position, header, sizeof header))
            return;
        const auto size = (juce::int64) ((uint64_t) big (header + 4, 4) << 32 | big (header + 8, 4));
        uint8_t description[32];
        if (std::memcmp (header, "desc", 4) == 0 && size >= 32 && readAt (stream, position + 12, description, sizeof description)
            && std::memcmp (description + 8, "lpcm", 4) == 0)
            packetBytes = big (description + 16, 4);
        if (std::memcmp (header, "data", 4) == 0)
        {
            findings.readToEnd = size == -1;
            // The data starts with a 4-byte edit count.
            const auto held = total - position - 12 - 4;
            if (size > 4 && packetBytes > 0 && (size - 4) / packetBytes > held / packetBytes)
                findings.problem = truncated ((uint64_t) size - 4, held, packetBytes);
            else if (size > 4 && size - 4 > held)
                findings.problem = "is truncated: its header promises " + juce::String (size - 4) + " bytes of audio, the file holds "
                    + juce::String (juce::jmax<juce::int64> (0, held));
            return;
        }
        if (size < 0)
            return;
        position += 12 + size;
    }
    // No data chunk before the end: cut short before its audio began.
    if (packetBytes > 0)
        findings.problem = "is truncated: it ends before its audio begins";
}
// A W64's chunks are named by 16-byte GUIDs (the first four bytes read as
// the name) and sized in 64 bits, their 24-byte header included. One
// written into a pipe (sox) never gets its sizes: its data chunk claims no
// audio and a second header follows, which would be read as sound.
juce::String checkW64 (juce::InputStream& stream, juce::int64 total)
{
    for (juce::int64 position = 40; position + 24 <= total;)
    {
        uint8_t header[24];
        if (! readAt (stream, position, header, sizeof header))
            return {};
        const auto size = (uint64_t) little (header + 16, 4) | (uint64_t) little (header + 20, 4) << 32;
        if (std::memcmp (header, "data", 4) == 0)
            return size < 24 ? "is a W64 whose sizes were never written (as when written into a pipe): its audio cannot be told from "
                               "its header; write it to a file, or as WAV or CAF into a pipe"
                             : juce::String();
        if (size < 24)
            return {};
        position += (juce::int64) ((size + 7) & ~(uint64_t) 7);
    }
    return {};
}
} // namespace

HeaderFindings checkHeader (juce::InputStream& stream)
{
    HeaderFindings findings;
    const auto total = stream.getTotalLength();
    uint8_t start[12] {};
    if (! readAt (stream, 0, start, sizeof start))
        return findings;
    const auto is = [&start] (const char* id, int at) { return std::memcmp (start + at, id, 4) == 0; };
    if ((is ("RIFF", 0) || is ("RF64", 0)) && is ("WAVE", 8))
        findings.problem = checkWav (stream, total, is ("RF64", 0), findings);
    else if (is ("FORM", 0) && (is ("AIFF", 8) || is ("AIFC", 8)))
        findings.problem = checkAiff (stream, total, findings);
    else if (is ("caff", 0))
        checkCaf (stream, total, findings);
    else if (is ("riff", 0))
        findings.problem = checkW64 (stream, total);
    else if (is ("fLaC", 0) && (start[4] & 0x7f) == 0 && readAt (stream, 20, start, 2))
    {
        // libsndfile and FFmpeg 5.1 read FLAC of up to 24 bits (the
        // STREAMINFO block's sample size: 5 bits, less one).
        const int bits = ((start[0] & 1) << 4 | start[1] >> 4) + 1;
        if (bits > 24)
            findings.problem = "uses an encoding vell-render cannot decode (" + juce::String (bits) + "-bit FLAC; it reads up to 24 bits)";
    }
    stream.setPosition (0);
    return findings;
}
} // namespace vell
