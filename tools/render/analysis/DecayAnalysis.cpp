/*
 * Implements the decay measurements on plain double vectors. schroederCurve turns a response into
 * a backward-integrated energy curve in dB. reverbTimes fits lines to parts of that curve through
 * fitDecay and crossing, and keeps each time only when dynamicRange shows enough headroom.
 * octaveBand limits a response to one band with the Biquad sections before its curve is taken.
 * firstArrival and stereoSpread read the raw response directly.
 */
#include "analysis/DecayAnalysis.h"

#include <algorithm>
#include <cmath>

namespace vell::decay
{
namespace
{
// One second-order section (RBJ's cookbook), direct form I in double.
struct Biquad
{
    // The coefficients are already divided by a0. run subtracts the feedback terms a1 and a2.
    double b0, b1, b2, a1, a2;

    static Biquad lowPass (double sampleRate, double frequency)
    {
        // alpha = sin w / (2Q) with Q = 1/√2, which makes each section a Butterworth response.
        const double w = 2.0 * M_PI * frequency / sampleRate, alpha = std::sin (w) / (2.0 * M_SQRT1_2), c = std::cos (w);
        const double a0 = 1.0 + alpha;
        return { (1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0 };
    }

    static Biquad highPass (double sampleRate, double frequency)
    {
        const double w = 2.0 * M_PI * frequency / sampleRate, alpha = std::sin (w) / (2.0 * M_SQRT1_2), c = std::cos (w);
        const double a0 = 1.0 + alpha;
        return { (1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0 };
    }

    void run (std::vector<double>& x) const
    {
        // The state starts at zero on every call, so each run filters the vector in place from
        // rest.
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto& sample : x)
        {
            const double y = b0 * sample + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = sample;
            y2 = y1;
            y1 = y;
            sample = y;
        }
    }
};

// The time (in samples, interpolated) where the curve first falls to `level`.
std::optional<double> crossing (const std::vector<double>& curve, double level)
{
    for (size_t i = 1; i < curve.size(); ++i)
        if (curve[i] <= level)
        {
            const double above = curve[i - 1], below = curve[i];
            // Interpolates linearly between the two samples. With -4 dB at i - 1, -6 dB at i and a
            // level of -5 dB, the result is (i - 1) + 0.5. The 1e-12 guards against dividing by
            // zero on a flat step.
            return (double) (i - 1) + (above - level) / std::max (1.0e-12, above - below);
        }
    return std::nullopt;
}

// Least-squares line through the curve between two levels: 60 dB over its slope.
std::optional<double> fitDecay (const std::vector<double>& curve, double sampleRate, double from, double to)
{
    const auto start = crossing (curve, from), end = crossing (curve, to);
    // The fit needs at least two samples between its ends. A curve that never reaches a level
    // gives no time.
    if (! start || ! end || *end - *start < 2.0)
        return std::nullopt;

    // Only whole samples inside the interpolated span enter the fit.
    const auto first = (size_t) std::ceil (*start), last = (size_t) std::floor (*end);
    double n = 0, sumT = 0, sumL = 0, sumTT = 0, sumTL = 0;
    for (size_t i = first; i <= last && i < curve.size(); ++i)
    {
        const double t = (double) i / sampleRate, level = curve[i];
        n += 1;
        sumT += t;
        sumL += level;
        sumTT += t * t;
        sumTL += t * level;
    }
    // The ordinary least-squares slope, with t in seconds. A slope of -30 dB/s gives -60 / -30 = 2
    // s.
    const double slope = (n * sumTL - sumT * sumL) / (n * sumTT - sumT * sumT); // dB per second
    // The negated test also rejects a NaN slope, which arises when every t is equal.
    if (! (slope < 0.0))
        return std::nullopt;
    return -60.0 / slope;
}
} // namespace

std::vector<double> schroederCurve (const std::vector<double>& response)
{
    std::vector<double> curve (response.size());
    double remaining = 0.0;
    // Walks backward from the end, so curve[i] holds the energy from sample i to the end.
    for (size_t i = response.size(); i-- > 0;)
    {
        remaining += response[i] * response[i];
        curve[i] = remaining;
    }
    const double total = curve.empty() ? 0.0 : curve.front();
    for (auto& energy : curve)
        energy = total > 0.0 && energy > 0.0 ? 10.0 * std::log10 (energy / total) : -400.0;
    return curve;
}

double dynamicRange (const std::vector<double>& response, double sampleRate)
{
    // The window is 10 ms, or 480 samples at 48 kHz. The running sum holds the squares of the last
    // window samples, and it is divided by the full window even while it is still filling.
    const auto window = std::max<size_t> (1, (size_t) (0.01 * sampleRate));
    double loudest = 0.0, running = 0.0;
    for (size_t i = 0; i < response.size(); ++i)
    {
        running += response[i] * response[i];
        if (i >= window)
            running -= response[i - window] * response[i - window];
        loudest = std::max (loudest, running / (double) window);
    }

    // The noise floor is the last tenth: for 1000 samples that is samples 900 to 999. An empty
    // response gives a loudest value of 0 and returns 0.
    const size_t tailStart = response.size() - response.size() / 10;
    double noise = 0.0;
    for (size_t i = tailStart; i < response.size(); ++i)
        noise += response[i] * response[i];
    noise /= (double) std::max<size_t> (1, response.size() - tailStart);

    if (loudest <= 0.0)
        return 0.0;
    // A tail with no energy at all gives 400 dB, which passes every threshold in reverbTimes.
    return noise > 0.0 ? 10.0 * std::log10 (loudest / noise) : 400.0;
}

ReverbTimes reverbTimes (const std::vector<double>& response, const std::vector<double>& curve, double sampleRate)
{
    const double range = dynamicRange (response, sampleRate);
    const auto within = [range] (double needed, std::optional<double> time) { return range >= needed ? time : std::nullopt; };
    return { within (35.0, fitDecay (curve, sampleRate, -5.0, -25.0)), within (45.0, fitDecay (curve, sampleRate, -5.0, -35.0)),
             within (20.0, fitDecay (curve, sampleRate, 0.0, -10.0)) };
}

std::vector<double> octaveBand (const std::vector<double>& response, double sampleRate, double centre)
{
    // Band edges half an octave either side; two sections each way make
    // fourth-order skirts, run twice (forward, backward) eighth-order.
    const auto low = Biquad::highPass (sampleRate, centre / M_SQRT2);
    // The upper edge is capped at 0.45 × rate so the low-pass stays below Nyquist.
    const auto high = Biquad::lowPass (sampleRate, std::min (centre * M_SQRT2, 0.45 * sampleRate));
    auto band = response;
    for (int pass = 0; pass < 2; ++pass)
    {
        // Each pass runs two high-pass sections and then two low-pass sections. The reverse after
        // each pass means the second pass runs backward, and the second reverse restores the
        // original order.
        for (const auto* section : { &low, &low, &high, &high })
            section->run (band);
        std::reverse (band.begin(), band.end());
    }
    return band;
}

long firstArrival (const std::vector<double>& response)
{
    double peak = 0.0;
    for (const auto x : response)
        peak = std::max (peak, std::abs (x));
    if (peak <= 0.0)
        return -1;
    const double threshold = peak * 1.0e-3; // -60 dB
    for (size_t i = 0; i < response.size(); ++i)
        if (std::abs (response[i]) >= threshold)
            return (long) i;
    return -1;
}

double stereoSpread (const std::vector<double>& left, const std::vector<double>& right, long from)
{
    double lr = 0, ll = 0, rr = 0;
    // A negative from counts from 0, and only the length both channels share is read.
    for (size_t i = (size_t) std::max (0L, from); i < std::min (left.size(), right.size()); ++i)
    {
        lr += left[i] * right[i];
        ll += left[i] * left[i];
        rr += right[i] * right[i];
    }
    if (ll <= 0.0 || rr <= 0.0)
        return ll == rr ? 0.0 : 1.0;
    // Identical channels give lr = ll = rr and a spread of 0. Channels of opposite polarity give
    // 2.
    return 1.0 - lr / std::sqrt (ll * rr);
}
} // namespace vell::decay
