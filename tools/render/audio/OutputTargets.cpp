#include "audio/OutputTargets.h"

#include "audio/OggSerial.h"

#include "files/Descriptors.h"
#include "files/FileTargets.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vell
{
namespace
{
uint32_t littleEndian32 (const char* p) { return juce::ByteOrder::littleEndianInt (p); }

void putLittleEndian (char* p, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = (char) ((value >> (8 * i)) & 0xff);
}

// libsndfile's float WAV header, made the form every reader takes without
// a word and the same whenever it is written. It says WAVE_FORMAT_EXTENSIBLE,
// and sox warns about every extensible float file it reads: the plain
// IEEE-float form (an 18-byte fmt with cbSize 0, then the fact chunk) is
// used instead, the 22 bytes it frees a JUNK chunk. Its PEAK chunk holds
// the time of writing and the levels, known only at the end (a pipe has
// had its header by then): blanked into JUNK too. Nothing moves.
void useStandardFloatWavHeader (char* header, size_t size)
{
    if (size < 12 || (std::memcmp (header, "RIFF", 4) != 0 && std::memcmp (header, "RF64", 4) != 0)
        || std::memcmp (header + 8, "WAVE", 4) != 0)
        return;
    for (size_t at = 12; at + 8 <= size;)
    {
        const auto chunkSize = littleEndian32 (header + at + 4);
        char* body = header + at + 8;
        if (std::memcmp (header + at, "data", 4) == 0 || at + 8 + chunkSize > size)
            return;
        if (std::memcmp (header + at, "fmt ", 4) == 0 && chunkSize == 40 && (uint16_t) littleEndian32 (body) == 0xfffe
            && (uint16_t) littleEndian32 (body + 24) == 3)
        {
            putLittleEndian (header + at + 4, 18, 4);
            putLittleEndian (body, 3, 2);       // WAVE_FORMAT_IEEE_FLOAT
            putLittleEndian (body + 16, 0, 2);  // cbSize
            std::memcpy (body + 18, "JUNK", 4); // 18 + 8 + 14 = the 40 bytes
            putLittleEndian (body + 22, 14, 4);
            std::memset (body + 26, 0, 14);
        }
        if (std::memcmp (header + at, "PEAK", 4) == 0)
        {
            std::memcpy (header + at, "JUNK", 4);
            std::memset (body, 0, chunkSize);
        }
        at += 8 + chunkSize + (chunkSize & 1);
    }
}
} // namespace

OutputTarget::OutputTarget (const OutputEncoding& encoding) : floatWav (encoding.format == OutputFormat::wav && encoding.isFloat()) {}

sf_count_t OutputTarget::write (const void* data, sf_count_t count)
{
    const auto* bytes = static_cast<const char*> (data);
    if (floatWav && position == 0)
    {
        headerScratch.assign (bytes, (size_t) count);
        useStandardFloatWavHeader (headerScratch.data(), headerScratch.size());
        bytes = headerScratch.data();
    }
    store (bytes, count, position);
    position += count;
    end = juce::jmax (end, position);
    return count;
}

SeekableTarget::SeekableTarget (OutputFile& o, const OutputEncoding& encoding) : OutputTarget (encoding), output (o) {}

sf_count_t SeekableTarget::seekTo (sf_count_t to) { return position = juce::jlimit<sf_count_t> (0, end, to); }

void SeekableTarget::store (const char* data, sf_count_t count, sf_count_t at)
{
    if (output.position() != at)
        output.seek (at);
    output.write (data, (size_t) count);
}

ForwardTarget::ForwardTarget (OutputFile& o, const OutputEncoding& encoding, std::string finalHeader)
    : OutputTarget (encoding), output (o), header (std::move (finalHeader))
{}

sf_count_t ForwardTarget::seekTo (sf_count_t to) { return position = juce::jlimit<sf_count_t> (0, end, to); }

void ForwardTarget::store (const char* data, sf_count_t count, sf_count_t at)
{
    const auto name = quoted (output.target().shownName());
    // libsndfile writes its header at the start more than once before the
    // audio (when it opens, when it is set up): nothing goes out until the
    // audio does, and then the final header goes first.
    if (sent == 0)
    {
        if (at == 0)
        {
            headerSize = count;
            return;
        }
        if (at != headerSize || (size_t) headerSize != header.size())
            fail ("cannot write " + name + " into a pipe or device: its header would change size");
        output.write (header.data(), header.size());
        sent = headerSize;
    }
    if (at < sent) // the header again, at the end: it must be what was sent
    {
        if (at != 0 || (size_t) count != header.size() || std::memcmp (data, header.data(), header.size()) != 0)
            fail ("cannot write " + name + " into a pipe or device: its header changed after it was sent");
        return;
    }
    if (at != sent)
        fail ("cannot write " + name + " into a pipe or device: it cannot skip ahead");
    output.write (data, (size_t) count);
    sent += count;
}

SpooledTarget::SpooledTarget (OutputFile& o, const OutputEncoding& encoding) : OutputTarget (encoding), output (o), format (encoding.format)
{
    std::string folder;
    fd = createUnnamedTemporaryFile (folder);
    if (fd < 0)
        fail ("cannot encode " + quoted (output.target().shownName()) + " in the temporary folder '" + juce::String (folder)
              + "': " + systemError (errno));
}

SpooledTarget::~SpooledTarget() { ::close (fd); }

sf_count_t SpooledTarget::seekTo (sf_count_t to) { return position = juce::jlimit<sf_count_t> (0, end, to); }

void SpooledTarget::store (const char* data, sf_count_t count, sf_count_t at)
{
    for (sf_count_t done = 0; done < count;)
    {
        const auto n = ::pwrite (fd, data + done, (size_t) (count - done), (off_t) (at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail ("cannot encode " + quoted (output.target().shownName())
                  + " in a temporary file: " + systemError (n < 0 ? errno : ENOSPC));
        done += n;
    }
}

void SpooledTarget::readBack (char* into, size_t size, int64_t at)
{
    for (size_t done = 0; done < size;)
    {
        const auto n = ::pread (fd, into + done, size - done, (off_t) (at + (int64_t) done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail ("cannot read back " + quoted (output.target().shownName())
                  + " from a temporary file: " + systemError (n < 0 ? errno : EIO));
        done += (size_t) n;
    }
}

// libFLAC reads back what it wrote when it completes its seek table.
sf_count_t SpooledTarget::read (void* into, sf_count_t count)
{
    const auto n = ::pread (fd, into, (size_t) juce::jmin (count, end - position), (off_t) position);
    if (n < 0)
        fail ("cannot encode " + quoted (output.target().shownName()) + " in a temporary file: " + systemError (errno));
    position += n;
    return n;
}

void SpooledTarget::finish()
{
    if (format == OutputFormat::ogg || format == OutputFormat::opus)
    {
        sendWithContentSerial (
            end, [this] (char* into, size_t size, int64_t at) { readBack (into, size, at); },
            [this] (const char* data, size_t size) { output.write (data, size); });
        return;
    }
    std::vector<char> chunk (1 << 16);
    for (sf_count_t at = 0; at < end;)
    {
        const auto n = ::pread (fd, chunk.data(), (size_t) juce::jmin<sf_count_t> ((sf_count_t) chunk.size(), end - at), (off_t) at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail ("cannot read back " + quoted (output.target().shownName())
                  + " from a temporary file: " + systemError (n < 0 ? errno : EIO));
        output.write (chunk.data(), (size_t) n);
        at += n;
    }
}
} // namespace vell
