// Every output format and sample format, read back: the float render's
// frames, rate and channels, and its samples within one dither step, or
// exactly rounded without dither; clipping counted and warned.

#include "ToolTestHelpers.h"

#include "audio/AudioOutput.h"
#include "audio/Quantiser.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vell::test;

namespace
{
// One output to test: the file extension that selects the format, and a --bits depth.
struct FormatCase
{
    const char* extension;
    int bits;
};

// Every lossless format at 16 and 24 bits. The 32-bit float WAV that renderAs writes without
// --bits is the reference.
const FormatCase formats[] = { { "wav", 16 },  { "wav", 24 }, { "aiff", 16 }, { "aiff", 24 }, { "flac", 16 },
                               { "flac", 24 }, { "w64", 16 }, { "w64", 24 },  { "caf", 16 },  { "caf", 24 } };

// Renders in.wav into output with fixed settings plus extra, then reads the file back. EXPECT is
// used, not ASSERT, because gtest's fatal assertions can only appear in functions that return
// void.
juce::AudioBuffer<float> renderAs (const ScratchFolder& folder, const std::string& output, std::vector<std::string> extra)
{
    std::vector<std::string> args { "in.wav", "-o", output, "--tail", "0.25", "--preset", "Small Room", "-q" };
    // The extra arguments follow the fixed ones, for example "--bits 16 --no-dither".
    args.insert (args.end(), extra.begin(), extra.end());
    const auto run = runTool ({ args, folder.path() });
    EXPECT_EQ (run.exitCode, 0) << output << ": " << run.err;
    return readAudio (readBytes (folder / output));
}

TEST (OutputFormats, EachFormatAndDepthReadsBackAsTheFloatRender)
{
    ScratchFolder folder;
    writeAudio (folder / "in.wav", noise (2, 9600), 48000.0);
    // Filled in by readAudio on each pass, so the sample rate of every file is checked.
    double rate = 0;
    const auto reference = renderAs (folder, "float.wav", {});
    // 9600 input frames plus the 0.25 s tail at 48000 Hz, which is 12000 frames.
    ASSERT_EQ (reference.getNumSamples(), 9600 + 12000);

    for (const auto& f : formats)
    {
        // For example "out16.wav". The dithered pass writes the file, and the undithered pass then
        // overwrites it.
        const auto name = std::string ("out") + std::to_string (f.bits) + "." + f.extension;
        for (const bool dither : { true, false })
        {
            std::vector<std::string> extra { "--bits", std::to_string (f.bits) };
            if (! dither)
                extra.push_back ("--no-dither");
            const auto audio = renderAs (folder, name, extra);
            // The file is read a second time only to get its sample rate into rate.
            readAudio (readBytes (folder / name), &rate);
            EXPECT_EQ (rate, 48000.0) << name;
            ASSERT_EQ (audio.getNumChannels(), 2) << name;
            ASSERT_EQ (audio.getNumSamples(), reference.getNumSamples()) << name;

            // One quantisation step at this depth is 2^-(bits-1): 1/32768 at 16 bits and 1/8388608
            // at 24, with full scale at ±1.
            const double step = std::ldexp (1.0, -(f.bits - 1));
            double worst = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                {
                    const double exact = reference.getSample (ch, i);
                    // With dither, the worst error is kept in steps. Without dither, each sample
                    // must equal the reference rounded to the nearest step. For example, at 16
                    // bits 0.10001 × 32768 = 3277.13, which rounds to 3277/32768.
                    if (dither)
                        worst = std::max (worst, std::abs (audio.getSample (ch, i) - exact) / step);
                    else
                        ASSERT_EQ (audio.getSample (ch, i), (float) (std::round (exact / step) * step))
                            << name << " channel " << ch << " frame " << i;
                }
            if (dither)
            {
                EXPECT_LE (worst, 1.5) << name; // ±1 step of dither, ±0.5 of rounding
                EXPECT_GT (worst, 0.5) << name; // and the dither is there
            }
        }
    }
}

// The noise is raised by a gain of 3, about +9.5 dB, so many dry samples lie beyond full scale.
TEST (OutputFormats, ClippingIsCountedAndWarned)
{
    ScratchFolder folder;
    auto loud = noise (2, 9600);
    loud.applyGain (3.0f);
    writeAudio (folder / "in.wav", loud, 48000.0);

    const auto reference = renderAs (folder, "float.wav", { "--set", "mix=0" }); // dry: the input itself
    // The count follows the 16-bit rule. A sample clips when its value times 32768, rounded,
    // exceeds 32767 in magnitude. For example, 1.0 gives 32768 and is counted.
    long expectedClipped = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < reference.getNumSamples(); ++i)
            expectedClipped += std::abs (std::round (reference.getSample (ch, i) * 32768.0)) > 32767.0 ? 1 : 0;
    // More than a thousand clipped samples means the warning's count is tested on a real number,
    // not a trivial one.
    ASSERT_GT (expectedClipped, 1000);

    const auto clipped = runTool (
        { { "in.wav", "-o", "c.wav", "--bits", "16", "--no-dither", "--set", "mix=0", "--tail", "0.25" }, folder.path() });
    // Clipping is only a warning; the run still succeeds.
    EXPECT_EQ (clipped.exitCode, 0);
    EXPECT_NE (clipped.err.find ("vell-render: warning: 'c.wav': " + std::to_string (expectedClipped)
                                 + " samples clipped at full scale (peak +3.5 dBFS)\n"),
               std::string::npos)
        << clipped.err;
    const auto audio = readAudio (readBytes (folder / "c.wav"));
    // The 16-bit file stays within full scale, because clipped samples are held at the limits.
    EXPECT_LE (audio.getMagnitude (0, audio.getNumSamples()), 1.0f);

    // A float WAV keeps values above full scale, so its warning reports only the peak, with no
    // clip count.
    const auto floating = runTool ({ { "in.wav", "-o", "f.wav", "--set", "mix=0", "--tail", "0.25" }, folder.path() });
    EXPECT_NE (floating.err.find ("vell-render: warning: 'f.wav' peaks at +3.5 dBFS, above full scale\n"), std::string::npos)
        << floating.err;

    const auto quietInput = runTool (
        { { "in.wav", "-o", "q.wav", "--bits", "24", "--set", "mix=0", "--tail", "0.25", "--set", "bypass=on" }, folder.path() });
    EXPECT_NE (quietInput.err.find ("clipped"), std::string::npos); // bypass passes the loud input through
}

// Each format is rendered once into a file and once to standard output with --format. The decoded
// audio must match frame for frame, and the bytes must match wherever the format has no random
// part.
TEST (OutputFormats, EveryFormatGoesDownAPipeAsIntoAFile)
{
    ScratchFolder folder;
    writeAudio (folder / "in.wav", noise (1, 4800), 48000.0);
    const struct
    {
        // The format name, used both as the file extension and as the --format value.
        const char* format;
        std::vector<std::string> extra;
        bool sameBytes; // Ogg streams carry a random serial number
    } cases[] = {
        { "wav", { "--bits", "16" }, true }, { "wav", {}, true }, { "aiff", {}, true }, { "flac", {}, true },  { "w64", {}, true },
        { "caf", { "--bits", "24" }, true }, { "mp3", {}, true }, { "ogg", {}, false }, { "opus", {}, false },
    };
    for (const auto& c : cases)
        for (const bool autoTail : { false, true }) // the automatic tail is measured before a pipe gets its header
        {
            // The label in failure messages, for example "wav 16 auto tail". c.extra[1] is the
            // --bits value when extra is given.
            const auto what = std::string (c.format) + (c.extra.empty() ? "" : " " + c.extra[1]) + (autoTail ? " auto tail" : "");
            std::vector<std::string> args { "in.wav", "--preset", "Small Room", "-q" };
            // Without --tail, the tool chooses the tail length itself.
            if (! autoTail)
                args.insert (args.end(), { "--tail", "0.25" });
            args.insert (args.end(), c.extra.begin(), c.extra.end());

            auto toFile = args;
            toFile.insert (toFile.end(), { "-o", std::string ("file.") + c.format });
            // ASSERT stops the test at the first format that fails to render.
            ASSERT_EQ (runTool ({ toFile, folder.path() }).exitCode, 0) << what;
            auto toPipe = args;
            toPipe.insert (toPipe.end(), { "-o", "-", "--format", c.format });
            const auto piped = runTool ({ toPipe, folder.path() });
            ASSERT_EQ (piped.exitCode, 0) << what << ": " << piped.err;

            const auto file = readBytes (folder / (std::string ("file.") + c.format));
            if (c.sameBytes)
            {
                // Equal bytes cover the header too. A pipe cannot seek, so a length written into
                // it can never be rewritten later.
                EXPECT_TRUE (piped.out == file) << what << ": " << piped.out.size() << " bytes piped, " << file.size() << " in the file";
            }
            // Decoded samples are compared for every format, including Ogg and Opus, whose bytes
            // differ.
            const auto fromPipe = readAudio (piped.out), fromFile = readAudio (file);
            // More frames than the 4800 in the input show that a tail was rendered.
            ASSERT_GT (fromFile.getNumSamples(), 4800) << what;
            ASSERT_EQ (fromPipe.getNumSamples(), fromFile.getNumSamples()) << what;
            // Only channel 0 is compared, because the input is mono.
            for (int i = 0; i < fromFile.getNumSamples(); ++i)
                ASSERT_EQ (fromPipe.getSample (0, i), fromFile.getSample (0, i)) << what << " frame " << i;
        }
}

// A stereo sine at 0.03 radians per sample (about 229 Hz at 48000 Hz) and amplitude 0.4 sits over
// noise scaled to 0.05. It is encoded at qualities 2 and 9 in each lossy format, and the error
// energy against the float render is checked.
TEST (OutputFormats, LossyFormatsHoldTheRenderWithinTheirCodec)
{
    ScratchFolder folder;
    auto tone = noise (2, 9600);
    for (int ch = 0; ch < 2; ++ch) // a tone the codecs keep well, under the noise
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (ch, i, 0.05f * tone.getSample (ch, i) + 0.4f * std::sin (0.03f * (float) i));
    writeAudio (folder / "in.wav", tone, 48000.0);
    const auto reference = renderAs (folder, "float.wav", {});

    for (const auto* format : { "ogg", "opus", "mp3" })
        for (const char* quality : { "2", "9" })
        {
            const auto name = std::string ("out-") + quality + "." + format;
            // renderAs adds --quality after its fixed arguments.
            const auto audio = renderAs (folder, name, { "--quality", quality });
            ASSERT_EQ (audio.getNumChannels(), 2) << name;
            // EXPECT, not ASSERT, so a length mismatch is reported and the comparison goes on over
            // the shorter length.
            EXPECT_EQ (audio.getNumSamples(), reference.getNumSamples()) << name;
            double error = 0.0, level = 0.0;
            const int frames = std::min (audio.getNumSamples(), reference.getNumSamples());
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < frames; ++i)
                {
                    // The sums of squared error and squared reference. Their ratio in dB is the
                    // error level; an error one-fiftieth of the level gives 10·log10(0.02), about
                    // -17 dB, which passes.
                    error += std::pow (audio.getSample (ch, i) - reference.getSample (ch, i), 2.0);
                    level += std::pow (reference.getSample (ch, i), 2.0);
                }
            EXPECT_LT (10.0 * std::log10 (error / level), -15.0) << name; // the codec's error, at least 15 dB down
        }
    EXPECT_LT (readBytes (folder / "out-2.mp3").size(), readBytes (folder / "out-9.mp3").size()); // --quality reaches the encoder

    // A rate the format does not hold: a usage error naming what would work.
    writeAudio (folder / "cd.wav", tone, 44100.0);
    // 44100 Hz is not among the Opus rates, so the run must fail with a usage error, code 2.
    const auto opus = runTool ({ { "cd.wav", "-o", "cd.opus" }, folder.path() });
    EXPECT_EQ (opus.exitCode, 2);
    EXPECT_EQ (opus.err, "vell-render: error: 'cd.opus': Opus holds 8, 12, 16, 24 or 48 kHz audio, not 44100 Hz; write wav, flac or ogg\n");
    // The refusal comes before the output is created, so no partial file may exist.
    EXPECT_FALSE (juce::File (folder / "cd.opus").exists());
}

// Values are scaled by 2^(bits-1), rounded half away from zero, and clamped to the integer range,
// and NaN gives 0. Here 1.0f scales to 32768 and is held at 32767 and counted. -1.0f fits exactly
// as -32768. So the clip count is 1.
TEST (OutputFormats, QuantiserRoundsAndClipsAtEachDepth)
{
    vell::Quantiser q16 (16, false);
    EXPECT_EQ (q16 (0.5f / 32768.0f), 1); // half a step rounds away from zero
    EXPECT_EQ (q16 (-0.5f / 32768.0f), -1);
    EXPECT_EQ (q16 (1.0f), 32767);
    EXPECT_EQ (q16 (-1.0f), -32768);
    EXPECT_EQ (q16 (std::nanf ("")), 0);
    EXPECT_EQ (q16.clipped, 1);
    vell::Quantiser q24 (24, false);
    // 0.25 × 2^23 = 2097152 exactly. 2.0 would be 16777216, so it is held at 8388607 and counted.
    EXPECT_EQ (q24 (0.25f), 2097152);
    EXPECT_EQ (q24 (2.0f), 8388607);
    EXPECT_EQ (q24.clipped, 1);
}
// A RIFF or RF64 file's chunks up to the audio, as a reader walks them.
struct Chunk
{
    // The chunk's four-character id.
    std::string id;
    // The size read from the chunk header. It excludes the 8 header bytes and any pad byte.
    uint32_t size;
    std::string body; // the first bytes of it, up to 64
};

// Reads width bytes starting at at as a little-endian unsigned number, building it from the
// highest byte down. For example, the bytes 01 02 with width 2 give 0x0201.
uint32_t le (const std::string& bytes, size_t at, int width = 4)
{
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | (uint8_t) bytes[at + (size_t) i];
    return value;
}

// The walk starts after the 12-byte RIFF header of id, size and form type. It stops at the data
// chunk, so audio is never read as chunks. Each step skips the 8-byte header, the size and a pad
// byte when the size is odd; an 18-byte chunk at 12 leads to 38.
std::vector<Chunk> chunksOf (const std::string& bytes)
{
    std::vector<Chunk> chunks;
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const auto size = le (bytes, at + 4);
        // body keeps at most 64 bytes, and substr stops at the end of the string.
        chunks.push_back ({ bytes.substr (at, 4), size, bytes.substr (at + 8, std::min<size_t> (size, 64)) });
        if (chunks.back().id == "data")
            break;
        at += 8 + size + (size & 1);
    }
    return chunks;
}

// Returns the first chunk with this id, or nullptr. The pointer is valid only while chunks is
// unchanged.
const Chunk* find (const std::vector<Chunk>& chunks, const char* id)
{
    for (const auto& chunk : chunks)
        if (chunk.id == id)
            return &chunk;
    return nullptr;
}

TEST (FileHeaders, FloatWavIsTheStandardFormWithFactChunk)
{
    ScratchFolder folder;
    writeAudio (folder / "in.wav", noise (2, 4800), 48000.0);
    // --tail 0 makes the output exactly the 4800 input frames, so the frame counts below are
    // known.
    ASSERT_EQ (runTool ({ { "in.wav", "-o", "out.wav", "--tail", "0", "-q" }, folder.path() }).exitCode, 0);
    const auto bytes = readBytes (folder / "out.wav");
    ASSERT_EQ (bytes.substr (0, 4), "RIFF");
    // The RIFF size counts every byte after its own 8.
    EXPECT_EQ (le (bytes, 4), bytes.size() - 8);
    const auto chunks = chunksOf (bytes);

    const auto* fmt = find (chunks, "fmt ");
    ASSERT_NE (fmt, nullptr);
    EXPECT_EQ (fmt->size, 18u);           // WAVEFORMATEX with its cbSize
    EXPECT_EQ (le (fmt->body, 0, 2), 3u); // IEEE float
    // The remaining fmt fields in order: channels, then rate, then bytes per second (48000 × 8),
    // then block align (2 channels × 4 bytes = 8), then bits per sample.
    EXPECT_EQ (le (fmt->body, 2, 2), 2u);
    EXPECT_EQ (le (fmt->body, 4), 48000u);
    EXPECT_EQ (le (fmt->body, 8), 48000u * 8u);
    EXPECT_EQ (le (fmt->body, 12, 2), 8u);
    EXPECT_EQ (le (fmt->body, 14, 2), 32u);
    EXPECT_EQ (le (fmt->body, 16, 2), 0u); // cbSize

    const auto* fact = find (chunks, "fact");
    ASSERT_NE (fact, nullptr);
    // fact holds the frame count.
    EXPECT_EQ (le (fact->body, 0), 4800u);
    EXPECT_EQ (find (chunks, "PEAK"), nullptr); // it would hold the time of writing
    ASSERT_EQ (chunks.back().id, "data");
    // 4800 frames × 8 bytes per frame.
    EXPECT_EQ (chunks.back().size, 4800u * 8u);
}

TEST (FileHeaders, WavPastFourGigabytesIsRf64OfTheSameLength)
{
    // 2 ch float, 2^29 + 1 frames: 4 GiB + 8 bytes of audio. The header a
    // pipe gets before the audio, made without the 4 GiB.
    const vell::OutputEncoding floatWav;
    // finalHeader builds the header for a given frame count without any audio, so the 4 GiB case
    // is checked in memory.
    const auto small = vell::finalHeader (floatWav, 48000.0, 2, 1);
    const auto large = vell::finalHeader (floatWav, 48000.0, 2, (1ll << 29) + 1);
    ASSERT_EQ (large.size(), small.size()); // rewritten in place at the end of a render into a file

    EXPECT_EQ (small.substr (0, 4), "RIFF");
    EXPECT_EQ (chunksOf (small).front().id, "JUNK"); // the room an RF64 header needs

    EXPECT_EQ (large.substr (0, 4), "RF64");
    EXPECT_EQ (le (large, 4), 0xffffffffu); // sizes in ds64
    const auto chunks = chunksOf (large);
    ASSERT_EQ (chunks.front().id, "ds64");
    const auto& ds64 = chunks.front().body;
    // ds64 holds each 64-bit value as two little-endian 32-bit halves. (2^29 + 1) frames × 8 bytes
    // = 4 GiB + 8 of audio, and the RIFF size adds the header less its first 8 bytes.
    EXPECT_EQ (le (ds64, 0) + ((uint64_t) le (ds64, 4) << 32), large.size() - 8 + (4ull << 30) + 8); // RIFF size
    EXPECT_EQ (le (ds64, 8) + ((uint64_t) le (ds64, 12) << 32), (4ull << 30) + 8);                   // data size
    EXPECT_EQ (le (ds64, 16) + ((uint64_t) le (ds64, 20) << 32), (1ull << 29) + 1);                  // frames
    EXPECT_EQ (le (find (chunks, "fmt ")->body, 0, 2), 3u);
    EXPECT_EQ (chunks.back().id, "data");
    // Like the RIFF size, the data chunk's 32-bit size is all ones, pointing to ds64.
    EXPECT_EQ (chunks.back().size, 0xffffffffu);
}

TEST (FileHeaders, SoxReadsFloatOutputsWithoutAWarning)
{
    // The test is skipped when sox is not on the PATH.
    if (std::system ("command -v sox > /dev/null") != 0)
        GTEST_SKIP() << "sox is not installed";
    ScratchFolder folder;
    writeAudio (folder / "in.wav", noise (2, 4800), 48000.0);
    // The 0.1 s tail at 48000 Hz adds 4800 frames to the 4800 input frames.
    ASSERT_EQ (runTool ({ { "in.wav", "-o", "out.wav", "--tail", "0.1", "-q" }, folder.path() }).exitCode, 0);
    // Both paths are quoted for the shell. sox writes its statistics and warnings to stderr, which
    // goes into sox.txt.
    const auto command = "sox '" + (folder / "out.wav") + "' -n stat 2> '" + (folder / "sox.txt") + "'";
    ASSERT_EQ (std::system (command.c_str()), 0);
    const auto said = readBytes (folder / "sox.txt");
    EXPECT_EQ (said.find ("WARN"), std::string::npos) << said;
    EXPECT_NE (said.find ("Samples read:             19200"), std::string::npos) << said; // 9600 frames x 2
}
} // namespace
