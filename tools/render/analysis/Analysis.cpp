/*
 * Measures the reverb's impulse response and reports the results. analyseReverb builds a processor
 * from the saved state, refuses one that is bypassed and forces mix to full. It then feeds a unit
 * impulse through in 512-frame stereo blocks until the tail rule reports quiet or 30 s pass. From
 * the sum of the two channels it derives broadband and per-octave reverb times, the first arrival
 * and the stereo spread. describeAnalysis and analysisToJson format the same Analysis as a text
 * table and as JSON.
 */
#include "analysis/Analysis.h"

#include "files/Interrupt.h"
#include "files/ToolError.h"
#include "OfflineHost.h"
#include "core/TailRule.h"

#include "plugin/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vell
{
namespace
{
constexpr double longestSeconds = 30.0;
constexpr double quietSeconds = 0.1;
constexpr double floorDb = -120.0;

// Gives one entry per ranged parameter: the name cut to 16 characters and lowercased, the value
// text, and the label with a space put before "ms".
juce::String describeSettings (juce::AudioProcessor& processor, double sampleRate)
{
    juce::StringArray parts;
    for (auto* p : processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
            parts.add (parameter->getName (16).toLowerCase() + " " + parameter->getCurrentValueAsText()
                       + parameter->getLabel().replace ("ms", " ms"));
    return juce::String ((int) sampleRate) + " Hz, " + parts.joinIntoString (", ") + " (mix set to 100% for the measurement)";
}

// Two decimals and " s", or "n/a" when the fit gave no time.
juce::String seconds (const std::optional<double>& value) { return value ? juce::String (*value, 2) + " s" : juce::String ("n/a"); }

// An unset time becomes a void var, which the JSON output writes as null.
juce::var jsonTimes (const decay::ReverbTimes& times)
{
    auto* object = new juce::DynamicObject();
    const auto put = [object] (const char* name, const std::optional<double>& value)
    { object->setProperty (name, value ? juce::var (*value) : juce::var()); };
    put ("t20", times.t20);
    put ("t30", times.t30);
    put ("edt", times.edt);
    return object;
}
} // namespace

Analysis analyseReverb (const juce::MemoryBlock& state, double sampleRate)
{
    ProcessorInstance instance (state);
    auto& processor = instance.get();
    // A normalised value above 0.5 means bypass is on. This is a usage error (exit code 2), not a
    // file error.
    if (processor.getParameters()[Params::bypass]->getValue() > 0.5f)
        failUsage ("bypass is on: there is no reverb for --analyze to measure");
    // A normalised value of 1 is the top of the mix range. It is set before the settings text is
    // built, so that text shows the forced mix.
    if (auto* mix = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[Params::mix]))
        mix->setValueNotifyingHost (1.0f);

    Analysis analysis;
    analysis.sampleRate = sampleRate;
    analysis.settings = describeSettings (processor, sampleRate);

    constexpr int blockSize = 512;
    prepareOffline (processor, 2, sampleRate, blockSize);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    // The impulse response, down to 120 dB below its peak for 100 ms (whole
    // blocks), and never more than 30 s.
    const auto longest = (juce::int64) (longestSeconds * sampleRate);
    // -120 dB is 10^(-6) in linear amplitude. At 48 kHz, 0.1 s is 4800 samples of quiet.
    auto tailEnd = TailRule::belowPeak (std::pow (10.0, floorDb / 20.0), (juce::int64) (quietSeconds * sampleRate));

    // The limits are checked only between blocks, so the response is a whole number of 512-sample
    // blocks. At 48 kHz the 30 s cap is 1,440,000 samples, which the loop ends at 2813 blocks, or
    // 1,440,256 samples.
    for (juce::int64 position = 0; position < longest && ! tailEnd.quietLongEnough(); position += blockSize)
    {
        throwIfInterrupted();
        block.clear();
        // Only the first sample of the first block carries the impulse. Every later block is
        // silence, so the output is the response itself.
        if (position == 0)
            block.setSample (0, 0, 1.0f), block.setSample (1, 0, 1.0f);
        processor.processBlock (block, midi);

        for (int i = 0; i < blockSize; ++i)
        {
            const double l = block.getSample (0, i), r = block.getSample (1, i);
            analysis.left.push_back (l);
            analysis.right.push_back (r);
            // The tail rule sees the louder of the two channels at each sample.
            tailEnd.add (std::max (std::abs (l), std::abs (r)));
        }
    }

    std::vector<double> sum (analysis.left.size());
    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] = analysis.left[i] + analysis.right[i];

    analysis.broadbandCurve = decay::schroederCurve (sum);
    analysis.broadband = decay::reverbTimes (sum, analysis.broadbandCurve, sampleRate);
    for (size_t b = 0; b < decay::octaveCentres.size(); ++b)
    {
        throwIfInterrupted();
        // A band is skipped when its upper edge reaches 0.45 × rate. At 22,050 Hz the limit is
        // 9922.5 Hz, so the 8 kHz band (edge about 11,314 Hz) keeps its default unset times and an
        // empty curve.
        if (decay::octaveCentres[b] * M_SQRT2 >= 0.45 * sampleRate)
            continue; // a band above what this rate can hold stays empty: n/a
        const auto band = decay::octaveBand (sum, sampleRate, decay::octaveCentres[b]);
        analysis.bandCurves[b] = decay::schroederCurve (band);
        analysis.bands[b] = decay::reverbTimes (band, analysis.bandCurves[b], sampleRate);
    }

    const auto arrival = decay::firstArrival (sum);
    // Converts samples to milliseconds: 48 samples at 48 kHz give 1.0 ms. A silent response stays
    // at -1.
    analysis.firstArrivalMs = arrival < 0 ? -1.0 : 1000.0 * (double) arrival / sampleRate;
    // 0.05 × 48,000 = 2400 samples, so the spread counts only the part after the first 50 ms.
    analysis.spread = decay::stereoSpread (analysis.left, analysis.right, (long) (0.05 * sampleRate));
    processor.releaseResources();
    return analysis;
}

juce::String describeAnalysis (const Analysis& analysis)
{
    juce::String text;
    text << "QOR VELL decay: " << analysis.settings << "\n"
         << "first arrival " << (analysis.firstArrivalMs < 0 ? juce::String ("n/a") : juce::String (analysis.firstArrivalMs, 1) + " ms")
         << ", stereo spread " << juce::String (analysis.spread, 3) << " (after 50 ms)\n"
         << "band        T20       T30       EDT\n";
    const auto row = [&text] (const juce::String& name, const decay::ReverbTimes& times)
    {
        text << name.paddedRight (' ', 10) << seconds (times.t20).paddedLeft (' ', 8) << seconds (times.t30).paddedLeft (' ', 10)
             << seconds (times.edt).paddedLeft (' ', 10) << "\n";
    };
    row ("broadband", analysis.broadband);
    for (size_t b = 0; b < decay::octaveCentres.size(); ++b)
    {
        const auto centre = decay::octaveCentres[b];
        // A centre of 1000 or more prints in whole kHz ("8 kHz"); a lower one prints in Hz ("125
        // Hz").
        row (centre >= 1000 ? juce::String ((int) (centre / 1000)) + " kHz" : juce::String ((int) centre) + " Hz", analysis.bands[b]);
    }
    return text;
}

juce::String analysisToJson (const Analysis& analysis)
{
    auto* root = new juce::DynamicObject();
    root->setProperty ("settings", analysis.settings);
    root->setProperty ("sampleRate", analysis.sampleRate);
    root->setProperty ("firstArrivalMs", analysis.firstArrivalMs);
    root->setProperty ("stereoSpread", analysis.spread);
    root->setProperty ("broadband", jsonTimes (analysis.broadband));
    juce::Array<juce::var> bands;
    for (size_t b = 0; b < decay::octaveCentres.size(); ++b)
    {
        auto band = jsonTimes (analysis.bands[b]);
        band.getDynamicObject()->setProperty ("centreHz", decay::octaveCentres[b]);
        bands.add (band);
    }
    root->setProperty ("bands", bands);
    // A trailing newline is added so the JSON ends as a complete line on stdout.
    return juce::JSON::toString (juce::var (root)) + "\n";
}
} // namespace vell
