// Every output format and sample format, read back: the float render's
// frames, rate and channels, and its samples within one dither step, or
// exactly rounded without dither; clipping counted and warned.

#include "ToolTestHelpers.h"

#include "audio/AudioOutput.h"
#include "audio/Quantiser.h"
#include "audio/FileHeaders.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vell::test;

namespace
{
struct FormatCase
{
    const char* extension;
    int bits;
};

const FormatCase formats[] = { { "wav", 16 }, { "wav", 24 }, { "aiff", 16 }, { "aiff", 24 }, { "flac", 16 }, { "flac", 24 } };

juce::AudioBuffer<float> renderAs (const ScratchFolder& folder, const std::string& output, std::vector<std::string> extra)
{
    std::vector<std::string> args { "in.wav", "-o", output, "--tail", "0.25", "--preset", "Small Room", "-q" };
    args.insert (args.end(), extra.begin(), extra.end());
    const auto run = runTool ({ args, folder.path() });
    EXPECT_EQ (run.exitCode, 0) << output << ": " << run.err;
    return readAudio (readBytes (folder / output));
}

TEST (OutputFormats, EachFormatAndDepthReadsBackAsTheFloatRender)
{
    ScratchFolder folder;
    writeAudio (folder / "in.wav", noise (2, 9600), 48000.0);
    double rate = 0;
    const auto reference = renderAs (folder, "float.wav", {});
    ASSERT_EQ (reference.getNumSamples(), 9600 + 12000);

    for (const auto& f : formats)
    {
        const auto name = std::string ("out") + std::to_string (f.bits) + "." + f.extension;
        for (const bool dither : { true, false })
        {
            std::vector<std::string> extra { "--bits", std::to_string (f.bits) };
            if (! dither)
                extra.push_back ("--no-dither");
            const auto audio = renderAs (folder, name, extra);
            readAudio (readBytes (folder / name), &rate);
            EXPECT_EQ (rate, 48000.0) << name;
            ASSERT_EQ (audio.getNumChannels(), 2) << name;
            ASSERT_EQ (audio.getNumSamples(), reference.getNumSamples()) << name;

            const double step = std::ldexp (1.0, -(f.bits - 1));
            double worst = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                {
                    const double exact = reference.getSample (ch, i);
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

TEST (OutputFormats, ClippingIsCountedAndWarned)
{
    ScratchFolder folder;
    auto loud = noise (2, 9600);
    loud.applyGain (3.0f);
    writeAudio (folder / "in.wav", loud, 48000.0);

    const auto reference = renderAs (folder, "float.wav", { "--set", "mix=0" }); // dry: the input itself
    long expectedClipped = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < reference.getNumSamples(); ++i)
            expectedClipped += std::abs (std::round (reference.getSample (ch, i) * 32768.0)) > 32767.0 ? 1 : 0;
    ASSERT_GT (expectedClipped, 1000);

    const auto clipped = runTool (
        { { "in.wav", "-o", "c.wav", "--bits", "16", "--no-dither", "--set", "mix=0", "--tail", "0.25" }, folder.path() });
    EXPECT_EQ (clipped.exitCode, 0);
    EXPECT_NE (clipped.err.find ("vell-render: warning: 'c.wav': " + std::to_string (expectedClipped)
                                 + " samples clipped at full scale (peak +3.5 dBFS)\n"),
               std::string::npos)
        << clipped.err;
    const auto audio = readAudio (readBytes (folder / "c.wav"));
    EXPECT_LE (audio.getMagnitude (0, audio.getNumSamples()), 1.0f);

    const auto floating = runTool ({ { "in.wav", "-o", "f.wav", "--set", "mix=0", "--tail", "0.25" }, folder.path() });
    EXPECT_NE (floating.err.find ("vell-render: warning: 'f.wav' peaks at +3.5 dBFS, above full scale\n"), std::string::npos)
        << floating.err;

    const auto quietInput = runTool (
        { { "in.wav", "-o", "q.wav", "--bits", "24", "--set", "mix=0", "--tail", "0.25", "--set", "bypass=on" }, folder.path() });
    EXPECT_NE (quietInput.err.find ("clipped"), std::string::npos); // bypass passes the loud input through
}

TEST (OutputFormats, FlacAndAiffGoDownAPipe)
{
    ScratchFolder folder;
    writeAudio (folder / "in.wav", noise (1, 4800), 44100.0);
    for (const auto* format : { "flac", "aiff", "wav" })
    {
        const auto file = renderAs (folder, std::string ("file.") + format, { "--bits", "16", "--no-dither" });
        const auto piped = runTool (
            { { "in.wav", "-o", "-", "--format", format, "--bits", "16", "--no-dither", "--tail", "0.25", "--preset", "Small Room" },
              folder.path() });
        ASSERT_EQ (piped.exitCode, 0) << piped.err;
        const auto audio = readAudio (piped.out);
        ASSERT_EQ (audio.getNumSamples(), file.getNumSamples()) << format;
        for (int i = 0; i < audio.getNumSamples(); i += 97)
            ASSERT_EQ (audio.getSample (0, i), file.getSample (0, i)) << format << " " << i;
    }
}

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
    EXPECT_EQ (q24 (0.25f), 2097152);
    EXPECT_EQ (q24 (2.0f), 8388607);
    EXPECT_EQ (q24.clipped, 1);
}
// Headers against bytes worked out by hand from the formats' definitions.
std::string hexOf (const juce::MemoryBlock& block)
{
    return juce::String::toHexString (block.getData(), (int) block.getSize(), 0).toStdString();
}

std::string hexOf (std::initializer_list<const char*> parts)
{
    std::string hex;
    for (const auto* part : parts)
        for (const char* c = part; *c != 0; ++c)
            if (*c != ' ')
                hex += *c;
    return hex;
}

TEST (FileHeaders, FloatWavIsTheStandardFormWithFactChunk)
{
    // 2 ch, 48 kHz, float, 1000 frames: 8000 bytes of audio.
    const auto header = vell::wavHeader ({ 2, 48000.0, 32, true }, 1000);
    EXPECT_EQ (hexOf (header), hexOf ({ "52494646", "ae1f0000", "57415645",                     // RIFF, 8110 = 118 - 8 + 8000, WAVE
                                        "4a554e4b", "34000000", std::string (104, '0').c_str(), // JUNK, 52 zero bytes (room for ds64)
                                        "666d7420", "12000000",                                 // fmt , 18 bytes
                                        "0300",     "0200",     "80bb0000",
                                        "00dc0500", "0800",     "2000",
                                        "0000", // IEEE float, 2 ch, 48000, 384000 B/s, align 8, 32 bits, cbSize 0
                                        "66616374", "04000000", "e8030000", // fact: 1000 frames
                                        "64617461", "401f0000" }));         // data, 8000 bytes
}

TEST (FileHeaders, IntegerWavAndAiffHoldTheirFields)
{
    // 1 ch, 44.1 kHz, 16 bits, 3 frames: 6 bytes of audio.
    EXPECT_EQ (hexOf (vell::wavHeader ({ 1, 44100.0, 16, false }, 3)),
               hexOf ({ "52494646", "66000000", "57415645", // RIFF, 102 = 104 - 8 + 6
                        "4a554e4b", "34000000", std::string (104, '0').c_str(), "666d7420", "10000000", "0100", "0100", "44ac0000",
                        "88580100", "0200", "1000", // PCM, 1 ch, 44100, 88200 B/s, align 2, 16 bits
                        "64617461", "06000000" }));

    // 2 ch, 48 kHz, 24 bits, 5 frames: 30 bytes of audio.
    EXPECT_EQ (hexOf (vell::aiffHeader ({ 2, 48000.0, 24, false }, 5)),
               hexOf ({ "464f524d", "0000004c", "41494646",                 // FORM, 76 = 54 - 8 + 30 (even: no pad), AIFF
                        "434f4d4d", "00000012", "0002", "00000005", "0018", // COMM, 18: 2 ch, 5 frames, 24 bits
                        "400e", "bb80000000000000",                         // 48000 = 0xbb80 * 2^(15 - 15): exponent 16383 + 15
                        "53534e44", "00000026", "00000000", "00000000" })); // SSND, 8 + 30, offset 0, block 0
}

TEST (FileHeaders, WavPastFourGigabytesIsRf64OfTheSameLength)
{
    // 2 ch float, 2^29 + 1 frames: 4 GiB + 8 bytes of audio. The header is not
    // written 4 GiB deep here: its fields are what matter.
    const uint64_t frames = (1ull << 29) + 1;
    const auto small = vell::wavHeader ({ 2, 48000.0, 32, true }, 1);
    const auto large = vell::wavHeader ({ 2, 48000.0, 32, true }, frames);
    ASSERT_EQ (large.getSize(), small.getSize()); // rewritten in place at the end of a render
    EXPECT_EQ (hexOf (large),
               hexOf ({ "52463634",
                        "ffffffff",
                        "57415645", // RF64, sizes in ds64
                        "64733634",
                        "1c000000",         // ds64, 28 bytes
                        "7600000001000000", // RIFF size: 4 GiB + 8 of audio + 118 - 8 of header
                        "0800000001000000", // data size 4 GiB + 8
                        "0100002000000000", // frames 2^29 + 1
                        "00000000",         // no table
                        "4a554e4b",
                        "10000000",
                        std::string (32, '0').c_str(), // JUNK, 16: the rest of the room
                        "666d7420",
                        "12000000",
                        "0300",
                        "0200",
                        "80bb0000",
                        "00dc0500",
                        "0800",
                        "2000",
                        "0000",
                        "66616374",
                        "04000000",
                        "ffffffff", // fact: in ds64
                        "64617461",
                        "ffffffff" }));
}

TEST (FileHeaders, SoxReadsFloatOutputsWithoutAWarning)
{
    if (std::system ("command -v sox > /dev/null") != 0)
        GTEST_SKIP() << "sox is not installed";
    ScratchFolder folder;
    writeAudio (folder / "in.wav", noise (2, 4800), 48000.0);
    ASSERT_EQ (runTool ({ { "in.wav", "-o", "out.wav", "--tail", "0.1", "-q" }, folder.path() }).exitCode, 0);
    const auto command = "sox '" + (folder / "out.wav") + "' -n stat 2> '" + (folder / "sox.txt") + "'";
    ASSERT_EQ (std::system (command.c_str()), 0);
    const auto said = readBytes (folder / "sox.txt");
    EXPECT_EQ (said.find ("WARN"), std::string::npos) << said;
    EXPECT_NE (said.find ("Samples read:             19200"), std::string::npos) << said; // 9600 frames x 2
}
} // namespace
