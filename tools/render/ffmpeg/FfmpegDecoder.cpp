// vell-render's FFmpeg module: the first audio stream of the bytes it is
// handed, decoded by FFmpeg's libraries. See DecoderModule.h.

#include "DecoderModule.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <vector>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace vell::ffmpeg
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
    std::string text (line);
    while (! text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    lastLogLine = text;
}

void quietFfmpegLog()
{
    static std::once_flag once;
    std::call_once (once, [] { av_log_set_callback (keepLogLine); });
}

// FFmpeg's last line when it says something in words (a log call may
// print a fragment, as "."), else its error code's text.
std::string describe (int error)
{
    const auto letters = std::count_if (lastLogLine.begin(), lastLogLine.end(), [] (char c) { return std::isalpha ((unsigned char) c); });
    if (letters >= 3)
        return lastLogLine;
    char text[AV_ERROR_MAX_STRING_SIZE] {};
    av_strerror (error, text, sizeof text);
    std::string words (text);
    for (auto& c : words)
        c = (char) std::tolower ((unsigned char) c);
    return words;
}

std::string seconds (double value)
{
    char text[32];
    std::snprintf (text, sizeof text, "%.2f", value);
    return text;
}

// Whether a demuxer ("mov,mp4,m4a,3gp,3g2,mj2" is one) is among those read.
bool isWhitelisted (const std::string& names)
{
    const std::string listed = std::string (",") + containers + ",";
    size_t from = 0;
    while (from <= names.size())
    {
        const auto comma = std::min (names.find (',', from), names.size());
        if (listed.find ("," + names.substr (from, comma - from) + ",") != std::string::npos)
            return true;
        from = comma + 1;
    }
    return false;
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
class FfmpegDecoder : public Decoder
{
public:
    FfmpegDecoder (Bytes& b, int wanted) : bytes (b), wantedTrack (wanted) {}

    ~FfmpegDecoder() override
    {
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&codec);
        avformat_close_input (&format);
        if (io != nullptr)
            av_freep (&io->buffer);
        avio_context_free (&io);
    }

    // The shape the stream opened with, which the render is prepared for.
    // FFmpeg's decoder takes on a new shape when the stream changes (ADTS
    // and MP3 streams joined end to end), so it cannot tell a change itself.
    double sampleRate() const override { return openedRate; }
    int numChannels() const override { return openedChannels; }

    // Opens the container and the decoder; false with problem and detail set.
    bool open()
    {
        quietFfmpegLog();
        lastLogLine.clear();
        size = bytes.size();
        size -= appendedId3Size();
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
        if (readFailed)
            return failed (Problem::readError, "");
        if (result < 0 && isMp4WithoutIndex())
            return failed (Problem::endedEarly, "it is an MP4 whose index ('moov') never arrived: cut short before its end");
        // A format outside the list is, for vell-render, no audio format.
        if (result == AVERROR_INVALIDDATA || lastLogLine.find ("not on whitelist") != std::string::npos)
            return failed (Problem::notAudio, "");
        if (result < 0)
            return failed (Problem::notAudio, describe (result));
        result = avformat_find_stream_info (format, nullptr);
        if (readFailed)
            return failed (Problem::readError, "");
        if (result < 0)
            return failed (Problem::damaged, describe (result));

        // The audio tracks in the file's order; the one asked for, or the
        // one it marks as its default, else its first.
        std::vector<int> audio;
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                audio.push_back ((int) i);
        if (audio.empty())
            return failed (Problem::noAudio, "");
        tracks = (int) audio.size();
        if (wantedTrack > tracks)
            return failed (Problem::noSuchTrack, std::to_string (tracks));
        track = 1;
        if (wantedTrack > 0)
            track = wantedTrack;
        else
            for (int i = 0; i < tracks; ++i)
                if ((format->streams[audio[(size_t) i]]->disposition & AV_DISPOSITION_DEFAULT) != 0)
                {
                    track = i + 1;
                    break;
                }
        streamIndex = audio[(size_t) track - 1];
        const auto* parameters = format->streams[streamIndex]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder (parameters->codec_id);
        if (decoder == nullptr || parameters == nullptr)
            return failed (Problem::cannotDecode, parameters != nullptr ? avcodec_get_name (parameters->codec_id) : "unknown");
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if ((int) i != streamIndex)
                format->streams[i]->discard = AVDISCARD_ALL;

        codec = avcodec_alloc_context3 (decoder);
        if (codec == nullptr)
            throw std::bad_alloc();
        codec->thread_count = 1; // one job is one thread; -j runs jobs side by side
        codec->pkt_timebase = format->streams[streamIndex]->time_base;
        if (avcodec_parameters_to_context (codec, parameters) < 0)
            throw std::bad_alloc();
        // An MPEG audio decoder takes each frame's shape from its header; the
        // shape probing found may be a later part's and would label the
        // stream's first frame with it.
        if (parameters->codec_id == AV_CODEC_ID_MP3 || parameters->codec_id == AV_CODEC_ID_MP2 || parameters->codec_id == AV_CODEC_ID_MP1)
            codec->sample_rate = 0;
        if ((result = avcodec_open2 (codec, decoder, nullptr)) < 0)
            return failed (Problem::cannotDecode, std::string (decoder->name) + ": " + describe (result));
        // The shape is the first frame's: what FFmpeg found while probing
        // may be a later part's (two MP3s joined end to end, both inside
        // its probe). The frame is kept for the first decodeMore.
        if (! decodeNext (firstFrames) && problem != Problem::none)
            return false;
        if (openedChannels == 0)
        {
            openedRate = codec->sample_rate;
            openedChannels = codec->ch_layout.nb_channels;
        }
        if (std::strcmp (format->iformat->name, "asf") == 0)
            asfStatedFrames = readAsfStatedFrames();
        return true;
    }

    bool decodeMore (std::vector<float>& into) override
    {
        if (! firstFrames.empty())
        {
            into.insert (into.end(), firstFrames.begin(), firstFrames.end());
            firstFrames = {};
            return true;
        }
        return decodeNext (into);
    }

private:
    bool decodeNext (std::vector<float>& into)
    {
        for (;;)
        {
            if (bytes.stopRequested())
                return failed (Problem::stopped, "");
            lastLogLine.clear();
            int result = avcodec_receive_frame (codec, frame);
            if (result == 0)
            {
                const int channels = frame->ch_layout.nb_channels;
                if (openedChannels == 0)
                {
                    openedRate = frame->sample_rate;
                    openedChannels = channels;
                }
                if (frame->sample_rate != openedRate || channels != openedChannels)
                    return failed (Problem::damaged,
                                   "it changes from " + std::to_string (openedRate) + " Hz, " + std::to_string (openedChannels) + " ch to "
                                       + std::to_string (frame->sample_rate) + " Hz, " + std::to_string (channels) + " ch at "
                                       + seconds (secondsOut()) + " s");
                if (! appendAsFloat (*frame, into))
                    return failed (Problem::cannotDecode,
                                   std::string ("samples as ") + av_get_sample_fmt_name ((AVSampleFormat) frame->format));
                framesOut += frame->nb_samples;
                av_frame_unref (frame);
                return true;
            }
            if (result == AVERROR_EOF)
                return endOfStream();
            if (result == AVERROR (ENOMEM))
                throw std::bad_alloc();
            if (result != AVERROR (EAGAIN))
            {
                noteDamage (result);
                continue;
            }

            result = av_read_frame (format, packet);
            if (readFailed)
                return failed (Problem::readError, "");
            if (result == AVERROR_EOF)
            {
                if (flushed)
                    return endOfStream();
                flushed = true;
                avcodec_send_packet (codec, nullptr);
                continue;
            }
            if (result < 0)
            {
                if (position >= size)
                    return failed (Problem::endedEarly,
                                   "it ended early, at frame " + std::to_string (framesOut) + ofStatedLength()
                                       + " (cut short: " + describe (result) + ")");
                return failed (Problem::damaged, "it is damaged at " + seconds (secondsOut()) + " s (" + describe (result) + ")");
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

    Bytes& bytes;
    int wantedTrack = 0;
    std::vector<float> firstFrames;
    int64_t size = 0, position = 0;
    bool readFailed = false;

    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    int openedRate = 0, openedChannels = 0;
    int64_t asfStatedFrames = 0;
    bool flushed = false;
    int64_t framesOut = 0;

    bool failed (Problem what, const std::string& words)
    {
        problem = what;
        detail = words;
        return false;
    }

    // The stream's length in frames as its container states it (a Xing or
    // Info header, an MP4 index, a Matroska or ASF header, a TTA or FLAC
    // header), or 0 where nothing states one: FFmpeg's guess from the bit
    // rate is no statement.
    int64_t statedFrames() const
    {
        if (openedRate <= 0)
            return 0;
        if (std::strcmp (format->iformat->name, "asf") == 0)
            return asfStatedFrames;
        if (format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
            return 0;
        const auto* stream = format->streams[streamIndex];
        int64_t stated = 0;
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            stated = av_rescale_q (stream->duration, stream->time_base, AVRational { 1, openedRate });
        else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
            stated = av_rescale (format->duration, openedRate, AV_TIME_BASE);
        // A streamed WAV or AIFF carries a placeholder its bytes could never
        // hold: no statement either.
        const int bits = av_get_bits_per_sample (stream->codecpar->codec_id);
        if (bits > 0 && stated / 8 * bits * openedChannels > size)
            return 0;
        return stated;
    }

    std::string ofStatedLength() const
    {
        const auto stated = statedFrames();
        return stated > framesOut ? " of " + std::to_string (stated) : "";
    }

    // A stream that ends well before the length its container states was
    // cut short; one that decodes longer is read whole. The slack covers
    // what encoders and containers count differently (priming, padding, a
    // duration in milliseconds).
    bool endOfStream()
    {
        const auto stated = statedFrames();
        if (stated - framesOut > std::max<int64_t> (8192, stated / 200))
            return failed (Problem::endedEarly,
                           "it ended early, at frame " + std::to_string (framesOut) + " of " + std::to_string (stated) + " (cut short)");
        return false;
    }

    // An ASF (WMA) file states its play time in its File Properties object,
    // which FFmpeg's reader does not pass on (it guesses from the bit rate):
    // in frames, less the preroll; 0 for a broadcast (live) file.
    int64_t readAsfStatedFrames()
    {
        static const uint8_t headerId[16] = {
            0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11, 0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c
        };
        static const uint8_t filePropertiesId[16] = { 0xa1, 0xdc, 0xab, 0x8c, 0x47, 0xa9, 0xcf, 0x11,
                                                      0x8e, 0xe4, 0x00, 0xc0, 0x0c, 0x20, 0x53, 0x65 };
        const auto little = [] (const uint8_t* p, int bytes)
        {
            uint64_t value = 0;
            for (int i = bytes - 1; i >= 0; --i)
                value = value << 8 | p[i];
            return value;
        };
        uint8_t head[30] {};
        if (bytes.readAt (head, 30, 0) != 30 || std::memcmp (head, headerId, 16) != 0)
            return 0;
        const auto headerEnd = (int64_t) std::min<uint64_t> (little (head + 16, 8), (uint64_t) size);
        for (int64_t at = 30; at + 92 <= headerEnd;)
        {
            uint8_t object[92] {};
            if (bytes.readAt (object, 92, at) != 92)
                return 0;
            const auto objectSize = (int64_t) little (object + 16, 8);
            if (std::memcmp (object, filePropertiesId, 16) == 0)
            {
                const double seconds = (double) little (object + 64, 8) / 1e7 - (double) little (object + 80, 8) / 1e3;
                const bool broadcast = (object[88] & 1) != 0;
                return broadcast || seconds <= 0.0 ? 0 : (int64_t) std::llround (seconds * openedRate);
            }
            if (objectSize < 24)
                return 0;
            at += objectSize;
        }
        return 0;
    }

    // An ID3v2.4 tag appended to the end of a file, told by its footer
    // ("3DI"): not audio, so FFmpeg never sees it (its MP3 reader would
    // take it for a damaged frame).
    int64_t appendedId3Size()
    {
        uint8_t footer[10] {};
        if (size < 10 || bytes.readAt (footer, 10, size - 10) != 10 || std::memcmp (footer, "3DI", 3) != 0 || footer[3] != 4)
            return 0;
        int64_t tagSize = 0;
        for (int i = 6; i < 10; ++i)
        {
            if (footer[i] >= 0x80)
                return 0;
            tagSize = tagSize << 7 | footer[i];
        }
        const int64_t whole = 10 + tagSize + 10;
        return whole <= size ? whole : 0;
    }

    // An MP4 (or M4A, MOV) as FFmpeg writes it by default has its index
    // after the audio: cut anywhere, its top-level boxes hold a 'ftyp' and
    // an 'mdat' but no 'moov'.
    bool isMp4WithoutIndex()
    {
        bool sawType = false, sawData = false;
        for (int64_t at = 0; at + 8 <= size;)
        {
            uint8_t head[16] {};
            const int got = bytes.readAt (head, at + 16 <= size ? 16 : 8, at);
            if (got < 8)
                return false;
            uint64_t boxSize = (uint64_t) head[0] << 24 | (uint64_t) head[1] << 16 | (uint64_t) head[2] << 8 | head[3];
            const auto is = [&head] (const char* type) { return std::memcmp (head + 4, type, 4) == 0; };
            if (at == 0 && ! is ("ftyp"))
                return false;
            sawType = sawType || is ("ftyp");
            sawData = sawData || is ("mdat");
            if (is ("moov"))
                return false;
            if (boxSize == 1 && got >= 16)
            {
                boxSize = 0;
                for (int i = 8; i < 16; ++i)
                    boxSize = boxSize << 8 | head[i];
            }
            if (boxSize == 0 || boxSize < 8 || boxSize > (uint64_t) (size - at))
                break; // to the end, or cut inside this box
            at += (int64_t) boxSize;
        }
        return sawType && sawData;
    }

    double secondsOut() const { return openedRate > 0 ? (double) framesOut / openedRate : 0.0; }

    void noteDamage (int error)
    {
        if (damagedPackets++ == 0)
        {
            firstDamageSeconds = secondsOut();
            firstDamageReason = describe (error);
        }
    }

    static int readBytes (void* opaque, uint8_t* into, int wanted)
    {
        auto& self = *static_cast<FfmpegDecoder*> (opaque);
        const auto left = self.size - self.position;
        if (left <= 0)
            return AVERROR_EOF;
        const int got = self.bytes.readAt (into, (int) std::min<int64_t> (wanted, left), self.position);
        if (got < 0)
        {
            self.readFailed = true;
            return AVERROR (EIO);
        }
        if (got == 0)
            return AVERROR_EOF;
        self.position += got;
        return got;
    }

    static int64_t seekBytes (void* opaque, int64_t offset, int whence)
    {
        auto& self = *static_cast<FfmpegDecoder*> (opaque);
        if ((whence & AVSEEK_SIZE) != 0)
            return self.size;
        int64_t to = offset;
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
};
} // namespace

} // namespace vell::ffmpeg

extern "C" __attribute__ ((visibility ("default"))) vell::ffmpeg::Decoder* vell_ffmpeg_open (vell::ffmpeg::Bytes& bytes, int track,
                                                                                             vell::ffmpeg::Problem& problem,
                                                                                             std::string& detail)
{
    auto decoder = std::make_unique<vell::ffmpeg::FfmpegDecoder> (bytes, track);
    if (decoder->open())
        return decoder.release();
    problem = decoder->problem;
    detail = decoder->detail;
    return nullptr;
}

extern "C" __attribute__ ((visibility ("default"))) bool vell_ffmpeg_probe (const uint8_t* start, int size)
{
    if (start == nullptr || size <= 0)
        return false;
    // FFmpeg's probes may read past the end by up to its padding, which must be zero.
    std::vector<uint8_t> padded ((size_t) size + AVPROBE_PADDING_SIZE, 0);
    std::memcpy (padded.data(), start, (size_t) size);
    AVProbeData probe {};
    probe.filename = "";
    probe.buf = padded.data();
    probe.buf_size = size;
    int score = 0;
    const AVInputFormat* found = av_probe_input_format3 (&probe, 1, &score);
    return found != nullptr && score >= AVPROBE_SCORE_RETRY && found->name != nullptr && vell::ffmpeg::isWhitelisted (found->name);
}
