#include "audio/FfmpegDecoder.h"

#include "audio/AudioInput.h"
#include "files/ToolError.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <optional>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace vell
{
namespace
{
// The containers vell-render asks FFmpeg to read. Anything else it might
// recognise (playlists, image sequences, concat lists, network streams)
// could make it open other files, so it is not read at all.
constexpr const char* containers = "mp3,ogg,mov,mp4,m4a,matroska,webm,caf,aac,flac,wav,aiff,w64,avi,asf,mpegts,flv,ac3,eac3,wv,ape,tta,au";

// FFmpeg's last warning or error on this thread, for the one-line message.
thread_local std::string lastLogLine;

void keepLogLine (void*, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_WARNING)
        return;
    char line[512];
    std::vsnprintf (line, sizeof line, format, arguments);
    lastLogLine = juce::String (line).trim().toStdString();
}

void quietFfmpegLog()
{
    static std::once_flag once;
    std::call_once (once, [] { av_log_set_callback (keepLogLine); });
}

juce::String describe (int error)
{
    if (! lastLogLine.empty())
        return juce::String (lastLogLine);
    char text[AV_ERROR_MAX_STRING_SIZE] {};
    av_strerror (error, text, sizeof text);
    return juce::String (text).toLowerCase();
}

int refuseToOpen (AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR (EPERM); }

template <typename Sample, typename Convert>
void appendFrames (const AVFrame& frame, bool planar, std::vector<float>& into, Convert convert)
{
    const int channels = frame.ch_layout.nb_channels, frames = frame.nb_samples;
    const auto from = into.size();
    into.resize (from + (size_t) frames * (size_t) channels);
    float* out = into.data() + from;
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto* in = reinterpret_cast<const Sample*> (frame.extended_data[planar ? ch : 0]);
        for (int i = 0; i < frames; ++i)
            out[i * channels + ch] = convert (planar ? in[i] : in[i * channels + ch]);
    }
}

// The same floats libsndfile gives for the same integers: scaled by
// 2^-(bits-1), so a WAV read by either renders identically.
bool appendAsFloat (const AVFrame& frame, std::vector<float>& into)
{
    const auto format = (AVSampleFormat) frame.format;
    const bool planar = av_sample_fmt_is_planar (format) != 0;
    const auto packed = av_get_packed_sample_fmt (format);
    if (packed == AV_SAMPLE_FMT_U8)
        appendFrames<uint8_t> (frame, planar, into, [] (uint8_t s) { return (float) ((int) s - 128) * (1.0f / 128.0f); });
    else if (packed == AV_SAMPLE_FMT_S16)
        appendFrames<int16_t> (frame, planar, into, [] (int16_t s) { return (float) s * (1.0f / 32768.0f); });
    else if (packed == AV_SAMPLE_FMT_S32)
        appendFrames<int32_t> (frame, planar, into, [] (int32_t s) { return (float) s * (1.0f / 2147483648.0f); });
    else if (packed == AV_SAMPLE_FMT_S64)
        appendFrames<int64_t> (frame, planar, into, [] (int64_t s) { return (float) ((double) s * 0x1p-63); });
    else if (packed == AV_SAMPLE_FMT_FLT)
        appendFrames<float> (frame, planar, into, [] (float s) { return s; });
    else if (packed == AV_SAMPLE_FMT_DBL)
        appendFrames<double> (frame, planar, into, [] (double s) { return (float) s; });
    else
        return false;
    return true;
}
} // namespace

struct FfmpegDecoder::Impl
{
    juce::InputStream& stream;
    juce::int64 start, size, position = 0;
    juce::String name;
    std::optional<ToolError> streamError; // raised again once FFmpeg has returned

    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    bool flushed = false;
    juce::int64 framesOut = 0;

    Impl (juce::InputStream& s, juce::int64 from, juce::int64 to, const juce::String& n)
        : stream (s), start (from), size (to - from), name (n)
    {}

    ~Impl()
    {
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&codec);
        avformat_close_input (&format);
        if (io != nullptr)
            av_freep (&io->buffer);
        avio_context_free (&io);
    }

    static int readBytes (void* opaque, uint8_t* into, int wanted)
    {
        auto& self = *static_cast<Impl*> (opaque);
        const auto left = self.size - self.position;
        if (left <= 0)
            return AVERROR_EOF;
        try
        {
            self.stream.setPosition (self.start + self.position);
            const int got = self.stream.read (into, (int) juce::jmin<juce::int64> (wanted, left));
            if (got <= 0)
                return AVERROR_EOF;
            self.position += got;
            return got;
        }
        catch (const ToolError& error)
        {
            self.streamError = error;
            return AVERROR (EIO);
        }
    }

    static int64_t seekBytes (void* opaque, int64_t offset, int whence)
    {
        auto& self = *static_cast<Impl*> (opaque);
        if ((whence & AVSEEK_SIZE) != 0)
            return self.size;
        juce::int64 to = offset;
        switch (whence & ~AVSEEK_FORCE)
        {
            case SEEK_SET:
                break;
            case SEEK_CUR:
                to += self.position;
                break;
            case SEEK_END:
                to += self.size;
                break;
            default:
                return AVERROR (EINVAL);
        }
        if (to < 0 || to > self.size)
            return AVERROR (EINVAL);
        self.position = to;
        return to;
    }

    void rethrowStreamError()
    {
        if (streamError)
            throw *streamError;
    }

    [[noreturn]] void failWith (const juce::String& problem) { fail ("cannot read " + quoted (name) + ": " + problem); }

    double seconds() const { return codec != nullptr && codec->sample_rate > 0 ? (double) framesOut / codec->sample_rate : 0.0; }

    void open()
    {
        quietFfmpegLog();
        lastLogLine.clear();
        constexpr int bufferSize = 1 << 16;
        auto* buffer = static_cast<unsigned char*> (av_malloc (bufferSize));
        io = avio_alloc_context (buffer, bufferSize, 0, this, readBytes, nullptr, seekBytes);
        format = avformat_alloc_context();
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (buffer == nullptr || io == nullptr || format == nullptr || packet == nullptr || frame == nullptr)
            throw std::bad_alloc();
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->io_open = refuseToOpen;

        AVDictionary* options = nullptr;
        av_dict_set (&options, "format_whitelist", containers, 0);
        int result = avformat_open_input (&format, nullptr, nullptr, &options);
        av_dict_free (&options);
        rethrowStreamError();
        if (result == AVERROR_INVALIDDATA)
            failWith (notAudioProblem());
        if (result < 0)
            failWith ("it is not audio in a format vell-render reads (" + describe (result) + ")");
        result = avformat_find_stream_info (format, nullptr);
        rethrowStreamError();
        if (result < 0)
            fail (quoted (name) + " is damaged: " + describe (result));

        const AVCodec* decoder = nullptr;
        streamIndex = av_find_best_stream (format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (streamIndex == AVERROR_STREAM_NOT_FOUND)
            fail (quoted (name) + " holds no audio");
        const auto* parameters = streamIndex >= 0 ? format->streams[streamIndex]->codecpar : nullptr;
        if (decoder == nullptr || parameters == nullptr)
            fail (quoted (name) + " uses an encoding vell-render cannot decode ("
                  + juce::String (parameters != nullptr ? avcodec_get_name (parameters->codec_id) : "unknown") + ")");
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if ((int) i != streamIndex)
                format->streams[i]->discard = AVDISCARD_ALL;

        codec = avcodec_alloc_context3 (decoder);
        if (codec == nullptr)
            throw std::bad_alloc();
        codec->thread_count = 1; // one job is one thread; -j runs jobs side by side
        codec->pkt_timebase = format->streams[streamIndex]->time_base;
        if (avcodec_parameters_to_context (codec, parameters) < 0 || (result = avcodec_open2 (codec, decoder, nullptr)) < 0)
            fail (quoted (name) + " uses an encoding vell-render cannot decode (" + juce::String (decoder->name) + ": " + describe (result)
                  + ")");
    }

    void noteDamage (int error)
    {
        if (damagedPackets++ == 0)
        {
            firstDamageSeconds = seconds();
            firstDamageReason = describe (error);
        }
    }

    juce::int64 damagedPackets = 0;
    double firstDamageSeconds = 0.0;
    juce::String firstDamageReason;

    bool decodeMore (std::vector<float>& into)
    {
        for (;;)
        {
            lastLogLine.clear();
            int result = avcodec_receive_frame (codec, frame);
            if (result == 0)
            {
                const int channels = frame->ch_layout.nb_channels;
                if (frame->sample_rate != codec->sample_rate || channels != codec->ch_layout.nb_channels)
                    failWith ("it changes from " + juce::String (codec->sample_rate) + " Hz, " + juce::String (codec->ch_layout.nb_channels)
                              + " ch to " + juce::String (frame->sample_rate) + " Hz, " + juce::String (channels) + " ch at "
                              + juce::String (seconds(), 2) + " s; vell-render renders one rate and layout per file");
                if (! appendAsFloat (*frame, into))
                    failWith ("its decoder gives samples vell-render cannot take ("
                              + juce::String (av_get_sample_fmt_name ((AVSampleFormat) frame->format)) + ")");
                framesOut += frame->nb_samples;
                av_frame_unref (frame);
                return true;
            }
            if (result == AVERROR_EOF)
                return false;
            if (result == AVERROR (ENOMEM))
                throw std::bad_alloc();
            if (result != AVERROR (EAGAIN))
            {
                noteDamage (result);
                continue;
            }

            result = av_read_frame (format, packet);
            rethrowStreamError();
            if (result == AVERROR_EOF)
            {
                if (flushed)
                    return false;
                flushed = true;
                avcodec_send_packet (codec, nullptr);
                continue;
            }
            if (result < 0)
            {
                if (position >= size)
                    failWith ("it ended early, at frame " + juce::String (framesOut) + " (cut short: " + describe (result) + ")");
                failWith ("it is damaged at " + juce::String (seconds(), 2) + " s (" + describe (result) + ")");
            }
            if (packet->stream_index == streamIndex)
            {
                result = avcodec_send_packet (codec, packet);
                if (result == AVERROR (ENOMEM))
                    throw std::bad_alloc();
                if (result < 0 && result != AVERROR (EAGAIN))
                    noteDamage (result);
            }
            av_packet_unref (packet);
        }
    }
};

FfmpegDecoder::FfmpegDecoder (juce::InputStream& stream, juce::int64 start, juce::int64 end, const juce::String& name)
    : impl (std::make_unique<Impl> (stream, start, end, name))
{
    impl->open();
}

FfmpegDecoder::~FfmpegDecoder() = default;

bool FfmpegDecoder::decodeMore (std::vector<float>& into)
{
    const bool more = impl->decodeMore (into);
    damagedPackets = impl->damagedPackets;
    firstDamageSeconds = impl->firstDamageSeconds;
    firstDamageReason = impl->firstDamageReason;
    return more;
}

double FfmpegDecoder::sampleRate() const { return impl->codec->sample_rate; }
int FfmpegDecoder::numChannels() const { return impl->codec->ch_layout.nb_channels; }
juce::String FfmpegDecoder::codecName() const { return impl->codec->codec->name; }

bool isForFfmpeg (const uint8_t* start, size_t size)
{
    const auto is = [start, size] (const char* id, size_t offset = 0)
    { return size >= offset + std::strlen (id) && std::memcmp (start + offset, id, std::strlen (id)) == 0; };
    const bool mpegFrameSync = size >= 2 && start[0] == 0xff && (start[1] & 0xe0) == 0xe0; // MP3, ADTS AAC
    return is ("OggS") || is ("ID3") || mpegFrameSync || is ("ftyp", 4) || is ("\x1a\x45\xdf\xa3");
}
} // namespace vell
