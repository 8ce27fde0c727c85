// Audio as people have it, made by the tools that make it (ffmpeg, sox):
// MP3 without a length header, chained Ogg, streams written into pipes,
// AAC and ALAC in M4A, the audio of videos. Each is read whole, to the
// frame FFmpeg's own decoder counts, or refused with its true reason.

#include "ToolTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace vell::test;

namespace
{
int shell (const std::string& folder, const std::string& command)
{
    // ffmpeg never waits for a keyboard, and nothing here may hang the suite.
    return std::system (
        ("cd '" + folder + "' && ffmpeg() { timeout 60 ffmpeg -nostdin -y \"$@\"; } && { " + command + "; } > /dev/null 2>&1").c_str());
}

// What FFmpeg's decoder makes of a file: frames of its first audio stream.
long long ffmpegFrames (const std::string& path)
{
    const auto command = "ffprobe -v error -select_streams a:0 -show_entries frame=nb_samples -of csv=p=0 '" + path + "'";
    FILE* pipe = ::popen (command.c_str(), "r");
    long long total = 0;
    char line[256];
    // A line a frame, its count first (some decoders add a field after it).
    while (pipe != nullptr && std::fgets (line, sizeof line, pipe) != nullptr)
        total += std::atoll (line);
    if (pipe != nullptr)
        ::pclose (pipe);
    return total;
}

// One second of two plucked strings, 16-bit, at 48 and 44.1 kHz.
class Inputs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ (shell (folder.path(),
                          "sox -V1 -n -r 48000 -c 2 -b 16 src.wav synth 1 pluck 220 pluck 331 fade 0 1 0.3 && "
                          "sox -V1 src.wav -r 44100 src44.wav"),
                   0)
            << "needs sox and ffmpeg";
    }

    ToolRun render (const std::string& input, const std::string& output, bool piped = false)
    {
        ToolLaunch launch { { piped ? "-" : input, "-o", output, "--tail", "0.2" }, folder.path() };
        const auto bytes = piped ? readBytes (folder / input) : std::string();
        if (piped)
            launch.input = &bytes;
        return runTool (launch);
    }

    ScratchFolder folder;
};

struct Readable
{
    const char* description;
    const char* make;       // shell run in the folder, writing in.*
    const char* input;      // the file made
    bool piped;             // fed through standard input
    const char* sameSource; // a lossless input renders as this file does; else frames as FFmpeg counts
};

const Readable readable[] = {
    { "VBR MP3 without a length header, piped", "ffmpeg -i src.wav -c:a libmp3lame -q:a 2 -f mp3 - < /dev/null | cat > in.mp3", "in.mp3",
      true, nullptr },
    { "CBR MP3 with ID3v2 and cover art, no length header",
      "ffmpeg -i src44.wav -f lavfi -t 0.1 -i color=c=red:s=320x320 -frames:v 1 -map 0:a -map 1:v -c:a libmp3lame -b:a 128k -c:v png "
      "-disposition:v attached_pic -id3v2_version 3 -write_xing 0 in.mp3",
      "in.mp3", false, nullptr },
    { "chained Ogg Vorbis",
      "sox src.wav a.wav trim 0 0.5 && sox src.wav b.wav trim 0.5 && ffmpeg -i a.wav a.ogg && ffmpeg -i b.wav b.ogg && cat a.ogg b.ogg > "
      "in.ogg",
      "in.ogg", false, nullptr },
    { "FLAC streamed by ffmpeg", "ffmpeg -i src.wav -f flac - < /dev/null | cat > in.flac", "in.flac", true, "src.wav" },
    { "RF64 streamed by ffmpeg", "ffmpeg -i src.wav -rf64 always -f wav - < /dev/null | cat > in.wav", "in.wav", true, "src.wav" },
    { "CAF streamed by ffmpeg", "ffmpeg -i src.wav -f caf - < /dev/null | cat > in.caf", "in.caf", true, "src.wav" },
    { "WAV streamed by sox", "sox -V1 src.wav -t wav - tempo 1.1 | cat > in.wav", "in.wav", true, nullptr },
    { "AIFF streamed by sox", "sox -V1 src.wav -t aiff - tempo 1.1 | cat > in.aiff", "in.aiff", true, nullptr },
    { "ALAC in M4A, piped", "ffmpeg -i src44.wav -c:a alac in.m4a", "in.m4a", true, "src44.wav" },
    { "ALAC in CAF", "ffmpeg -i src44.wav -c:a alac in.caf", "in.caf", false, "src44.wav" },
    { "AAC in M4A", "ffmpeg -i src44.wav -c:a aac in.m4a", "in.m4a", false, nullptr },
    { "the audio of an MP4 video", "ffmpeg -f lavfi -t 1 -i testsrc=size=64x48:rate=5 -i src.wav -shortest -c:v libx264 -c:a aac in.mp4",
      "in.mp4", false, nullptr },
    // Compressed WAV: a block codec's padding is not audio (its 'fact'
    // chunk says how much is); MPEG and AC-3 inside WAV read as ffmpeg reads them.
    { "GSM 6.10 in WAV", "ffmpeg -i src.wav -c:a gsm_ms -ar 8000 -ac 1 in.wav", "in.wav", false, nullptr },
    { "MP3 in WAV", "ffmpeg -i src.wav -c:a libmp3lame in.wav", "in.wav", false, nullptr },
    { "MP2 in WAV, piped", "ffmpeg -i src.wav -c:a mp2 in.wav", "in.wav", true, nullptr },
    { "AC-3 in WAV", "ffmpeg -i src.wav -c:a ac3 in.wav", "in.wav", false, nullptr },
    // A tag is not damage: an ID3v2.4 tag appended, told by its footer.
    { "MP3 with an ID3v2.4 tag at its end",
      "ffmpeg -i src.wav -c:a libmp3lame a.mp3 && { cat a.mp3; printf "
      "'ID3\\004\\0\\020\\0\\0\\0\\020TIT2\\0\\0\\0\\006\\0\\0\\003hello3DI\\004\\0\\020\\0\\0\\0\\020'; } > in.mp3",
      "in.mp3", false, nullptr },
    // Containers that state their length, read whole: the length check must
    // not refuse what encoders pad or prime.
    { "VBR MP3 with a Xing header", "ffmpeg -i src.wav -c:a libmp3lame -q:a 2 in.mp3", "in.mp3", false, nullptr },
    { "faststart AAC in M4A", "ffmpeg -i src.wav -c:a aac -movflags +faststart in.m4a", "in.m4a", false, nullptr },
    { "WMA", "ffmpeg -i src.wav -c:a wmav2 in.wma", "in.wma", false, nullptr },
    { "lossless WavPack", "wavpack -q -y src.wav -o in.wv", "in.wv", false, "src.wav" },
    { "FLAC in Matroska", "ffmpeg -i src.wav -c:a flac in.mka", "in.mka", false, "src.wav" },
    { "TTA", "ffmpeg -i src.wav in.tta", "in.tta", false, "src.wav" },
    { "FLAC behind an ID3v2 tag",
      "ffmpeg -i src.wav f.flac && { printf 'ID3\\004\\0\\0\\0\\0\\0\\012'; head -c 10 /dev/zero; cat f.flac; } > in.flac", "in.flac",
      false, "src.wav" },
    { "the audio of a WebM video, piped",
      "ffmpeg -f lavfi -t 1 -i testsrc=size=64x48:rate=5 -i src.wav -shortest -c:v libvpx -c:a libopus in.webm", "in.webm", true, nullptr },
};

class ReadWhole : public Inputs, public ::testing::WithParamInterface<Readable>
{};

TEST_P (ReadWhole, EveryFrameIsRead)
{
    const auto& row = GetParam();
    ASSERT_EQ (shell (folder.path(), row.make), 0) << row.make;

    const auto run = render (row.input, "out.wav", row.piped);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.err, "");

    double rate = 0.0;
    const auto frames = readAudio (readBytes (folder / "out.wav"), &rate).getNumSamples();
    const auto tail = (long long) std::llround (0.2 * rate);
    if (row.sameSource != nullptr)
    {
        ASSERT_EQ (render (row.sameSource, "direct.wav").exitCode, 0);
        EXPECT_EQ (readBytes (folder / "out.wav"), readBytes (folder / "direct.wav")) << "not the samples of " << row.sameSource;
    }
    else if (std::string (row.input) == "in.ogg")
    {
        // Both links, each to its own end (FFmpeg's command line runs the
        // first link's decoder on into the second).
        EXPECT_EQ (frames, ffmpegFrames (folder / "a.ogg") + ffmpegFrames (folder / "b.ogg") + tail);
    }
    else
    {
        const auto decoded = ffmpegFrames (folder / row.input);
        EXPECT_GT (decoded, (long long) (0.9 * rate)) << "FFmpeg decodes too little to compare with";
        EXPECT_EQ (frames, decoded + tail);
    }
}

INSTANTIATE_TEST_SUITE_P (AsUsersHaveThem, ReadWhole, ::testing::ValuesIn (readable),
                          [] (const auto& row) { return testNameOf (row.param.description); });

// Shell: the first 60 % of a file's bytes.
#define CUT_TO_60(from, to) "head -c $(( $(stat -c %s " from ") * 6 / 10 )) " from " > " to

struct Unreadable
{
    const char* description;
    const char* make; // shell run in the folder, writing in.*
    const char* input;
    int exitCode;
    const char* says; // in the one line on stderr
};

const Unreadable unreadable[] = {
    { "links at two rates", "ffmpeg -i src.wav a.ogg && ffmpeg -i src44.wav b.ogg && cat a.ogg b.ogg > in.ogg", "in.ogg", 1,
      "changes from 48000 Hz, 2 ch to 44100 Hz" },
    // Streams joined end to end change shape where the second begins: refused
    // there, naming both shapes in order (never read on, packed into the first
    // shape at the wrong speed).
    { "AAC from stereo to mono", "ffmpeg -i src.wav -c:a aac a.aac && ffmpeg -i src.wav -ac 1 -c:a aac b.aac && cat a.aac b.aac > in.aac",
      "in.aac", 1, "changes from 48000 Hz, 2 ch to 48000 Hz, 1 ch at 1.0" },
    { "AAC from 44.1 to 48 kHz", "ffmpeg -i src44.wav -c:a aac a.aac && ffmpeg -i src.wav -c:a aac b.aac && cat a.aac b.aac > in.aac",
      "in.aac", 1, "changes from 44100 Hz, 2 ch to 48000 Hz, 2 ch at 1.0" },
    { "MP3 from mono to stereo",
      "ffmpeg -i src.wav -ac 1 -c:a libmp3lame a.mp3 && ffmpeg -i src.wav -c:a libmp3lame b.mp3 && cat a.mp3 b.mp3 > in.mp3", "in.mp3", 1,
      "changes from 48000 Hz, 1 ch to 48000 Hz, 2 ch at 1.0" },
    // Both parts inside FFmpeg's probe: what it found is the second's shape.
    { "MP3 from 44.1 to 48 kHz",
      "ffmpeg -i src44.wav -c:a libmp3lame a.mp3 && ffmpeg -i src.wav -c:a libmp3lame b.mp3 && cat a.mp3 b.mp3 > in.mp3", "in.mp3", 1,
      "changes from 44100 Hz, 2 ch to 48000 Hz, 2 ch at 1.0" },
    // Cut to 60 %, each stating its whole length: refused as cut, never read
    // as far as it goes.
    { "a cut faststart AAC M4A", "ffmpeg -i src.wav -c:a aac -movflags +faststart f.m4a && " CUT_TO_60 ("f.m4a", "in.m4a"), "in.m4a", 1,
      "ended early, at frame" },
    { "a cut faststart ALAC M4A", "ffmpeg -i src44.wav -c:a alac -movflags +faststart f.m4a && " CUT_TO_60 ("f.m4a", "in.m4a"), "in.m4a", 1,
      "ended early, at frame" },
    { "a cut VBR MP3 with Xing", "ffmpeg -i src.wav -c:a libmp3lame -q:a 2 f.mp3 && " CUT_TO_60 ("f.mp3", "in.mp3"), "in.mp3", 1,
      "ended early, at frame" },
    { "a cut CBR MP3 with Info", "ffmpeg -i src.wav -c:a libmp3lame -b:a 128k f.mp3 && " CUT_TO_60 ("f.mp3", "in.mp3"), "in.mp3", 1,
      "ended early, at frame" },
    { "a cut FLAC in Matroska", "ffmpeg -i src.wav -c:a flac f.mka && " CUT_TO_60 ("f.mka", "in.mka"), "in.mka", 1,
      "ended early, at frame" },
    { "a cut WMA", "ffmpeg -i src.wav -c:a wmav2 f.wma && " CUT_TO_60 ("f.wma", "in.wma"), "in.wma", 1, "ended early, at frame" },
    { "a cut TTA", "ffmpeg -i src.wav f.tta && " CUT_TO_60 ("f.tta", "in.tta"), "in.tta", 1, "ended early, at frame 0 of 48000" },
    { "a cut FLAC behind an ID3v2 tag",
      "ffmpeg -i src.wav f.flac && { printf 'ID3\\004\\0\\0\\0\\0\\0\\012'; head -c 10 /dev/zero; cat f.flac; } > g.flac && " CUT_TO_60 (
          "g.flac", "in.flac"),
      "in.flac", 1, "ended early, at frame" },
    // FFmpeg knows it, vell-render does not read it: said in vell-render's words.
    { "an MPEG program stream", "ffmpeg -i src.wav -c:a mp2 -f mpeg in.mpg", "in.mpg", 1, "not audio in a format vell-render reads (WAV" },
    { "a cut ALAC CAF", "ffmpeg -i src44.wav -c:a alac f.caf && " CUT_TO_60 ("f.caf", "in.caf"), "in.caf", 1,
      "is truncated: its header promises" },
    { "a cut CAF", "sox -V1 src.wav f.caf && " CUT_TO_60 ("f.caf", "in.caf"), "in.caf", 1,
      "is truncated: its header promises 48000 frames" },
    { "an Ogg chain with a video-only link",
      "ffmpeg -i src.wav a.ogg && ffmpeg -f lavfi -i testsrc=size=64x48:rate=5 -t 1 -c:v libtheora v.ogv && cat a.ogg v.ogv > in.ogg",
      "in.ogg", 1, "its link 2 of 2 holds no audio" },
    { "sox's W64 written into a pipe", "sox -V1 src.wav -t w64 - | cat > in.w64", "in.w64", 1, "is a W64 whose sizes were never written" },
    { "an MP4 cut before its index", "ffmpeg -i src.wav -c:a aac f.m4a && head -c 9000 f.m4a > in.m4a", "in.m4a", 1,
      "an MP4 whose index ('moov') never arrived" },
    { "a cut Opus", "ffmpeg -i src.wav -c:a libopus full.opus && head -c $(( $(stat -c %s full.opus) * 6 / 10 )) full.opus > in.opus",
      "in.opus", 1, "ended early" },
    { "a cut FLAC", "ffmpeg -i src.wav full.flac && head -c $(( $(stat -c %s full.flac) * 6 / 10 )) full.flac > in.flac", "in.flac", 1,
      "ended early, at frame" },
    // STREAMINFO's sample size set to 32 bits (5 bits across bytes 20 and 21).
    { "32-bit FLAC", "ffmpeg -i src.wav in.flac && printf '\\003\\360' | dd of=in.flac bs=1 seek=20 conv=notrunc", "in.flac", 1,
      "cannot decode (32-bit FLAC" },
    // FFmpeg would follow a playlist to the files it names; never for vell-render.
    { "a playlist naming a file", "printf '#EXTM3U\\n#EXTINF:1,\\nsrc.wav\\n' > in.m3u8", "in.m3u8", 1, "not audio in a format" },
};

class Refused : public Inputs, public ::testing::WithParamInterface<Unreadable>
{};

TEST_P (Refused, WithItsTrueReasonInOneLine)
{
    const auto& row = GetParam();
    ASSERT_EQ (shell (folder.path(), row.make), 0) << row.make;
    const auto run = render (row.input, "out.wav");
    EXPECT_EQ (run.exitCode, row.exitCode);
    EXPECT_TRUE (isOneErrorLine (run.err)) << run.err;
    EXPECT_NE (run.err.find (row.says), std::string::npos) << run.err;
    EXPECT_FALSE (juce::File (folder / "out.wav").exists());
}

INSTANTIATE_TEST_SUITE_P (AsUsersHaveThem, Refused, ::testing::ValuesIn (unreadable),
                          [] (const auto& row) { return testNameOf (row.param.description); });

TEST_F (Inputs, ADamagedMp3FrameIsSkippedWithOneLineSayingSo)
{
    // Zeros over 600 bytes (more than a frame) in the middle: the decoder loses a few frames and finds its way back.
    ASSERT_EQ (shell (folder.path(),
                      "ffmpeg -i src44.wav -c:a libmp3lame -b:a 128k in.mp3 && "
                      "dd if=/dev/zero of=in.mp3 bs=1 count=600 seek=$(( $(stat -c %s in.mp3) / 2 )) conv=notrunc"),
               0);
    const auto run = render ("in.mp3", "out.wav");
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ (run.err.rfind ("vell-render: warning: 'in.mp3': ", 0), 0u) << run.err;
    EXPECT_NE (run.err.find ("skipped, the first at 0."), std::string::npos) << run.err;
}

// Through a pipe as from a file, whatever marks the stream's first bytes
// carry: FFmpeg's probe tells these from /dev/zero or a text, as it does
// for a file.
TEST_F (Inputs, APipeReadsWhatAFileReads)
{
    const struct
    {
        const char* make;
        const char* input;
    } streams[] = {
        { "ffmpeg -i src.wav -c:a ac3 in.ac3", "in.ac3" },
        { "ffmpeg -i src.wav -c:a eac3 in.eac3", "in.eac3" },
        { "ffmpeg -i src.wav in.wv", "in.wv" },
        { "ffmpeg -i src.wav in.tta", "in.tta" },
        { "ffmpeg -i src.wav -c:a wmav2 in.wma", "in.wma" },
        { "ffmpeg -i src.wav -c:a mp2 in.ts", "in.ts" },
        { "ffmpeg -i src.wav -c:a libmp3lame in.flv", "in.flv" },
        { "ffmpeg -i src.wav -c:a pcm_s16le in.avi", "in.avi" },
        { "ffmpeg -i src.wav -c:a libmp3lame a.mp3 && { yes junk | head -c 3000; cat a.mp3; } > in.mp3", "in.mp3" },
    };
    for (const auto& stream : streams)
    {
        ASSERT_EQ (shell (folder.path(), stream.make), 0) << stream.make;
        const auto fromFile = render (stream.input, "file.wav");
        const auto fromPipe = render (stream.input, "pipe.wav", true);
        ASSERT_EQ (fromFile.exitCode, 0) << stream.input << ": " << fromFile.err;
        EXPECT_EQ (fromPipe.exitCode, 0) << stream.input << ": " << fromPipe.err;
        EXPECT_EQ (readBytes (folder / "pipe.wav"), readBytes (folder / "file.wav")) << stream.input;
    }
}

// A file with two audio tracks: the one it marks as default (else its
// first) is read, the summary names it, and --track takes another.
TEST_F (Inputs, TheTrackReadIsNamedAndCanBeChosen)
{
    ASSERT_EQ (shell (folder.path(),
                      "sox -V1 -n -r 48000 -c 2 -b 16 other.wav synth 1 sine 1000 vol 0.3 && "
                      "ffmpeg -i src.wav -i other.wav -map 0 -map 1 -c:a flac in.mka && "
                      "ffmpeg -i src.wav -i other.wav -map 0 -map 1 -c:a flac -disposition:a:0 0 -disposition:a:1 default in2.mka"),
               0);
    const auto dry = [this] (const std::string& input, const std::string& output, std::vector<std::string> more = {})
    {
        std::vector<std::string> args { input, "-o", output, "--tail", "0" };
        args.insert (args.end(), more.begin(), more.end());
        return runTool ({ args, folder.path() });
    };
    ASSERT_EQ (dry ("src.wav", "src-out.wav").exitCode, 0);
    ASSERT_EQ (dry ("other.wav", "other-out.wav").exitCode, 0);

    const struct
    {
        const char* input;
        std::vector<std::string> track;
        const char* says;
        const char* sameAs;
    } cases[] = {
        { "in.mka", {}, "in.mka, track 1 of 2,", "src-out.wav" },
        { "in.mka", { "--track", "2" }, "in.mka, track 2 of 2,", "other-out.wav" },
        { "in2.mka", {}, "in2.mka, track 2 of 2,", "other-out.wav" },
        { "in2.mka", { "--track", "1" }, "in2.mka, track 1 of 2,", "src-out.wav" },
    };
    for (const auto& c : cases)
    {
        const auto run = dry (c.input, "out.wav", c.track);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_NE (run.out.find (c.says), std::string::npos) << run.out;
        EXPECT_EQ (readBytes (folder / "out.wav"), readBytes (folder / c.sameAs)) << c.says;
    }

    const auto missing = dry ("in.mka", "out3.wav", { "--track", "3" });
    EXPECT_EQ (missing.exitCode, 2);
    EXPECT_NE (missing.err.find ("'in.mka' has 2 audio tracks; --track takes 1 to 2"), std::string::npos) << missing.err;
    const auto single = dry ("src.wav", "out4.wav", { "--track", "2" });
    EXPECT_EQ (single.exitCode, 2);
    EXPECT_NE (single.err.find ("has 1 audio track"), std::string::npos) << single.err;
    EXPECT_FALSE (juce::File (folder / "out3.wav").exists() || juce::File (folder / "out4.wav").exists());
}

// Hybrid WavPack keeps part of its audio in a correction file (.wvc) that
// FFmpeg does not read: the render says that the lossy part alone was read.
TEST_F (Inputs, HybridWavPackSaysItsLossyPartAloneWasRead)
{
    ASSERT_EQ (shell (folder.path(), "wavpack -q -y -b256 -c src.wav -o in.wv && test -s in.wvc"), 0) << "needs wavpack";
    const auto run = render ("in.wv", "out.wav");
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.err.find ("'in.wv' is hybrid WavPack: its lossy part alone was read"), std::string::npos) << run.err;
}

TEST_F (Inputs, StandardOutputByAnyNameCarriesOnlyTheAudio)
{
    ToolLaunch dash { { "src.wav", "-o", "-", "--tail", "0.2" }, folder.path() };
    const auto expected = runTool (dash);
    ASSERT_EQ (expected.exitCode, 0);
    for (const auto* name : { "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1" })
    {
        ToolLaunch launch { { "src.wav", "-o", name, "--tail", "0.2" }, folder.path() };
        const auto run = runTool (launch);
        EXPECT_EQ (run.exitCode, 0) << name;
        EXPECT_TRUE (run.out == expected.out) << name << ": the audio differs from -o -'s (" << run.out.size() << " bytes)";
        EXPECT_NE (run.err.find ("wrote standard output"), std::string::npos) << name << ": " << run.err;
    }
}

TEST_F (Inputs, OggAndOpusAreTheSameBytesEveryRunAndAtAnyJobCount)
{
    ASSERT_EQ (shell (folder.path(), "mkdir dry one two && cp src.wav dry/a.wav && sox -V1 src.wav dry/b.wav reverse"), 0);
    for (const auto* format : { "ogg", "opus" })
    {
        const auto one = runTool (
            { { "dry/a.wav", "dry/b.wav", "-O", "one", "--format", format, "--tail", "0.2", "-j", "1" }, folder.path() });
        const auto two = runTool (
            { { "dry/a.wav", "dry/b.wav", "-O", "two", "--format", format, "--tail", "0.2", "-j", "2" }, folder.path() });
        ToolLaunch piped { { "dry/a.wav", "-o", "-", "--format", format, "--tail", "0.2" }, folder.path() };
        const auto pipe = runTool (piped);
        ASSERT_EQ (one.exitCode + two.exitCode + pipe.exitCode, 0) << one.err << two.err << pipe.err;
        for (const std::string name : { "a-vell.", "b-vell." })
            EXPECT_EQ (readBytes (folder / ("one/" + name + format)), readBytes (folder / ("two/" + name + format))) << name << format;
        EXPECT_TRUE (pipe.out == readBytes (folder / ("one/a-vell." + std::string (format)))) << format;
        // Streams of different content carry different serials; the pages stay valid.
        EXPECT_NE (readBytes (folder / ("one/a-vell." + std::string (format))).substr (14, 4),
                   readBytes (folder / ("one/b-vell." + std::string (format))).substr (14, 4));
        EXPECT_EQ (shell (folder.path(), "test -z \"$(ffmpeg -v error -i one/a-vell." + std::string (format) + " -f null - 2>&1)\""), 0);
    }
}

TEST_F (Inputs, VorbisAboveItsHighestRateIsAUsageErrorBeforeRendering)
{
    // Into a pipe, the automatic tail is measured by a first render: the
    // refusal comes before it.
    ASSERT_EQ (shell (folder.path(), "sox -V1 -n -r 384000 -c 1 high.wav synth 2 sine 1000"), 0);
    const auto run = runTool ({ { "high.wav", "-o", "-", "--format", "ogg" }, folder.path() });
    EXPECT_EQ (run.out, "");
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_TRUE (isOneErrorLine (run.err)) << run.err;
    EXPECT_NE (run.err.find ("up to 200 kHz"), std::string::npos) << run.err;
}
} // namespace
