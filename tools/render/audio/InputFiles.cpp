#include "audio/InputFiles.h"

#include "audio/AudioInput.h"
#include "audio/FfmpegDecoder.h"
#include "files/Descriptors.h"
#include "files/Interrupt.h"
#include "files/ToolError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vell
{
namespace
{
int openForReading (const ResolvedPath& input)
{
    if (input.isStandardStream)
        return STDIN_FILENO;
    const int fd = openWaiting (input.path.c_str(), O_RDONLY); // a FIFO's open waits for its writer
    if (fd < 0)
        fail ("cannot read " + quoted (input.shownName()) + ": " + systemError (errno));
    return fd;
}

// Reads up to size bytes, fewer only at the end; checks for an interrupt
// at every read, since /dev/zero never blocks and so never sees EINTR.
size_t readSome (int fd, char* into, size_t size, const ResolvedPath& input)
{
    size_t got = 0;
    while (got < size)
    {
        throwIfInterrupted();
        const auto n = ::read (fd, into + got, size - got);
        if (n > 0)
            got += (size_t) n;
        else if (n == 0)
            break;
        else if (errno != EINTR)
            fail ("cannot read " + quoted (input.shownName()) + ": " + systemError (errno));
    }
    return got;
}

// How many bytes startsLikeAudio() looks at.
constexpr size_t startOfAudioSize = 12;

// Whether a stream's first bytes are those of an audio file: enough to
// refuse /dev/zero or a text before reading on. The marks of the formats
// people pipe (libsndfile's here, FFmpeg's where its reader is chosen);
// a rarer one is read from a named file.
bool startsLikeAudio (const uint8_t* start, size_t size)
{
    if (size < startOfAudioSize)
        return false;
    const auto is = [start] (const char* id, size_t offset = 0) { return std::memcmp (start + offset, id, std::strlen (id)) == 0; };
    return ((is ("RIFF") || is ("RIFX") || is ("RF64") || is ("BW64")) && is ("WAVE", 8))
        || (is ("FORM") && (is ("AIFF", 8) || is ("AIFC", 8))) || is ("riff") /* W64 */ || is ("caff") || is ("fLaC") || is (".snd")
        || is ("dns.") || is ("NIST_1A") || is ("MATLAB") || is ("Creative Voice") || isForFfmpeg (start, size);
}

int createSpoolFile (const ResolvedPath& input)
{
    std::string folder;
    const int fd = createUnnamedTemporaryFile (folder);
    if (fd < 0)
        fail ("cannot keep " + quoted (input.shownName()) + " in the temporary folder '" + juce::String (folder)
              + "': " + systemError (errno));
    return fd;
}

void writeAllTo (int fd, const char* data, size_t size, const ResolvedPath& input)
{
    if (const int error = writeFully (fd, data, size); error != 0)
        fail ("cannot keep " + quoted (input.shownName()) + " in a temporary file: " + systemError (error));
}

std::unique_ptr<juce::InputStream> spool (int fd, const ResolvedPath& input)
{
    std::vector<char> chunk (1 << 16);

    // The first bytes say whether this is audio at all: a mark vell-render
    // knows, or else what FFmpeg's probe finds in the first 64 KiB (AC-3,
    // WavPack, TTA, ASF, MPEG-TS, FLV, AVI, an MP3 after junk …), as it
    // would in a file. /dev/zero or a text is refused before it is kept.
    auto first = readSome (fd, chunk.data(), startOfAudioSize, input);
    const auto* bytes = reinterpret_cast<const uint8_t*> (chunk.data());
    if (! startsLikeAudio (bytes, first))
    {
        first += readSome (fd, chunk.data() + first, chunk.size() - first, input);
        if (! ffmpegRecognises (bytes, first))
            fail ("cannot read " + quoted (input.shownName()) + ": " + notAudioProblem());
    }

    Descriptor spoolFile (createSpoolFile (input), true);
    writeAllTo (spoolFile.fd, chunk.data(), first, input);
    juce::int64 total = (juce::int64) first;
    for (;;)
    {
        const auto got = readSome (fd, chunk.data(), chunk.size(), input);
        if (got == 0)
            break;
        writeAllTo (spoolFile.fd, chunk.data(), got, input);
        total += (juce::int64) got;
    }
    return std::make_unique<DescriptorInputStream> (spoolFile.release(), true, 0, total, input.shownName());
}
} // namespace

DescriptorInputStream::DescriptorInputStream (int f, bool owns, juce::int64 s, juce::int64 l, juce::String n)
    : fd (f), ownsDescriptor (owns), start (s), length (l), name (std::move (n))
{}

DescriptorInputStream::~DescriptorInputStream()
{
    if (ownsDescriptor)
        ::close (fd);
}

int DescriptorInputStream::read (void* destination, int maxBytes)
{
    const auto wanted = (size_t) juce::jlimit<juce::int64> (0, maxBytes, length - position);
    size_t got = 0;
    while (got < wanted)
    {
        const auto n = ::pread (fd, static_cast<char*> (destination) + got, wanted - got, (off_t) (start + position + (juce::int64) got));
        if (n > 0)
            got += (size_t) n;
        else if (n == 0) // the file was shorter than when it was opened: another program cut it
            fail ("cannot read " + quoted (name) + ": it ended early (shortened while it was being read)");
        else if (errno != EINTR)
            fail ("cannot read " + quoted (name) + ": " + systemError (errno));
    }
    position += (juce::int64) got;
    return (int) got;
}

bool DescriptorInputStream::setPosition (juce::int64 newPosition)
{
    position = juce::jlimit<juce::int64> (0, length, newPosition);
    return true;
}

std::unique_ptr<juce::InputStream> openInputStream (const ResolvedPath& input)
{
    Descriptor fd (openForReading (input), ! input.isStandardStream);

    struct stat info
    {};
    if (::fstat (fd.fd, &info) != 0)
        fail ("cannot read " + quoted (input.shownName()) + ": " + systemError (errno));

    if (! S_ISREG (info.st_mode))
        return spool (fd.fd, input);

    // Standard input redirected from a file starts where its offset stands.
    juce::int64 start = 0;
    if (input.isStandardStream)
        start = juce::jmax<juce::int64> (0, (juce::int64)::lseek (fd.fd, 0, SEEK_CUR));
    const auto length = juce::jmax<juce::int64> (0, (juce::int64) info.st_size - start);
    const bool owns = ! input.isStandardStream;
    return std::make_unique<DescriptorInputStream> (owns ? fd.release() : fd.fd, owns, start, length, input.shownName());
}

juce::MemoryBlock readSmallFile (const ResolvedPath& input, size_t limit)
{
    Descriptor fd (openForReading (input), ! input.isStandardStream);
    juce::MemoryBlock data (limit + 1);
    const auto got = readSome (fd.fd, static_cast<char*> (data.getData()), limit + 1, input);
    if (got > limit)
        fail (quoted (input.shownName()) + " is not a saved QOR VELL state (more than " + juce::String ((juce::int64) limit / 1024)
              + " KiB)");
    data.setSize (got);
    return data;
}
} // namespace vell
