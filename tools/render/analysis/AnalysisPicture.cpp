/*
 * Draws the analysis as one 1200 × 700 picture with three panels in the theme's colours. The first
 * shows each channel's level envelope with the first arrival marked. The second shows the
 * Schroeder curve of every octave band with the -60 dB line, and the third shows T30 against
 * frequency on a log axis. Plot maps data values to pixels for each panel, and drawFrame paints
 * its background, grid, tick labels and units. envelopePath and curvePath turn sample vectors into
 * paths through a Plot. The first two panels share one time span, rounded up from the response's
 * length.
 */
#include "analysis/Analysis.h"

#include "qor/ui/Theme.h"

#include <cmath>

namespace vell
{
namespace
{
// A plot's frame: maps (x, y) in data units into a rectangle, with a title
// and a few labelled grid lines.
struct Plot
{
    juce::Rectangle<float> area;
    double xMin, xMax, yMin, yMax;
    bool logX = false;

    float x (double value) const
    {
        // On a log axis, value 1000 between 90 and 11000 gives ln(11.11) / ln(122.2) ≈ 0.501, so
        // it sits near the middle.
        const double t = logX ? std::log (value / xMin) / std::log (xMax / xMin) : (value - xMin) / (xMax - xMin);
        // Clamping keeps a value outside the range on the frame's edge instead of drawing it
        // beyond the panel.
        return area.getX() + (float) juce::jlimit (0.0, 1.0, t) * area.getWidth();
    }

    float y (double value) const
    {
        // Screen y grows downward, so the value's share of the range is measured up from the
        // bottom.
        return area.getBottom() - (float) juce::jlimit (0.0, 1.0, (value - yMin) / (yMax - yMin)) * area.getHeight();
    }
};

void drawFrame (juce::Graphics& g, const Plot& plot, const juce::String& title, const juce::String& xUnit, const juce::String& yUnit,
                const std::vector<double>& xTicks, const std::vector<double>& yTicks)
{
    const auto& theme = qor::ui::mutableTheme();
    g.setColour (theme.panel);
    // The panel extends 8 px beyond the plotting area so the tick labels and units sit on it.
    g.fillRoundedRectangle (plot.area.expanded (8.0f), 6.0f);

    g.setFont (qor::ui::monoFont (theme.fontSizeS, true));
    g.setColour (theme.textDim);
    g.drawText (title, plot.area.withHeight (18.0f).translated (0.0f, -30.0f), juce::Justification::left);

    g.setFont (qor::ui::sansFont (theme.fontSizeXS + 1.0f, false));
    for (const auto tick : xTicks)
    {
        g.setColour (theme.track);
        g.drawVerticalLine ((int) plot.x (tick), plot.area.getY(), plot.area.getBottom());
        g.setColour (theme.textFaint);
        // On the log axis, ticks of 1000 and up print as "1k", "2k" and so on. On a linear axis,
        // values below 10 keep one decimal, so 0.5 prints as "0.5".
        const auto label = tick >= 1000 && plot.logX ? juce::String (tick / 1000.0, 0) + "k"
                                                     : juce::String (tick, tick < 10 && ! plot.logX ? 1 : 0);
        g.drawText (label, juce::Rectangle<float> (plot.x (tick) - 30.0f, plot.area.getBottom() + 4.0f, 60.0f, 14.0f),
                    juce::Justification::centred);
    }
    for (const auto tick : yTicks)
    {
        g.setColour (theme.track);
        g.drawHorizontalLine ((int) plot.y (tick), plot.area.getX(), plot.area.getRight());
        g.setColour (theme.textFaint);
        g.drawText (juce::String (tick, 0), juce::Rectangle<float> (plot.area.getX() - 44.0f, plot.y (tick) - 7.0f, 38.0f, 14.0f),
                    juce::Justification::right);
    }
    g.drawText (xUnit, plot.area.withTop (plot.area.getBottom() + 16.0f).withHeight (14.0f), juce::Justification::right);
    g.drawText (yUnit, juce::Rectangle<float> (plot.area.getX() - 44.0f, plot.area.getY() - 18.0f, 40.0f, 14.0f),
                juce::Justification::right);
}

std::vector<double> steps (double from, double to, double step)
{
    std::vector<double> values;
    // The 1e-9 slack lets the last value survive the error that accumulates in repeated adding, so
    // steps (0, 1.5, 0.5) gives 0, 0.5, 1 and 1.5.
    for (double v = from; v <= to + 1.0e-9; v += step)
        values.push_back (v);
    return values;
}

// The level envelope in dB: the peak over short windows, so the plot shows
// the decay rather than every cycle.
juce::Path envelopePath (const Plot& plot, const std::vector<double>& response, double sampleRate)
{
    juce::Path path;
    // A window is 5 ms, or 240 samples at 48 kHz, and never less than one sample.
    const auto window = std::max<size_t> (1, (size_t) (0.005 * sampleRate));
    for (size_t start = 0; start < response.size(); start += window)
    {
        double peak = 0.0;
        for (size_t i = start; i < std::min (response.size(), start + window); ++i)
            peak = std::max (peak, std::abs (response[i]));
        // A silent window is drawn at the plot's floor, and quieter levels are clamped to it
        // below.
        const double db = peak > 0.0 ? 20.0 * std::log10 (peak) : plot.yMin;
        const auto point = juce::Point<float> (plot.x ((double) start / sampleRate), plot.y (std::max (db, plot.yMin)));
        // Each point sits at its window's start time, and the first point opens the path.
        start == 0 ? path.startNewSubPath (point) : path.lineTo (point);
    }
    return path;
}

juce::Path curvePath (const Plot& plot, const std::vector<double>& curve, double sampleRate)
{
    juce::Path path;
    // Thins the curve to about 1200 points. A 1,440,256-sample curve gets a step of 1200, which
    // gives 1201 points.
    const auto step = std::max<size_t> (1, curve.size() / 1200);
    for (size_t i = 0; i < curve.size(); i += step)
    {
        // Drawing stops at the first point below the floor, which also leaves out the -400 dB
        // values of silent energy. An empty curve from a skipped band gives an empty path.
        if (curve[i] < plot.yMin)
            break;
        const auto point = juce::Point<float> (plot.x ((double) i / sampleRate), plot.y (curve[i]));
        i == 0 ? path.startNewSubPath (point) : path.lineTo (point);
    }
    return path;
}
} // namespace

juce::Image drawAnalysis (const Analysis& analysis)
{
    const auto& theme = qor::ui::mutableTheme();
    juce::Image image (juce::Image::RGB, 1200, 700, true);
    juce::Graphics g (image);
    g.fillAll (theme.background);

    g.setColour (theme.accent);
    g.setFont (qor::ui::monoFont (theme.fontSizeXS + 1.0f, true));
    g.drawText ("QOR", juce::Rectangle<float> (24.0f, 14.0f, 60.0f, 14.0f), juce::Justification::left);
    g.setColour (theme.text);
    g.setFont (qor::ui::sansFont (theme.fontSizeXL, true));
    g.drawText ("VELL decay", juce::Rectangle<float> (24.0f, 26.0f, 400.0f, 28.0f), juce::Justification::left);
    g.setColour (theme.textFaint);
    g.setFont (qor::ui::sansFont (theme.fontSizeXS + 1.0f, false));
    g.drawText (analysis.settings, juce::Rectangle<float> (24.0f, 56.0f, 1150.0f, 16.0f), juce::Justification::left);

    const double length = (double) analysis.left.size() / analysis.sampleRate;
    // The length is rounded up to the next half second, with a minimum of 0.5. For example, 2.3 s
    // becomes ceil(4.6) / 2 = 2.5 s.
    const double shown = std::max (0.5, std::ceil (length * 2.0) / 2.0);
    // Gives ticks every 0.5 s up to 4 s, every 1 s up to 10 s, and every 2 s beyond that.
    const double timeStep = shown > 10 ? 2.0 : shown > 4 ? 1.0 : 0.5;

    // 1. The impulse response's level over time, both channels, first arrival marked.
    const Plot envelope { { 80.0f, 120.0f, 520.0f, 220.0f }, 0.0, shown, -120.0, 0.0 };
    drawFrame (g, envelope, "IMPULSE RESPONSE (LEVEL, BOTH CHANNELS)", "s", "dB", steps (0.0, shown, timeStep), steps (-120.0, 0.0, 20.0));
    g.setColour (theme.secondary.withAlpha (0.8f));
    // The right channel is drawn first so the left channel's line lies on top.
    g.strokePath (envelopePath (envelope, analysis.right, analysis.sampleRate), juce::PathStrokeType (1.2f));
    g.setColour (theme.accent.withAlpha (0.9f));
    g.strokePath (envelopePath (envelope, analysis.left, analysis.sampleRate), juce::PathStrokeType (1.2f));
    if (analysis.firstArrivalMs >= 0.0)
    {
        const float x = envelope.x (analysis.firstArrivalMs / 1000.0);
        g.setColour (theme.text);
        g.drawVerticalLine ((int) x, envelope.area.getY(), envelope.area.getBottom());
        g.drawText ("first arrival " + juce::String (analysis.firstArrivalMs, 1) + " ms",
                    juce::Rectangle<float> (x + 6.0f, envelope.area.getY() + 4.0f, 200.0f, 14.0f), juce::Justification::left);
    }

    // 2. Decay curves of every band, -60 dB marked.
    const Plot curves { { 680.0f, 120.0f, 480.0f, 500.0f }, 0.0, shown, -80.0, 0.0 };
    drawFrame (g, curves, "DECAY CURVES BY OCTAVE BAND (SCHROEDER)", "s", "dB", steps (0.0, shown, timeStep), steps (-80.0, 0.0, 10.0));
    g.setColour (theme.danger.withAlpha (0.7f));
    g.drawHorizontalLine ((int) curves.y (-60.0), curves.area.getX(), curves.area.getRight());
    for (size_t b = 0; b < decay::octaveCentres.size(); ++b)
    {
        // The colour runs from the secondary colour at 125 Hz to the accent at 8 kHz, in steps of
        // one sixth.
        const auto colour = theme.secondary.interpolatedWith (theme.accent, (float) b / (float) (decay::octaveCentres.size() - 1));
        g.setColour (colour);
        g.strokePath (curvePath (curves, analysis.bandCurves[b], analysis.sampleRate), juce::PathStrokeType (1.5f));
        const auto centre = decay::octaveCentres[b];
        // Each band's legend label sits 15 px below the previous one, in the curve's colour.
        g.drawText (centre >= 1000 ? juce::String ((int) (centre / 1000)) + " kHz" : juce::String ((int) centre) + " Hz",
                    juce::Rectangle<float> (curves.area.getRight() - 70.0f, curves.area.getY() + 6.0f + 15.0f * (float) b, 64.0f, 14.0f),
                    juce::Justification::right);
    }

    // 3. RT60 (from T30) against frequency.
    double longestTime = 1.0;
    // The axis covers at least 1 s even when every T30 is shorter or unset.
    for (const auto& band : analysis.bands)
        if (band.t30)
            longestTime = std::max (longestTime, *band.t30);
    // Leaves 20 % headroom above the longest time, rounded up: a T30 of 2.3 s gives ceil(2.76) = 3
    // s.
    const double top = std::ceil (longestTime * 1.2);
    const Plot rt { { 80.0f, 420.0f, 520.0f, 200.0f }, 90.0, 11000.0, 0.0, top, true };
    drawFrame (g, rt, "RT60 (T30) BY FREQUENCY", "Hz", "s", { 125, 250, 500, 1000, 2000, 4000, 8000 },
               steps (0.0, top, top > 8 ? 2.0 : 1.0));
    juce::Path line;
    bool started = false;
    for (size_t b = 0; b < decay::octaveCentres.size(); ++b)
    {
        // Bands without a T30 get no dot, and the line joins the neighbouring bands that have one
        // across the gap.
        if (! analysis.bands[b].t30)
            continue;
        const juce::Point<float> point (rt.x (decay::octaveCentres[b]), rt.y (*analysis.bands[b].t30));
        started ? line.lineTo (point) : line.startNewSubPath (point);
        started = true;
        g.setColour (theme.accent);
        g.fillEllipse (juce::Rectangle<float> (7.0f, 7.0f).withCentre (point));
    }
    g.setColour (theme.accent);
    g.strokePath (line, juce::PathStrokeType (2.0f));
    return image;
}
} // namespace vell
