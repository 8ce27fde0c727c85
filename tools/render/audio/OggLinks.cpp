/*
 * Walks an Ogg stream page by page, reading each 27-byte header and its segment table to step over
 * the body. It splits the stream wherever a run of beginning-of-stream pages starts after other
 * pages. It records a cut when the last page is incomplete.
 */
#include "audio/OggLinks.h"

#include <cstring>

namespace vell
{
OggLinks findOggLinks (juce::InputStream& stream)
{
    constexpr uint8_t beginsStream = 0x02;
    const auto total = stream.getTotalLength();
    OggLinks links;
    juce::int64 linkStart = 0, position = 0;
    bool inBeginningPages = false;

    while (position < total)
    {
        uint8_t header[27 + 255];
        if (! stream.setPosition (position) || stream.read (header, 27) != 27 || std::memcmp (header, "OggS", 4) != 0)
        {
            // Fewer than 27 bytes left that still start like "OggS" mean a page was cut off; any
            // other unreadable data just ends the walk.
            links.cutShort = total - position < 27
                && std::memcmp (header, "OggS", (size_t) juce::jmin<juce::int64> (4, total - position)) == 0;
            break;
        }
        const int segments = header[26];
        if (stream.read (header + 27, segments) != segments)
        {
            links.cutShort = true;
            break;
        }
        juce::int64 bodySize = 0;
        for (int i = 0; i < segments; ++i)
            bodySize += header[27 + i];

        const bool begins = (header[5] & beginsStream) != 0;
        // Consecutive beginning pages, as when streams are multiplexed, stay in one link; only the
        // first page of a new run past the link's start closes the previous link.
        if (begins && ! inBeginningPages && position > linkStart)
        {
            links.ranges.emplace_back (linkStart, position);
            linkStart = position;
        }
        inBeginningPages = begins;

        position += 27 + segments + bodySize;
        if (position > total)
            links.cutShort = true;
    }
    // The last link always runs to the end, damaged pages included.
    links.ranges.emplace_back (linkStart, total);
    return links;
}
} // namespace vell
