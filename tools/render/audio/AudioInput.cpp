#include "audio/AudioInput.h"

#include "audio/AudioHeader.h"
#include "audio/DemoSignal.h"
#include "audio/FlacCheck.h"
#include "files/ToolError.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>

namespace vell
{
namespace
{
class ReaderSource : public AudioSource
{
public:
    ReaderSource (std::unique_ptr<juce::AudioFormatReader> r, juce::String n) : reader (std::move (r)), name (std::move (n)) {}

    void read (juce::AudioBuffer<float>& block, juce::int64 position, int numFrames) override
    {
        if (! reader->read (&block, 0, numFrames, position, true, true))
            fail ("reading '" + name + "' failed");
    }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::String name;
};

// JUCE's WAV reader stops at 32 bits; 64-bit float samples are plain
// interleaved little-endian doubles and cheap to read here.
class Float64WavSource : public AudioSource
{
public:
    Float64WavSource (std::unique_ptr<juce::InputStream> s, juce::int64 offset, juce::String n)
        : stream (std::move (s)), dataOffset (offset), name (std::move (n))
    {}

    void read (juce::AudioBuffer<float>& block, juce::int64 position, int numFrames) override
    {
        const auto frameBytes = (size_t) numChannels * sizeof (double);
        scratch.resize ((size_t) numFrames * (size_t) numChannels);
        if (! stream->setPosition (dataOffset + position * (juce::int64) frameBytes)
            || stream->read (scratch.data(), (int) (scratch.size() * sizeof (double))) != (int) (scratch.size() * sizeof (double)))
            fail ("reading '" + name + "' failed");

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* out = block.getWritePointer (ch);
            for (int i = 0; i < numFrames; ++i)
            {
                const auto bits = juce::ByteOrder::swapIfBigEndian (
                    juce::readUnaligned<uint64_t> (scratch.data() + (size_t) i * (size_t) numChannels + (size_t) ch));
                double value;
                std::memcpy (&value, &bits, sizeof value);
                out[i] = (float) value;
            }
        }
    }

private:
    std::unique_ptr<juce::InputStream> stream;
    juce::int64 dataOffset;
    juce::String name;
    std::vector<double> scratch;
};

// A WAV whose sizes were left unstated (written into a pipe), shown to
// JUCE's reader with both sizes at their largest, 0xffffffff: it then reads
// the chunks up to the audio, and the audio from there on.
class UnstatedLengthWav : public juce::InputStream
{
public:
    UnstatedLengthWav (std::unique_ptr<juce::InputStream> s, juce::int64 dataSizeOffset)
        : stream (std::move (s)), sizeFields { 4, dataSizeOffset }
    {}

    juce::int64 getTotalLength() override { return stream->getTotalLength(); }
    bool isExhausted() override { return stream->isExhausted(); }
    juce::int64 getPosition() override { return stream->getPosition(); }
    bool setPosition (juce::int64 position) override { return stream->setPosition (position); }

    int read (void* destination, int maxBytes) override
    {
        const auto from = stream->getPosition();
        const int got = stream->read (destination, maxBytes);
        for (const auto field : sizeFields)
            for (juce::int64 i = juce::jmax (from, field); i < juce::jmin (from + got, field + 4); ++i)
                static_cast<uint8_t*> (destination)[i - from] = 0xff;
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> stream;
    juce::int64 sizeFields[2];
};

class BufferSource : public AudioSource
{
public:
    explicit BufferSource (juce::AudioBuffer<float> a) : audio (std::move (a)) {}

    void read (juce::AudioBuffer<float>& block, juce::int64 position, int numFrames) override
    {
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, audio, ch, (int) position, numFrames);
    }

private:
    juce::AudioBuffer<float> audio;
};

} // namespace

std::unique_ptr<AudioSource> openAudio (std::unique_ptr<juce::InputStream> stream, const juce::String& name)
{
    const auto header = inspectHeader (*stream);
    if (header.problem.isNotEmpty())
        fail (quoted (name) + " " + header.problem);

    if (header.container == AudioHeader::Container::flac)
        if (const auto problem = checkFlacStream (*stream, header.frames); problem.isNotEmpty())
            fail (quoted (name) + " " + problem);

    std::unique_ptr<AudioSource> source;
    juce::int64 readerLength = 0;

    if (header.container == AudioHeader::Container::wav && header.isFloat && header.bitsPerSample == 64)
    {
        source = std::make_unique<Float64WavSource> (std::move (stream), header.dataOffset, name);
        source->numChannels = (int) header.channels;
        source->sampleRate = header.sampleRate;
        readerLength = header.frames;
    }
    else
    {
        if (header.lengthUnstated)
            stream = std::make_unique<UnstatedLengthWav> (std::move (stream), header.dataSizeOffset);

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
        if (reader != nullptr && header.lengthUnstated)
            reader->lengthInSamples = header.frames; // what the stream holds, which may pass 4 GiB

        if (reader == nullptr)
        {
            if (header.isKnown())
                fail (quoted (name) + " is damaged: its header cannot be read");
            fail ("cannot read " + quoted (name) + ": " + notAudioProblem());
        }

        if (const auto unplayable = describeUnplayable (header.isKnown() ? header.channels : (juce::int64) reader->numChannels,
                                                        reader->sampleRate);
            unplayable.isNotEmpty())
            fail (quoted (name) + " " + unplayable);

        readerLength = reader->lengthInSamples;
        const auto channels = (int) reader->numChannels;
        const auto rate = reader->sampleRate;
        source = std::make_unique<ReaderSource> (std::move (reader), name);
        source->numChannels = channels;
        source->sampleRate = rate;
    }

    // The header's own count where it gives one; the reader must agree.
    source->length = header.frames >= 0 ? header.frames : readerLength;
    if (readerLength < source->length || (header.isKnown() && source->numChannels != header.channels))
        fail (quoted (name) + " is damaged: its header contradicts itself");
    if (source->length <= 0)
        fail (quoted (name) + " holds no audio");

    source->description = printable (name);
    return source;
}

void AudioSource::countNonFinite (const juce::AudioBuffer<float>& block, juce::int64 position, int numFrames)
{
    const auto from = (int) juce::jlimit<juce::int64> (0, numFrames, framesCounted - position);
    for (int i = from; i < numFrames; ++i)
        for (int ch = 0; ch < numChannels; ++ch)
            if (! std::isfinite (block.getSample (ch, i)))
            {
                if (nonFiniteSamples++ == 0)
                    firstNonFiniteFrame = position + i;
            }
    framesCounted = juce::jmax (framesCounted, position + numFrames);
}

std::unique_ptr<AudioSource> makeDemoSource (double sampleRate)
{
    auto demo = makeDemoSignal (sampleRate);
    const auto channels = demo.getNumChannels();
    const auto frames = demo.getNumSamples();
    auto source = std::make_unique<BufferSource> (std::move (demo));
    source->sampleRate = sampleRate;
    source->numChannels = channels;
    source->length = frames;
    source->description = "built-in demo";
    return source;
}
} // namespace vell
