/*
 * Wraps FFmpeg decoding as an AudioSource that is read front to back. The constructor splits the
 * input into byte ranges (each link of a chained Ogg, else the whole stream), decodes all of them
 * once through countFrames to learn the length and the damage notes, then restarts for the render.
 * During the render, decodeMore fills the interleaved pending buffer one link at a time, and read
 * deinterleaves it into the caller's block. Every later link must share the first link's rate and
 * channel count. A read at any position other than the next one starts again from frame 0.
 */
#include "audio/DecodedInput.h"

#include "audio/FfmpegDecoder.h"
#include "audio/OggLinks.h"
#include "files/Interrupt.h"
#include "files/ToolError.h"

#include <cstring>

namespace vell
{
namespace
{
// A WavPack stream whose first block has the hybrid flag: lossy audio, its
// correction data in a file of its own that FFmpeg does not read.
bool isHybridWavPack (juce::InputStream& stream)
{
    // Rewinds before and after reading so the decoders that follow start at byte 0; a stream
    // shorter than 28 bytes counts as not hybrid.
    uint8_t header[28] {};
    stream.setPosition (0);
    const bool read = stream.read (header, sizeof header) == (int) sizeof header;
    stream.setPosition (0);
    return read && std::memcmp (header, "wvpk", 4) == 0 && (header[24] & 0x08) != 0;
}

class DecodedSource : public AudioSource
{
public:
    DecodedSource (std::shared_ptr<juce::InputStream> s, bool isOgg, const juce::String& n, int wanted)
        : stream (std::move (s)), name (n), wantedTrack (wanted)
    {
        hybridWavPack = isHybridWavPack (*stream);
        OggLinks links;
        if (isOgg)
            links = findOggLinks (*stream);
        else
            links.ranges.emplace_back (0, stream->getTotalLength());
        ranges = links.ranges;

        // The length is counted anyway, only to name the frame where the audio stops; if counting
        // throws, the message leaves the frame out and the cut-short error is raised either way.
        if (links.cutShort)
        {
            const auto ended = [this]
            {
                try
                {
                    countFrames();
                    return " at frame " + juce::String (length);
                }
                catch (const ToolError&)
                {
                    return juce::String();
                }
            }();
            fail ("cannot read " + quoted (name) + ": it ended early" + ended + " (cut short: its last Ogg page is incomplete)");
        }
        countFrames();
        // Damage with no frames decoded is reported as damage, with FFmpeg's reason, before the
        // plainer empty-file message.
        if (length == 0 && damagedPackets > 0)
            fail (quoted (name) + " is damaged: none of its audio could be decoded (" + firstDamageReason + ")");
        if (length == 0)
            fail (quoted (name) + " holds no audio");
        // Counting consumed the decoders, so the render starts again from link 0 with the damage
        // count cleared.
        restart();
    }

    void read (juce::AudioBuffer<float>& block, juce::int64 position, int numFrames) override
    {
        if (position != next)
        {
            jassert (position == 0); // renders read from the start, in order
            restart();
        }
        // Example: 512 frames of stereo need 1024 floats; links are decoded until at least that
        // many are pending, and any extra stays for the next call. Running out here is reported as
        // the file having been shortened since it was counted.
        while ((juce::int64) pending.size() < (juce::int64) numFrames * numChannels)
            if (! decodeMore())
                fail ("cannot read " + quoted (name) + ": it ended early, at frame " + juce::String (position) + " of "
                      + juce::String (length) + " (shortened while it was being read)");

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* out = block.getWritePointer (ch);
            // pending is interleaved: frame i of channel ch sits at i * numChannels + ch.
            for (int i = 0; i < numFrames; ++i)
                out[i] = pending[(size_t) (i * numChannels + ch)];
        }
        pending.erase (pending.begin(), pending.begin() + (std::ptrdiff_t) numFrames * numChannels);
        next = position + numFrames;
    }

    juce::StringArray notes() const
    {
        juce::StringArray lines;
        if (damagedPackets > 0)
            lines.add (quoted (name) + ": " + juce::String (damagedPackets) + " damaged " + (damagedPackets == 1 ? "packet" : "packets")
                       + " skipped, the first at " + juce::String (firstDamageSeconds, 2) + " s (" + firstDamageReason
                       + "); the decoder resynchronised and read on");
        if (hybridWavPack)
            lines.add (quoted (name) + " is hybrid WavPack: its lossy part alone was read (a correction file, .wvc, is not)");
        return lines;
    }

private:
    std::shared_ptr<juce::InputStream> stream;
    juce::String name;
    int wantedTrack = 0;
    bool hybridWavPack = false;
    std::vector<std::pair<juce::int64, juce::int64>> ranges;
    size_t link = 0;
    std::unique_ptr<FfmpegDecoder> decoder;
    std::vector<float> pending;
    juce::int64 next = 0;
    juce::int64 damagedPackets = 0;
    double firstDamageSeconds = 0.0;
    juce::String firstDamageReason;

    void openLink (size_t index)
    {
        link = index;
        decoder.reset();
        try
        {
            decoder = std::make_unique<FfmpegDecoder> (*stream, ranges[index].first, ranges[index].second, name, wantedTrack);
        }
        catch (const ToolError& failure)
        {
            // The file has audio (its first link); this link has none.
            if (index > 0 && failure.message.endsWith (" holds no audio"))
                fail ("cannot read " + quoted (name) + ": its link " + juce::String ((int) index + 1) + " of "
                      + juce::String ((int) ranges.size()) + " holds no audio (a video or data stream); render the links apart");
            throw;
        }
        const double rate = decoder->sampleRate();
        const int channels = decoder->numChannels();
        // The first link fixes the source's rate, layout and track; if describeUnplayable returns
        // any text, the file cannot be rendered at all.
        if (index == 0)
        {
            if (const auto unplayable = describeUnplayable (channels, rate); unplayable.isNotEmpty())
                fail (quoted (name) + " " + unplayable);
            sampleRate = rate;
            numChannels = channels;
            track = decoder->track();
            tracks = decoder->tracks();
        }
        else if (rate != sampleRate || channels != numChannels)
            fail ("cannot read " + quoted (name) + ": its link " + juce::String ((int) index + 1) + " of "
                  + juce::String ((int) ranges.size()) + " changes from " + juce::String ((int) sampleRate) + " Hz, "
                  + juce::String (numChannels) + " ch to " + juce::String ((int) rate) + " Hz, " + juce::String (channels)
                  + " ch; vell-render renders one rate and layout per file (render the links apart)");
    }

    // The next decoded frames into `pending`, moving on to the next link at
    // the end of one; false at the end of the last.
    bool decodeMore()
    {
        throwIfInterrupted();
        while (! decoder->decodeMore (pending))
        {
            // Damage is gathered when a link ends; its position and reason are taken only from the
            // first link that had any, so they describe the earliest damage.
            if (decoder->damagedPackets() > 0 && damagedPackets == 0)
            {
                firstDamageSeconds = decoder->firstDamageSeconds();
                firstDamageReason = decoder->firstDamageReason();
            }
            damagedPackets += decoder->damagedPackets();
            if (link + 1 >= ranges.size())
                return false;
            openLink (link + 1);
        }
        return true;
    }

    void restart()
    {
        pending.clear();
        damagedPackets = 0;
        openLink (0);
        next = 0;
    }

    void countFrames()
    {
        restart();
        juce::int64 frames = 0;
        while (decodeMore())
        {
            // Frames are counted per decodeMore batch and the samples dropped at once, so counting
            // keeps no audio.
            frames += (juce::int64) pending.size() / numChannels;
            pending.clear();
        }
        length = frames;
        // Notes are captured here, at the end of the full pass, because the restart after counting
        // clears the damage count that notes() reads.
        readingNotes = notes();
    }
};
} // namespace

// Construction does the whole counting pass, so this returns only after the input has been decoded
// once to its end.
std::unique_ptr<AudioSource> openDecodedAudio (std::shared_ptr<juce::InputStream> stream, bool isOgg, const juce::String& name, int track)
{
    return std::make_unique<DecodedSource> (std::move (stream), isOgg, name, track);
}
} // namespace vell
