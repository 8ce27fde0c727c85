// The automatic tail ends on the first 100 ms of silence (below -100 dBFS on
// every channel) after the input, and grows with the decay.

#include "ToolTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vell::test;

namespace
{
TEST (AutoTail, EndsOnTheFirstHundredMillisecondsOfSilence)
{
    ScratchFolder folder;
    writeAudio (folder / "in.wav", noise (2, 24000), 48000.0);
    constexpr int window = 4800; // 100 ms at 48 kHz

    double previousTail = 0.0;
    for (const auto* decay : { "0.2", "2.5", "10" })
    {
        const auto out = std::string ("decay") + decay + ".wav";
        const auto run = runTool ({ { "in.wav", "-o", out, "--set", std::string ("decay=") + decay, "--set", "mix=100" },
                                    folder.path() });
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

TEST (AutoTail, APipeGetsTheSameTailAsAFile)
{
    ScratchFolder folder;
    writeAudio (folder / "in.wav", noise (2, 4800), 44100.0);
    const auto file = runTool ({ { "in.wav", "-o", "out.wav", "-q" }, folder.path() });
    const auto piped = runTool ({ { "in.wav", "-o", "-" }, folder.path() });
    ASSERT_EQ (piped.exitCode, 0) << piped.err;
    EXPECT_TRUE (piped.out == readBytes (folder / "out.wav")) << piped.out.size();
}
} // namespace
