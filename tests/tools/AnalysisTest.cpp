// vell-render --analyze: the measurement is right on signals whose answer is
// known, and the reverb does what its controls say.

#include "ToolTestHelpers.h"

#include "analysis/Analysis.h"
#include "analysis/DecayAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vell::test;
namespace decay = vell::decay;

namespace
{
constexpr double rate = 48000.0;

// Noise whose energy falls 60 dB every `rt60` seconds, 1.5 × rt60 long.
std::vector<double> decayingNoise (double rt60, double floorDb = -400.0, int seed = 1)
{
    juce::Random random (seed);
    // The signal lasts 1.5 × rt60 seconds (rt60 0.5 gives 36000 samples). The envelope
    // 10^(−3t/rt60) is 20·log10(10^−3) = −60 dB at t = rt60, so the clean case ends near −90 dB.
    std::vector<double> x ((size_t) (1.5 * rt60 * rate));
    // This converts the floor from dB to amplitude. At the default −400 dB it is about 1e-20 and
    // has no effect. At −30 dB it is about 0.0316, and the envelope stops falling there.
    const double floor = std::pow (10.0, floorDb / 20.0);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (random.nextDouble() * 2.0 - 1.0) * (std::pow (10.0, -3.0 * (double) i / rate / rt60) + floor);
    return x;
}

// Each measurement feeds the signal and its decay::schroederCurve to decay::reverbTimes at the
// shared 48 kHz rate.
decay::ReverbTimes measure (const std::vector<double>& x) { return decay::reverbTimes (x, decay::schroederCurve (x), rate); }

TEST (DecayMeasurement, KnownDecaysWithinThreePercent)
{
    // The decays range from short to long. T30 and T20 must land within 3 %, and EDT within the
    // looser 5 %.
    for (const double rt60 : { 0.5, 2.0, 6.0 })
    {
        const auto times = measure (decayingNoise (rt60));
        // The optionals are asserted before they are dereferenced, and rt60 is streamed to name
        // the failing case.
        ASSERT_TRUE (times.t30 && times.t20 && times.edt) << rt60;
        EXPECT_NEAR (*times.t30, rt60, 0.03 * rt60) << "T30 at " << rt60;
        EXPECT_NEAR (*times.t20, rt60, 0.03 * rt60) << "T20 at " << rt60;
        EXPECT_NEAR (*times.edt, rt60, 0.05 * rt60) << "EDT at " << rt60;
    }
}

TEST (DecayMeasurement, EachBandItsOwnRate)
{
    // A 250 Hz tone falling 60 dB in 3 s, a 4 kHz one in 0.8 s.
    std::vector<double> x ((size_t) (4.5 * rate));
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / rate;
        // Each tone has its own envelope. At 4.5 s the 250 Hz tone is 90 dB down and the 4 kHz
        // tone far lower.
        x[i] = std::sin (2.0 * M_PI * 250.0 * t) * std::pow (10.0, -3.0 * t / 3.0)
            + std::sin (2.0 * M_PI * 4000.0 * t) * std::pow (10.0, -3.0 * t / 0.8);
    }
    const struct
    {
        double centre, rt60;
    } bands[] = { { 250.0, 3.0 }, { 4000.0, 0.8 } };
    for (const auto& b : bands)
    {
        // The octave filter isolates one tone. Each band's T30 must then match its own tone's
        // rate, not a blend of the two.
        const auto band = decay::octaveBand (x, rate, b.centre);
        const auto times = decay::reverbTimes (band, decay::schroederCurve (band), rate);
        ASSERT_TRUE (times.t30) << b.centre;
        EXPECT_NEAR (*times.t30, b.rt60, 0.03 * b.rt60) << b.centre << " Hz";
    }
}

TEST (DecayMeasurement, TooLittleRangeIsNotANumber)
{
    // 60 dB every 2 s, but a noise floor 30 dB down: never 45 dB of range.
    const auto times = measure (decayingNoise (2.0, -30.0));
    EXPECT_FALSE (times.t30.has_value());
    EXPECT_FALSE (times.t20.has_value());
    EXPECT_TRUE (times.edt.has_value()); // 0 to -10 dB is still there
}

juce::MemoryBlock stateWith (std::initializer_list<std::pair<const char*, float>> settings)
{
    // A fresh processor is made on each call, so the settings of one state never leak into the
    // next.
    auto processor = makeProcessor();
    for (const auto& [id, value] : settings)
        setPlain (*processor, id, value);
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    return state;
}

TEST (ReverbDecay, LowBandsFollowTheDecaySettingAtFullDamp)
{
    // Two rates check that the decay time holds in seconds, not in samples.
    for (const double sampleRate : { 44100.0, 96000.0 })
        for (const float decaySeconds : { 1.0f, 2.5f, 8.0f })
        {
            const auto analysis = vell::analyseReverb (stateWith ({ { "damp", 100.0f }, { "decay", decaySeconds } }), sampleRate);
            for (size_t b = 0; b < 4; ++b) // 125 Hz to 1 kHz
            {
                ASSERT_TRUE (analysis.bands[b].t30) << decaySeconds << " s, band " << b << ", " << sampleRate;
                // The rendered reverb gets a 10 % tolerance, against 3 % for the synthetic
                // signals.
                EXPECT_NEAR (*analysis.bands[b].t30, decaySeconds, 0.1 * decaySeconds)
                    << decay::octaveCentres[b] << " Hz at decay " << decaySeconds << " s, " << sampleRate << " Hz";
            }
        }
}

TEST (ReverbDecay, LessDampShortensTheHighsAndLeavesTheLows)
{
    std::vector<double> high, low;
    // Damp runs from 100 down to 0. High[0] > high[1] > high[2] therefore means the 4 kHz T30
    // shortens as damp falls.
    for (const float damp : { 100.0f, 40.0f, 0.0f })
    {
        const auto analysis = vell::analyseReverb (stateWith ({ { "damp", damp }, { "decay", 2.5f } }), rate);
        ASSERT_TRUE (analysis.bands[5].t30 && analysis.bands[0].t30) << damp;
        high.push_back (*analysis.bands[5].t30); // 4 kHz
        low.push_back (*analysis.bands[0].t30);  // 125 Hz
    }
    EXPECT_GT (high[0], high[1]);
    EXPECT_GT (high[1], high[2]);
    // Comparing damp 100 with damp 0, the relative change of T30 at 125 Hz must be smaller than
    // that at 4 kHz.
    EXPECT_LT (std::abs (low[0] - low[2]) / low[0], std::abs (high[0] - high[2]) / high[0]);
}

TEST (ReverbDecay, PreDelayMovesTheFirstArrivalAndWidthTheSpread)
{
    const auto early = vell::analyseReverb (stateWith ({ { "predelay", 0.0f } }), rate);
    const auto late = vell::analyseReverb (stateWith ({ { "predelay", 100.0f } }), rate);
    // A 100 ms pre-delay must move the first arrival by 100 ms, within 1 ms.
    EXPECT_NEAR (late.firstArrivalMs - early.firstArrivalMs, 100.0, 1.0);

    const auto mono = vell::analyseReverb (stateWith ({ { "width", 0.0f } }), rate);
    const auto normal = vell::analyseReverb (stateWith ({ { "width", 100.0f } }), rate);
    const auto wide = vell::analyseReverb (stateWith ({ { "width", 200.0f } }), rate);
    // At width 0 the spread must be zero to within 1e-9. Spread must then grow from width 0 to 100
    // to 200.
    EXPECT_NEAR (mono.spread, 0.0, 1.0e-9);
    EXPECT_GT (wide.spread, normal.spread);
    EXPECT_GT (normal.spread, mono.spread);
}

TEST (Analyze, PrintsTheTableAndWritesThePictureAndJson)
{
    ScratchFolder folder;
    // The tool runs inside the scratch folder, so the relative paths decay.png and decay.json land
    // there.
    const auto run = runTool ({ { "--analyze", "--preset", "Small Room", "-o", "decay.png", "--json", "decay.json" }, folder.path() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    for (const auto* text : { "decay 0.80 s", "band        T20       T30       EDT", "broadband", "125 Hz", "8 kHz", "first arrival" })
        EXPECT_NE (run.out.find (text), std::string::npos) << text << "\n" << run.out;

    const auto picture = juce::ImageFileFormat::loadFrom (juce::File (folder / "decay.png"));
    EXPECT_EQ (picture.getWidth(), 1200);
    EXPECT_EQ (picture.getHeight(), 700);
    const auto json = juce::JSON::parse (juce::String (readBytes (folder / "decay.json")));
    // The seven bands are the octaves from 125 Hz to 8 kHz. Small Room's decay is 0.8 s, so the
    // 125 Hz T30 must fall within 0.2 s of it.
    EXPECT_EQ (json["bands"].size(), 7);
    EXPECT_NEAR ((double) json["bands"][0]["t30"], 0.8, 0.2);

    // Errors as everywhere: one line, non-zero exit, nothing written.
    const struct
    {
        std::vector<std::string> args;
        const char* mentions;
    } bad[] = {
        { { "--analyze", "--set", "decay=long", "-o", "x.png" }, "not a number" },
        { { "--analyze", "-o", "x.wav" }, "writes a .png picture" },
        { { "--analyze", "-o", "nodir/x.png" }, "does not exist" },
        { { "--analyze", "--rate", "100" }, "--rate" },
        { { "--analyze", "in.wav" }, "no INPUT" },
        { { "--json", "x.json" }, "--json goes with --analyze" },
    };
    // Every bad invocation runs in the same folder as the good one.
    for (const auto& c : bad)
    {
        const auto failed = runTool ({ c.args, folder.path() });
        EXPECT_NE (failed.exitCode, 0) << c.mentions;
        EXPECT_TRUE (isOneErrorLine (failed.err)) << failed.err;
        EXPECT_NE (failed.err.find (c.mentions), std::string::npos) << failed.err;
    }
    // Only the good run's two files remain, so none of the failing rows above wrote its output.
    EXPECT_EQ (describeFolder (folder.path()).size(), 2u); // the two good files alone
}
} // namespace
