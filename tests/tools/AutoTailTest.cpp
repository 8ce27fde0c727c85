// The automatic tail ends on the first 100 ms of silence (below -100 dBFS on
// every channel) once the reverb can have answered the input, and grows
// with the decay.

#include "core/FactoryPresets.h"
#include "core/OfflineReverb.h"
#include "core/TailRule.h"
#include "ToolTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace vell::test;

namespace
{
// The rule both tails end by, frame by frame: the frame after which the
// run of quiet frames is long enough (0: never).
TEST (AutoTail, TheRuleCountsQuietFramesAsEachFormSays)
{
    const auto nan = std::nan ("");
    const struct
    {
        const char* what;
        vell::TailRule rule;
        std::vector<double> levels;
        int64_t endsAfter;
    } cases[] = {
        { "absolute: quiet from the start, counted after frame 2", vell::TailRule::belowLevel (1.0e-5, 3, 2), { 0, 0, 0, 0, 0, 0 }, 5 },
        { "absolute: a loud frame starts the count again", vell::TailRule::belowLevel (1.0e-5, 3, 0), { 0, 0, 1.0e-5, 0, 0, 0 }, 6 },
        { "absolute: NaN is never quiet", vell::TailRule::belowLevel (1.0e-5, 2, 0), { 0, nan, 0, 0 }, 4 },
        { "relative: nothing but silence has no peak to fall from", vell::TailRule::belowPeak (1.0e-6, 2), { 0, 0, 0, 0 }, 0 },
        { "relative: 120 dB below the peak", vell::TailRule::belowPeak (1.0e-6, 2), { 1, 1.0e-3, 0.9e-6, 0.9e-6 }, 4 },
        { "relative: a louder frame raises the floor (1.5e-6 is quiet under 2)",
          vell::TailRule::belowPeak (1.0e-6, 2),
          { 1, 0, 0.5, 2, 1.5e-6, 0, 0 },
          6 },
    };
    for (auto c : cases)
    {
        int64_t endsAfter = 0;
        for (size_t i = 0; i < c.levels.size() && endsAfter == 0; ++i)
        {
            c.rule.add (c.levels[i]);
            if (c.rule.quietLongEnough())
                endsAfter = (int64_t) i + 1;
        }
        EXPECT_EQ (endsAfter, c.endsAfter) << c.what;
    }
}

TEST (AutoTail, EndsOnTheFirstHundredMillisecondsOfSilence)
{
    ScratchFolder folder;
    writeAudio (folder / "in.wav", noise (2, 24000), 48000.0);
    constexpr int window = 4800; // 100 ms at 48 kHz

    double previousTail = 0.0;
    for (const auto* decay : { "0.2", "2.5", "10" })
    {
        const auto out = std::string ("decay") + decay + ".wav";
        const auto run = runTool ({ { "in.wav", "-o", out, "--set", std::string ("decay=") + decay, "--set", "mix=100" }, folder.path() });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto audio = readAudio (readBytes (folder / out));
        const int total = audio.getNumSamples();
        const double tail = (total - 24000) / 48000.0;
        ASSERT_GT (total, 24000 + window) << decay;

        // The last 100 ms are silent, and the sample just before them is not.
        EXPECT_LT (audio.getMagnitude (total - window, window), 1.0e-5f) << decay;
        float before = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            before = std::max (before, std::abs (audio.getSample (ch, total - window - 1)));
        EXPECT_GE (before, 1.0e-5f) << decay;

        // The summary says how long the tail was.
        EXPECT_NE (run.out.find ("tail " + juce::String (tail, 2).toStdString() + " s"), std::string::npos) << run.out;
        EXPECT_GT (tail, previousTail) << decay;
        previousTail = tail;
        std::cout << "decay " << decay << " s: tail " << tail << " s\n";
    }
    EXPECT_GT (previousTail, 6.0); // past the old fixed 6 s at decay 10 s
}

TEST (AutoTail, WaitsForTheReverbToAnswerAShortHitBehindALongPreDelay)
{
    // A 40 ms hit, then the quiet before its first reflection: at the longest
    // pre-delay and the largest size that quiet lasts far beyond 100 ms.
    ScratchFolder folder;
    auto hit = noise (2, 1920); // 40 ms at 48 kHz
    writeAudio (folder / "hit.wav", hit, 48000.0);

    const struct
    {
        const char* predelay;
        const char* size;
    } cases[] = { { "120", "55" }, { "150", "100" }, { "0", "0" } };
    for (const auto& c : cases)
    {
        const auto run = runTool ({ { "hit.wav", "-o", "out.wav", "-q", "--set", std::string ("predelay=") + c.predelay, "--set",
                                      std::string ("size=") + c.size, "--set", "mix=100" },
                                    folder.path() });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto audio = readAudio (readBytes (folder / "out.wav"));
        const int tail = audio.getNumSamples() - 1920;
        SCOPED_TRACE (std::string ("predelay ") + c.predelay + " ms, size " + c.size);

        // The reverb is there, well after the pre-delay, and the tail ends in 100 ms of quiet.
        const int predelayFrames = (int) (std::atof (c.predelay) * 48.0);
        ASSERT_GT (tail, predelayFrames + 4800);
        EXPECT_GT (audio.getMagnitude (1920 + predelayFrames, tail - predelayFrames - 4800), 1.0e-3f);
        EXPECT_LT (audio.getMagnitude (audio.getNumSamples() - 4800, 4800), 1.0e-5f);
    }
}

TEST (AutoTail, APipeGetsTheSameTailAsAFile)
{
    ScratchFolder folder;
    writeAudio (folder / "in.wav", noise (2, 4800), 44100.0);
    const auto file = runTool ({ { "in.wav", "-o", "out.wav", "-q" }, folder.path() });
    const auto piped = runTool ({ { "in.wav", "-o", "-" }, folder.path() });
    ASSERT_EQ (piped.exitCode, 0) << piped.err;
    EXPECT_TRUE (piped.out == readBytes (folder / "out.wav")) << piped.out.size();
}

// The offline reverb the Python module runs, given the input in uneven
// pieces and then its automatic tail, writes vell-render's samples (on
// every processor this runs on, arm64 under qemu included).
TEST (AutoTail, TheOfflineReverbInPiecesIsVellRender)
{
    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (std::to_string (channels) + " ch");
        ScratchFolder folder;
        const auto dry = noise (channels, 30000);
        writeAudio (folder / "in.wav", dry, 44100.0);
        const auto run = runTool (
            { { "in.wav", "-o", "out.wav", "-q", "--preset", "Big Hall", "--set", "mix=41.7", "--block", "37" }, folder.path() });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto expected = readAudio (readBytes (folder / "out.wav"));

        // The values as the module settles them.
        auto values = Params::defaultValues();
        const auto& preset = FactoryPresets::all()[2];
        for (size_t i = 0; i < preset.values.size(); ++i)
            values[i] = Params::settledValue (Params::mappingOf ((Params::Index) i), preset.values[i]);
        values[Params::mix] = Params::settledValue (Params::mappingOf (Params::mix), 41.7f);
        const auto plain = Params::plainValuesFrom (values);

        vell::OfflineReverb reverb;
        reverb.start (channels, 44100.0);
        std::array<std::vector<float>, 2> out;
        for (int ch = 0; ch < channels; ++ch)
            out[(size_t) ch].resize (30000);
        for (int from = 0, piece = 1; from < 30000; from += piece, piece = piece * 3 + 1)
        {
            const int n = std::min (piece, 30000 - from);
            const float* in[2] { dry.getReadPointer (0, from), dry.getReadPointer (channels - 1, from) };
            float* to[2] { out[0].data() + from, channels > 1 ? out[1].data() + from : nullptr };
            reverb.run (in, to, n, plain);
        }
        const auto tail = reverb.runAutomaticTail (out, plain);

        ASSERT_EQ (30000 + tail, expected.getNumSamples());
        for (int ch = 0; ch < channels; ++ch)
            EXPECT_EQ (0, std::memcmp (out[(size_t) ch].data(), expected.getReadPointer (ch), sizeof (float) * out[(size_t) ch].size()));
    }
}
} // namespace
