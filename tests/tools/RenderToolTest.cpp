/*
 * Runs the command-line renderer as a child process through the shared helpers, then checks the
 * files and messages it produces. A render must equal, bit for bit, an in-process processor given
 * the same settings and blocks. Mono input stays mono, and the demo renders with no input. Broken
 * files, bad arguments and an unwritable output folder fail with one error line and leave no
 * output. The RenderTool fixture gives each test its own scratch folder, and its run() returns
 * stdout and stderr as one text. A hand-built float WAV lets NaN and infinity reach the tool, and
 * a WAV with unstated lengths is fed through standard input.
 */
#include "ToolTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

using namespace vell::test;

namespace
{
// The exit code and text of one run; the exit code stays -1 until it is set.
struct RunResult
{
    int exitCode = -1;
    juce::String output; // stdout then stderr
};

// The shared tool helpers, in this fixture's terms: files by juce::File in
// a scratch folder, and the run's two outputs read as one.
class RenderTool : public ::testing::Test
{
protected:
    // Only the arguments are set on the launch, so callers pass full paths from getFullPathName().
    RunResult run (const juce::StringArray& args)
    {
        ToolLaunch launch;
        for (const auto& arg : args)
            launch.args.push_back (arg.toStdString());
        const auto result = runTool (launch);
        // stdout and stderr are joined in that order, so checks on the output see both streams.
        return { result.exitCode, juce::String (result.out + result.err) };
    }

    // Writes through the scratch folder's path and returns the same file as a juce::File.
    juce::File writeWav (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate = 44100.0)
    {
        writeAudio (scratch / name.toStdString(), audio, rate);
        return folder.getChildFile (name);
    }

    static juce::AudioBuffer<float> readWav (const juce::File& file, double* rate = nullptr)
    {
        return readAudio (readBytes (file.getFullPathName().toStdString()), rate);
    }

    static bool isOneErrorLine (const juce::String& output) { return vell::test::isOneErrorLine (output.toStdString()); }

    ScratchFolder scratch;
    // Declared after scratch, and members are initialised in declaration order, so scratch.path()
    // already names a folder.
    juce::File folder { scratch.path() };
};

TEST_F (RenderTool, RendersAFileWithPresetSettingsAndTail)
{
    const auto input = noise (2, 22050);
    const auto inFile = writeWav ("in.wav", input);
    const auto outFile = folder.getChildFile ("out.wav");
    const auto stateFile = folder.getChildFile ("state.bin");

    const auto result = run ({ inFile.getFullPathName(), "-o", outFile.getFullPathName(), "--preset", "big hall", "--set", "mix=100",
                               "--block", "300", "--tail", "2.5", "--save-state", stateFile.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("out.wav")) << result.output;

    double rate = 0;
    const auto rendered = readWav (outFile, &rate);
    EXPECT_EQ (rate, 44100.0);
    ASSERT_EQ (rendered.getNumChannels(), 2);
    // 22050 input frames plus 2.5 s × 44100 = 110250 frames of tail.
    ASSERT_EQ (rendered.getNumSamples(), 22050 + 110250);

    // The same processor in-process, same settings and blocks: the same bits.
    auto processor = makeProcessor (2, 44100.0, 300);
    // The program selected here must be the one the tool chose by the name "big hall", or the bits
    // will not match.
    processor->setCurrentProgram (2);
    setPlain (*processor, "mix", 100.0f);
    // The input is placed in a buffer as long as the render, with the rest zeroed, so the tail is
    // processed from silence.
    juce::AudioBuffer<float> expected (2, rendered.getNumSamples());
    expected.clear();
    for (int ch = 0; ch < 2; ++ch)
        expected.copyFrom (ch, 0, input, ch, 0, 22050);
    // Blocks of 300, as with --block 300, so both runs split the audio the same way.
    processInBlocks (*processor, expected, 300);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < rendered.getNumSamples(); ++i)
            ASSERT_EQ (rendered.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;

    // The tail decays: the last quarter second is far quieter than the first after the input.
    EXPECT_LT (rendered.getRMSLevel (0, rendered.getNumSamples() - 11025, 11025), rendered.getRMSLevel (0, 22050, 11025) * 0.1f);

    // The saved state holds the preset with the override.
    auto restored = makeProcessor();
    juce::MemoryBlock state;
    ASSERT_TRUE (stateFile.loadFileAsData (state));
    restored->setStateInformation (state.getData(), (int) state.getSize());
    // size comes from the preset and mix from the --set override; both must survive saving and
    // restoring.
    EXPECT_FLOAT_EQ (getPlain (*restored, "size"), 85.0f);
    EXPECT_FLOAT_EQ (getPlain (*restored, "mix"), 100.0f);

    // --state loads it back: the same render again.
    const auto again = folder.getChildFile ("again.wav");
    // --state takes the place of --preset and --set. With the same block size and tail, channel 1
    // must come out identical.
    ASSERT_EQ (run ({ inFile.getFullPathName(), "-o", again.getFullPathName(), "--state", stateFile.getFullPathName(), "--block", "300",
                      "--tail", "2.5", "-q" })
                   .exitCode,
               0);
    const auto second = readWav (again);
    for (int i = 0; i < rendered.getNumSamples(); ++i)
        ASSERT_EQ (second.getSample (1, i), rendered.getSample (1, i)) << i;
}

TEST_F (RenderTool, MonoInputGivesMonoOutput)
{
    const auto inFile = writeWav ("mono.wav", noise (1, 4800), 48000.0);
    const auto outFile = folder.getChildFile ("mono-out.wav");
    ASSERT_EQ (run ({ inFile.getFullPathName(), "-o", outFile.getFullPathName(), "--tail", "0.5", "-q" }).exitCode, 0);
    const auto rendered = readWav (outFile);
    EXPECT_EQ (rendered.getNumChannels(), 1);
    // 4800 input frames plus 0.5 s × 48000 = 24000 frames of tail.
    EXPECT_EQ (rendered.getNumSamples(), 4800 + 24000);
}

TEST_F (RenderTool, RendersTheDemoWithoutInput)
{
    const auto outFile = folder.getChildFile ("demo.wav");
    // No input is given, only -o.
    const auto result = run ({ "-o", outFile.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto rendered = readWav (outFile);
    // Three seconds of demo, then the automatic tail: it ends on 100 ms of silence.
    ASSERT_GT (rendered.getNumSamples(), 48000 * 3 + 4800);
    // The length must be under three seconds plus 60 s of tail.
    EXPECT_LT (rendered.getNumSamples(), 48000 * 3 + 48000 * 60);
    // The last 4800 frames, 100 ms at 48000 Hz, must be below 1e-5.
    EXPECT_LT (rendered.getMagnitude (rendered.getNumSamples() - 4800, 4800), 1.0e-5f);
    // A peak between 0.1 and 1.0 shows the demo is audible and stays within full scale.
    const float peak = rendered.getMagnitude (0, rendered.getNumSamples());
    EXPECT_GT (peak, 0.1f);
    EXPECT_LT (peak, 1.0f);
}

TEST_F (RenderTool, ListsParametersAndPresets)
{
    // The list must include parameter IDs, a default value with two decimals and its unit, and
    // preset names.
    const auto result = run ({ "--list" });
    EXPECT_EQ (result.exitCode, 0);
    for (const char* text : { "size", "predelay", "bypass", "default 2.50 s", "Ambient Wash", "Tight Drums" })
        EXPECT_TRUE (result.output.contains (text)) << text << "\n" << result.output;
}

TEST_F (RenderTool, HostileAudioFilesFailCleanly)
{
    const auto good = writeWav ("good.wav", noise (2, 20000));
    juce::MemoryBlock wav;
    ASSERT_TRUE (good.loadFileAsData (wav));

    // Cut off halfway: the header promises more audio than the file holds.
    const auto truncated = folder.getChildFile ("truncated.wav");
    // Only the first half of the bytes is kept.
    truncated.replaceWithData (wav.getData(), wav.getSize() / 2);

    // A data chunk claiming four gigabytes, and a channel count of 40000.
    auto absurd = wav;
    auto* data = static_cast<char*> (absurd.getData());
    const char* chunkName = "data";
    // The offset of the first "data" in the file. The chunk's size field follows its 4-byte id.
    const int dataChunk = (int) (std::search (data, data + absurd.getSize(), chunkName, chunkName + 4) - data);
    ASSERT_GT (dataChunk, 0);
    const uint32_t hugeSize = 0xfffffff0u;
    // memcpy writes in host byte order, which matches the file's little-endian order on a
    // little-endian host.
    std::memcpy (data + dataChunk + 4, &hugeSize, 4);
    const auto absurdSize = folder.getChildFile ("absurd-size.wav");
    absurdSize.replaceWithData (absurd.getData(), absurd.getSize());

    auto manyChannels = wav;
    const uint16_t channels = 40000;
    auto* header = static_cast<char*> (manyChannels.getData());
    const char* formatName = "fmt ";
    const auto formatChunk = std::search (header, header + manyChannels.getSize(), formatName, formatName + 4) - header;
    std::memcpy (header + formatChunk + 10, &channels, 2); // after the chunk's id, size and format tag
    const auto absurdChannels = folder.getChildFile ("absurd-channels.wav");
    absurdChannels.replaceWithData (manyChannels.getData(), manyChannels.getSize());

    const auto randomBytes = folder.getChildFile ("random.wav");
    juce::MemoryBlock random (5000);
    // A fixed seed of 3 gives the same bytes on every run.
    juce::Random (3).fillBitsRandomly (random.getData(), random.getSize());
    randomBytes.replaceWithData (random.getData(), random.getSize());

    const auto out = folder.getChildFile ("out.wav");
    // Each file must fail with a nonzero code and one error line, and must leave no out.wav.
    // deleteFile removes any leftover so the next case starts clean.
    for (const auto& file : { truncated, absurdSize, absurdChannels, randomBytes })
    {
        const auto result = run ({ file.getFullPathName(), "-o", out.getFullPathName() });
        EXPECT_NE (result.exitCode, 0) << file.getFileName();
        EXPECT_TRUE (isOneErrorLine (result.output)) << result.output;
        EXPECT_FALSE (out.exists()) << file.getFileName();
        out.deleteFile();
    }
}

TEST_F (RenderTool, BadInputFailsWithOneLineAndNoOutput)
{
    const auto good = writeWav ("good.wav", noise (2, 1000));
    juce::AudioBuffer<float> threeChannels (3, 100);
    threeChannels.clear();
    const auto surround = writeWav ("three.wav", threeChannels);
    const auto text = folder.getChildFile ("notes.wav");
    text.replaceWithText ("not audio");
    const auto garbageState = folder.getChildFile ("garbage.state");
    garbageState.replaceWithText ("\x01\x02 not a state");
    const auto out = folder.getChildFile ("out.wav");

    const struct
    {
        juce::StringArray args;
        const char* mentions;
    } cases[] = {
        { { folder.getChildFile ("missing.wav").getFullPathName() }, "does not exist" },
        { { text.getFullPathName() }, "cannot read" },
        { { surround.getFullPathName() }, "3 channels" },
        { { good.getFullPathName(), "--set", "colour=3" }, "unknown parameter 'colour'" },
        { { good.getFullPathName(), "--set", "size=big" }, "not a number" },
        { { good.getFullPathName(), "--set", "size" }, "ID=VALUE" },
        { { good.getFullPathName(), "--preset", "Cathedral" }, "unknown preset 'Cathedral'" },
        { { good.getFullPathName(), "--preset", "7" }, "unknown preset '7'" },
        { { good.getFullPathName(), "--block", "0" }, "--block" },
        { { good.getFullPathName(), "--tail", "-1" }, "--tail" },
        { { good.getFullPathName(), "--state", garbageState.getFullPathName() }, "not a saved QOR VELL state" },
    };

    // -o is appended to every case, so each failure is checked against the same out.wav.
    for (const auto& c : cases)
    {
        auto args = c.args;
        args.addArray ({ "-o", out.getFullPathName() });
        const auto result = run (args);
        EXPECT_NE (result.exitCode, 0) << args.joinIntoString (" ");
        EXPECT_TRUE (isOneErrorLine (result.output)) << result.output;
        EXPECT_TRUE (result.output.contains (c.mentions)) << result.output;
        // out.wav must not exist after a failure, so the tool may not create it before its checks
        // pass.
        EXPECT_FALSE (out.exists()) << args.joinIntoString (" ");
    }

    // The parent folders do not exist, so the output path cannot be created.
    const auto missingFolder = folder.getChildFile ("no/such/folder/out.wav");
    const auto result = run ({ good.getFullPathName(), "-o", missingFolder.getFullPathName() });
    EXPECT_NE (result.exitCode, 0);
    EXPECT_TRUE (isOneErrorLine (result.output)) << result.output;
    EXPECT_TRUE (result.output.contains ("does not exist")) << result.output;

    // Exactly the four files made above: good.wav, three.wav, notes.wav and garbage.state.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 4); // nothing new, no temporaries
}
} // namespace

namespace
{
// A 32-bit float WAV of our own bytes, so that NaN and infinities get in.
std::string floatWav (const std::vector<float>& interleavedStereo)
{
    std::string wav;
    // Appends value as bytes little-endian, low byte first.
    const auto put = [&wav] (uint32_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            wav += (char) ((value >> (8 * i)) & 0xff);
    };
    const auto dataBytes = (uint32_t) (interleavedStereo.size() * 4);
    wav += "RIFF";
    // 36 is 4 bytes for "WAVE", 24 for the fmt chunk with its header, and 8 for the data chunk
    // header.
    put (36 + dataBytes, 4);
    wav += "WAVEfmt ";
    // A 16-byte fmt: tag 3 (IEEE float), 2 channels, 48000 Hz, 384000 bytes per second (48000 ×
    // 8), block align 8, 32 bits.
    put (16, 4), put (3, 2), put (2, 2), put (48000, 4), put (384000, 4), put (8, 2), put (32, 2);
    wav += "data";
    put (dataBytes, 4);
    // The floats are copied as raw bytes in host order.
    wav.append (reinterpret_cast<const char*> (interleavedStereo.data()), dataBytes);
    return wav;
}

TEST (RenderMessages, SayExactlyWhatHappened)
{
    ScratchFolder folder;
    writeAudio (folder / "in.wav", noise (2, 4800), 48000.0);
    std::vector<float> samples (2 * 4800, 0.0f);
    // The index is 2 × frame + channel. That puts 0.5 on the left channel at frame 100, NaN on the
    // left at frame 480, and infinity on the right at frame 960.
    samples[2 * 100] = 0.5f;
    samples[2 * 480] = std::numeric_limits<float>::quiet_NaN();
    samples[2 * 960 + 1] = std::numeric_limits<float>::infinity();
    writeBytes (folder / "nan.wav", floatWav (samples));

    const struct
    {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> said, notSaid;
    } cases[] = {
        { { "in.wav", "--set", "decay=0.2" }, 0, {}, { "warning" } }, // the range's own end
        { { "in.wav", "--set", "decay=0.19" }, 0, { "warning: decay=0.19 is outside 0.2 .. 10; using the nearest end" }, {} },
        { { "--analyze", "--set", "bypass=on" }, 2, { "error: bypass is on: there is no reverb for --analyze to measure" }, { "T30" } },
        { { "nan.wav", "--bits", "16" },
          0,
          { "'nan.wav' has 2 samples that are NaN or infinite, the first at frame 480; the reverb takes them as silence",
            "2 samples were NaN or infinite: NaN written as 0, infinities clipped to full scale" },
          { "peak inf" } },
        { { "nan.wav" }, 0, { "'out.wav': 2 samples are NaN or infinite, written as they are" }, { "inf dBFS" } },
    };
    for (const auto& c : cases)
    {
        auto args = c.args;
        // --analyze takes no input and writes no audio. Every other case gets an output file, a
        // short tail and -q.
        if (args.front() != "--analyze")
            args.insert (args.end(), { "-o", "out.wav", "--tail", "0.1", "-q" });
        const auto run = runTool ({ args, folder.path() });
        const auto all = run.out + run.err;
        EXPECT_EQ (run.exitCode, c.exitCode) << all;
        for (const auto& text : c.said)
            EXPECT_NE (all.find (text), std::string::npos) << c.args.front() << ": " << all;
        for (const auto& text : c.notSaid)
            EXPECT_EQ (all.find (text), std::string::npos) << c.args.front() << ": " << all;
    }

    // The 16-bit render: the infinity at full scale, NaN as silence in the dry signal's place.
    ASSERT_EQ (runTool ({ { "nan.wav", "-o", "nan16.wav", "--bits", "16", "--no-dither", "--set", "mix=0", "--tail", "0", "-q" },
                          folder.path() })
                   .exitCode,
               0);
    const auto out = readAudio (readBytes (folder / "nan16.wav"));
    // The infinity is clipped to 32767/32768, the highest 16-bit value. NaN taken as silence gives
    // 0 with mix=0.
    EXPECT_EQ (out.getSample (1, 960), 32767.0f / 32768.0f);
    EXPECT_EQ (out.getSample (0, 480), 0.0f);

    // -O naming a file; the progress bar gone for good once the file is done.
    const auto notFolder = runTool ({ { "in.wav", "-O", "nan.wav" }, folder.path() });
    // -O is given an existing file rather than a folder.
    EXPECT_EQ (notFolder.err, "vell-render: error: --out-dir 'nan.wav' is not a folder\n");
    const auto shown = runTool ({ { "in.wav", "-o", "p.wav", "--progress", "--tail", "0.1" }, folder.path() });
    ASSERT_EQ (shown.exitCode, 0) << shown.err;
    EXPECT_NE (shown.err.find ("100%"), std::string::npos) << shown.err;
    // "\033[K" is the ANSI code to erase to the end of the line. Its last appearance must come
    // after the last '%', so the bar was cleared and not drawn again.
    EXPECT_GT (shown.err.rfind ("\033[K"), shown.err.rfind ('%')) << "the bar was drawn again after it was cleared";
}

TEST (RenderMessages, WavWithUnstatedLengthFromAPipeIsReadToItsEnd)
{
    ScratchFolder folder;
    // A 16-bit input, so the sizes replaced below sit in a plain PCM header.
    writeAudio (folder / "in.wav", noise (2, 3000), 48000.0, 16);
    const auto whole = readBytes (folder / "in.wav");
    // The offset of the data chunk's size field, just after its 4-byte id.
    const auto dataSize = whole.find ("data") + 4;

    for (const char fill : { '\0', '\xff' }) // what recorders and converters write into pipes
    {
        auto piped = whole;
        // Both the RIFF size at offset 4 and the data size are filled with all-zero or all-0xff
        // bytes, so neither states a length.
        piped.replace (4, 4, std::string (4, fill));
        piped.replace (dataSize, 4, std::string (4, fill));
        ToolLaunch launch { { "-", "-o", "out.wav", "--tail", "0", "-q" }, folder.path() };
        // The bytes are fed to the tool as standard input, which the "-" argument names.
        launch.input = &piped;
        const auto run = runTool (launch);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        // With --tail 0, all 3000 frames must be read to the end of the stream.
        EXPECT_EQ (readAudio (readBytes (folder / "out.wav")).getNumSamples(), 3000) << (int) (uint8_t) fill;
    }
}
} // namespace
