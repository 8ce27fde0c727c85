#pragma once

#include <array>
#include <optional>
#include <vector>

namespace vell
{
// Decay measurements after ISO 3382-1: Schroeder's backward integration of
// the energy of an impulse response, and straight-line fits over parts of
// the resulting decay curve. Plain C++ on plain arrays.
namespace decay
{
// The octave bands measured, by centre frequency.
constexpr std::array<double, 7> octaveCentres { 125, 250, 500, 1000, 2000, 4000, 8000 };

// Times for the level to fall by 60 dB, in seconds; unset ("n/a") when the
// curve does not reach the lower end of the fit.
struct ReverbTimes
{
    std::optional<double> t20, t30, edt;
};

// Schroeder's integral in dB re its start: 10 log10 (sum of x² from t on / total).
std::vector<double> schroederCurve (const std::vector<double>& response);

// T20 (fit from -5 to -25 dB), T30 (-5 to -35 dB), EDT (0 to -10 dB), each
// scaled to 60 dB. A fit needs its lower end 10 dB above the response's
// noise floor (the mean energy of its last tenth) below the loudest 10 ms:
// 45 dB of range for T30, 35 for T20, 20 for EDT; without it, "n/a".
ReverbTimes reverbTimes (const std::vector<double>& response, const std::vector<double>& curve, double sampleRate);

// The loudest 10 ms over the mean energy of the last tenth, in dB.
double dynamicRange (const std::vector<double>& response, double sampleRate);

// The response through an octave band filter centred on `centre`, run
// forward and then backward, so the filter's own ringing does not lengthen
// short decays and its phase leaves the timing alone.
std::vector<double> octaveBand (const std::vector<double>& response, double sampleRate, double centre);

// The first sample at or above -60 dB of the response's peak, or -1.
long firstArrival (const std::vector<double>& response);

// 1 - the normalised cross-correlation (at lag 0) of left and right from
// `from` on: 0 for identical channels, larger for more different ones.
double stereoSpread (const std::vector<double>& left, const std::vector<double>& right, long from);
} // namespace decay
} // namespace vell
