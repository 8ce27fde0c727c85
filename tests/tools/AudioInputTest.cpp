// Damaged headers: a good WAV, AIFF and FLAC cut at every byte of their
// headers and with fields rewritten. Each is either read with the right
// number of frames or refused with a reason: never rendered as silence.

#include "ToolTestHelpers.h"

#include "audio/AudioInput.h"
#include "files/ToolError.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vell::test;

namespace
{
// Every good file holds 1000 stereo frames of noise.
constexpr int goodFrames = 1000;

std::string goodFile (const std::string& extension, int bits = 16)
{
    ScratchFolder folder;
    // The audio is written through a scratch folder and read back as raw bytes, which the tests
    // can cut and overwrite.
    writeAudio (folder / ("good." + extension), noise (2, goodFrames), 44100.0, bits);
    return readBytes (folder / ("good." + extension));
}

struct Outcome
{
    juce::String refusal; // empty: accepted
    juce::int64 frames = 0;
    int channels = 0;
};

Outcome open (const std::string& bytes)
{
    try
    {
        // The stream is given the string's bytes. The name "file" is what refusals quote, as in
        // "cannot read 'file'".
        auto source = vell::openAudio (std::make_unique<juce::MemoryInputStream> (bytes.data(), bytes.size(), true), "file");
        // Reading every frame must work too.
        juce::AudioBuffer<float> block (source->numChannels, 256);
        // Reading to the end, 256 frames at a time, surfaces damage that lies past the header. For
        // 1000 frames the reads start at 0, 256, 512 and 768, and the last one reads 232 frames.
        for (juce::int64 position = 0; position < source->length; position += 256)
            source->read (block, position, (int) juce::jmin<juce::int64> (256, source->length - position));
        return { {}, source->length, source->numChannels };
    }
    catch (const vell::ToolError& error)
    {
        // A refusal leaves frames and channels at zero. Exceptions other than ToolError propagate
        // and fail the test.
        return { error.message };
    }
}

size_t find (const std::string& bytes, const char* id) { return bytes.find (id); }

// Where each format's audio starts: every byte before it is header.
size_t headerEnd (const std::string& bytes, const std::string& extension)
{
    if (extension == "wav")
        return find (bytes, "data") + 8;
    if (extension == "aiff")
        return find (bytes, "SSND") + 16;
    // After the 4-byte "fLaC" marker, each metadata block has a 4-byte header. The top bit of the
    // first byte marks the last block, and the next three bytes give the length, big-endian.
    size_t position = 4; // FLAC: walk the metadata blocks
    for (bool last = false; ! last;)
    {
        const auto* b = reinterpret_cast<const uint8_t*> (bytes.data() + position);
        last = (b[0] & 0x80) != 0;
        // For example, a 34-byte block starting at 4 moves the position to 4 + 4 + 34 = 42.
        position += 4 + (size_t) (b[1] << 16 | b[2] << 8 | b[3]);
    }
    return position;
}

TEST (AudioInput, GoodFilesOfEveryFormatAreReadWhateverTheirName)
{
    // Ogg is opened, but its frame count is not compared.
    for (const auto* extension : { "wav", "aiff", "flac", "ogg" })
    {
        const auto outcome = open (goodFile (extension));
        EXPECT_TRUE (outcome.refusal.isEmpty()) << extension << ": " << outcome.refusal;
        EXPECT_EQ (outcome.channels, 2) << extension;
        if (juce::String (extension) != "ogg") // Vorbis pads its last packet
        {
            EXPECT_EQ (outcome.frames, goodFrames) << extension;
        }
    }

    const auto floatWav = open (goodFile ("wav", 32));
    EXPECT_EQ (floatWav.frames, goodFrames);
}

TEST (AudioInput, EveryCutInsideAHeaderIsRefused)
{
    for (const std::string extension : { "wav", "aiff", "flac" })
    {
        const auto good = goodFile (extension);
        const auto end = headerEnd (good, extension);
        // The guard makes sure a header was actually found before cutting.
        ASSERT_GT (end, 12u);
        // The header, then into the audio (a whole FLAC frame is more than this).
        for (size_t cut = 0; cut < end + 40; ++cut)
        {
            const auto outcome = open (good.substr (0, cut));
            // If a prefix is accepted, the message reports how many frames it read.
            EXPECT_TRUE (outcome.refusal.isNotEmpty()) << extension << " cut at " << cut << " read as " << outcome.frames << " frames";
        }
    }
}

struct Rewrite
{
    const char* what;
    const char* extension;
    // Find gives the first occurrence of the id. With offset 0 on "data" or "SSND", the row
    // overwrites that chunk's own id, for example turning it into 'smpl', a second 'fmt ' or a
    // second COMM.
    const char* field; // the chunk or marker the offset counts from
    size_t offset;
    std::vector<uint8_t> bytes;
    const char* refusal; // expected part of the reason; nullptr: read with `frames` frames
    juce::int64 frames = 0;
};

// WAV is little-endian ("fmt " + 8: tag, channels, rate, byte rate, frame size, bits);
// AIFF big-endian ("COMM" + 8: channels, frames, bits, rate); FLAC's
// STREAMINFO starts at 8: rate (20 bits), channels - 1 (3), bits - 1 (5), frames (36).
const Rewrite rewrites[] = {
    { "WAV bits 7", "wav", "fmt ", 22, { 7, 0 }, "frame size (4 bytes) that contradicts its 2 channels of 7 bits" },
    { "WAV bits 12 (in 16-bit words)", "wav", "fmt ", 22, { 12, 0 }, nullptr, goodFrames },
    { "WAV bits 0", "wav", "fmt ", 22, { 0, 0 }, "unimplemented format" },
    { "WAV 0 channels", "wav", "fmt ", 10, { 0, 0 }, "channel count is zero" },
    { "WAV 65535 channels", "wav", "fmt ", 10, { 0xff, 0xff }, "contradicts its 65535 channels" },
    { "WAV 3 channels", "wav", "fmt ", 10, { 3, 0 }, "contradicts its 3 channels" },
    { "WAV channels against frame size", "wav", "fmt ", 10, { 1, 0 }, "frame size" },
    { "WAV rate 0", "wav", "fmt ", 12, { 0, 0, 0, 0 }, "gives no sample rate" },
    { "WAV rate 10 Hz", "wav", "fmt ", 12, { 10, 0, 0, 0 }, "sample rate of 10 Hz" },
    { "WAV ADPCM", "wav", "fmt ", 8, { 2, 0 }, "is damaged" },
    { "WAV data size huge",
      "wav",
      "data",
      4,
      { 0xf0, 0xff, 0xff, 0x7f },
      "is truncated: its header promises 536870908 frames, the file holds 1000" },
    { "WAV data size 0 (piped): the audio that follows", "wav", "data", 4, { 0, 0, 0, 0 }, nullptr, goodFrames },
    { "WAV both sizes 0 (a recording never finished)", "wav", "RIFF", 4, { 0, 0, 0, 0 }, nullptr, goodFrames },
    { "WAV data size half", "wav", "data", 4, { 0xd0, 0x07, 0, 0 }, nullptr, 500 },
    { "WAV data size unknown (piped)", "wav", "data", 4, { 0xff, 0xff, 0xff, 0xff }, nullptr, goodFrames },
    { "WAV fmt size past the file", "wav", "fmt ", 4, { 0xff, 0xff, 0xff, 0x7f }, "'fmt' chunk runs past the end" },
    { "WAV metadata chunk past the file",
      "wav",
      "data",
      0,
      { 's', 'm', 'p', 'l', 0xff, 0xff, 0xff, 0x07 },
      "'smpl' chunk runs past the end" },
    { "AIFF bits 7", "aiff", "COMM", 14, { 0, 7 }, "unimplemented format" },
    { "AIFF 0 channels", "aiff", "COMM", 8, { 0, 0 }, "bad channel count" },
    { "AIFF 65535 channels", "aiff", "COMM", 8, { 0xff, 0xff }, "is truncated" },
    { "AIFF frames huge", "aiff", "COMM", 10, { 0x7f, 0xff, 0xff, 0xff }, "is truncated" },
    { "AIFF frames half (the sound chunk holds all)", "aiff", "COMM", 10, { 0, 0, 0x01, 0xf4 }, nullptr, goodFrames },
    { "AIFF rate 0", "aiff", "COMM", 16, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, "sample rate of" },
    { "AIFF SSND size small", "aiff", "SSND", 4, { 0, 0, 0, 0x10 }, "is truncated: its header promises 1000 frames, the file holds 2" },
    { "AIFF a second COMM", "aiff", "SSND", 0, { 'C', 'O', 'M', 'M', 0, 0, 0, 0x12 }, "runs past the end" },
    { "WAV a second fmt", "wav", "data", 0, { 'f', 'm', 't', ' ' }, "no 'data' chunk" },
    { "FLAC rate 0", "flac", "fLaC", 18, { 0, 0, 0x02 }, "gives no sample rate" },
    { "FLAC 8 channels", "flac", "fLaC", 20, { 0x0e }, "has 8 channels" },
    { "FLAC frames doubled", "flac", "fLaC", 22, { 0, 0, 0x07, 0xd0 }, "it ended early, at frame 1000 of 2000" },
    { "FLAC a damaged frame", "flac", "fLaC", 200, { 0x55, 0x55, 0x55, 0x55 }, "cannot read 'file'" },
};

class DamagedHeader : public ::testing::TestWithParam<Rewrite>
{};

TEST_P (DamagedHeader, IsRefusedOrReadWithTheRightLength)
{
    const auto& r = GetParam();
    auto bytes = goodFile (r.extension);
    // The write position is the first occurrence of the field plus the row's offset.
    const auto at = find (bytes, r.field) + r.offset;
    // This keeps the write inside the file.
    ASSERT_LE (at + r.bytes.size(), bytes.size());
    // FLAC's channel field shares a byte with the rate and the bits: keep their bits.
    if (std::string (r.what) == "FLAC 8 channels")
        bytes[at] = (char) ((bytes[at] & 0xf1) | r.bytes[0]);
    else
        std::memcpy (bytes.data() + at, r.bytes.data(), r.bytes.size());

    const auto outcome = open (bytes);
    // Refusal rows need only contain the expected text. All other rows must read exactly the row's
    // frame count.
    if (r.refusal != nullptr)
        EXPECT_TRUE (outcome.refusal.contains (r.refusal))
            << "got: " << (outcome.refusal.isEmpty() ? juce::String (outcome.frames) + " frames" : outcome.refusal);
    else
        EXPECT_EQ (outcome.frames, r.frames) << outcome.refusal;
}

// Each row becomes its own named test, built from its description.
INSTANTIATE_TEST_SUITE_P (Rows, DamagedHeader, ::testing::ValuesIn (rewrites),
                          [] (const auto& row) { return testNameOf (row.param.what); });

TEST (AudioInput, ContentDecidesTheFormatNotTheName)
{
    // Through the tool: a FLAC named .wav, an AIFF named .aifc, a file with no extension.
    ScratchFolder folder;
    // Each extension contradicts the file's content, and noext has none at all.
    writeBytes (folder / "flac-named.wav", goodFile ("flac"));
    writeBytes (folder / "sound.aifc", goodFile ("aiff"));
    writeBytes (folder / "noext", goodFile ("wav"));
    writeBytes (folder / "notes.wav", "these are words, not audio\n");

    for (const auto* name : { "flac-named.wav", "sound.aifc", "noext" })
    {
        // With --tail 0 the output length equals the input length, which proves the whole file was
        // decoded.
        const auto run = runTool ({ { name, "-o", "out.wav", "--tail", "0", "-q" }, folder.path() });
        EXPECT_EQ (run.exitCode, 0) << name << ": " << run.err;
        EXPECT_EQ (readAudio (readBytes (folder / "out.wav")).getNumSamples(), goodFrames) << name;
    }

    // A text file must fail with exit code 1. The one error line names the file and lists the
    // formats, but must not suggest a pattern like "*.wav".
    const auto run = runTool ({ { "notes.wav", "-o", "out2.wav" }, folder.path() });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (isOneErrorLine (run.err)) << run.err;
    EXPECT_NE (run.err.find ("'notes.wav'"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("WAV, AIFF, FLAC, Ogg, MP3"), std::string::npos) << run.err;
    EXPECT_EQ (run.err.find ("*.wav"), std::string::npos) << run.err;
}

TEST (AudioInput, SixtyFourBitFloatWavIsRead)
{
    // A 64-bit float WAV made by hand: JUCE writes none.
    const int frames = 300;
    // "____" holds the place of the RIFF size, which is patched once the file is complete.
    std::string wav = "RIFF____WAVEfmt ";
    const auto put = [&wav] (uint32_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            wav += (char) ((value >> (8 * i)) & 0xff);
    };
    put (16, 4);
    // The format tag 3 is IEEE float in WAV. The header declares one channel, 8-byte frames and 64
    // bits.
    put (3, 2);
    put (1, 2);
    put (48000, 4);
    put (48000 * 8, 4);
    put (8, 2);
    put (64, 2);
    wav += "data";
    // The data size is 300 × 8 = 2400 bytes.
    put (frames * 8, 4);
    for (int i = 0; i < frames; ++i)
    {
        const double value = 0.25 * std::sin (i * 0.1);
        char raw[8];
        std::memcpy (raw, &value, 8);
        wav.append (raw, 8);
    }
    // The RIFF size is the total minus 8: 12 + 24 + 8 + 2400 − 8 = 2436. This fits in the low two
    // bytes, so the high bytes are 0.
    wav.replace (4, 4, std::string ({ (char) ((wav.size() - 8) & 0xff), (char) (((wav.size() - 8) >> 8) & 0xff), 0, 0 }));

    auto source = vell::openAudio (std::make_unique<juce::MemoryInputStream> (wav.data(), wav.size(), true), "f64.wav");
    ASSERT_EQ (source->length, frames);
    EXPECT_EQ (source->numChannels, 1);
    EXPECT_EQ (source->sampleRate, 48000.0);
    juce::AudioBuffer<float> block (1, frames);
    source->read (block, 0, frames);
    for (int i : { 0, 17, 299 })
        EXPECT_EQ (block.getSample (0, i), (float) (0.25 * std::sin (i * 0.1))) << i;
}
} // namespace
