/*
 * Builds a fixed three-second stereo buffer by adding plucked strings and a drum into it. One
 * Random with a constant seed is handed to each generator in turn, so the samples depend on that
 * call order as well as on the sample rate.
 */
#include "audio/DemoSignal.h"

#include <cmath>
#include <vector>

namespace vell
{
namespace
{
// Karplus-Strong string: a burst of noise circulating in a damped delay line.
void addPluck (juce::AudioBuffer<float>& out, double sampleRate, double startSeconds, double frequency, float gain, float pan,
               juce::Random& random)
{
    // The delay line holds one period: at 48000 Hz a 220 Hz note gives round(218.18) = 218
    // samples; at least 2 so index and next differ.
    const int period = juce::jmax (2, (int) std::lround (sampleRate / frequency));
    std::vector<float> line ((size_t) period);
    for (auto& s : line)
        s = random.nextFloat() * 2.0f - 1.0f;

    const int start = (int) (startSeconds * sampleRate);
    // A start past the end of the buffer makes length negative, and the loop adds nothing.
    const int length = juce::jmin (out.getNumSamples() - start, (int) (sampleRate * 1.5));
    const float leftGain = gain * (1.0f - pan), rightGain = gain * pan;

    for (int i = 0; i < length; ++i)
    {
        const size_t index = (size_t) (i % period);
        const size_t next = (index + 1) % (size_t) period;
        const float sample = line[index];
        // Averaging neighbours smooths the burst; 0.498 rather than 0.5 makes each pass lose a
        // little, so the note dies away.
        line[index] = 0.498f * (sample + line[next]);
        out.addSample (0, start + i, sample * leftGain);
        out.addSample (1, start + i, sample * rightGain);
    }
}

// A kick-like drum: a falling sine with a short noise click on top.
void addDrum (juce::AudioBuffer<float>& out, double sampleRate, double startSeconds, juce::Random& random)
{
    const int start = (int) (startSeconds * sampleRate);
    const int length = juce::jmin (out.getNumSamples() - start, (int) (sampleRate * 0.4));
    double phase = 0.0;

    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        // Pitch falls from 160 Hz at t = 0 towards 50 Hz.
        const double frequency = 50.0 + 110.0 * std::exp (-t * 30.0);
        phase += juce::MathConstants<double>::twoPi * frequency / sampleRate;
        const float body = (float) (std::sin (phase) * std::exp (-t * 9.0));
        const float click = (random.nextFloat() * 2.0f - 1.0f) * (float) std::exp (-t * 120.0);
        const float sample = 0.7f * body + 0.25f * click;
        out.addSample (0, start + i, sample);
        out.addSample (1, start + i, sample);
    }
}
} // namespace

juce::AudioBuffer<float> makeDemoSignal (double sampleRate)
{
    juce::AudioBuffer<float> out (2, (int) (sampleRate * 3.0));
    out.clear();
    juce::Random random (0x5eed);

    const double notes[] = { 220.0, 277.18, 329.63, 440.0 };
    for (int n = 0; n < 4; ++n)
        addPluck (out, sampleRate, 0.35 * n, notes[n], 0.45f, 0.25f + 0.5f * (float) (n % 2), random);

    // The drum ends at 2.0 s, leaving the last second silent.
    addDrum (out, sampleRate, 1.6, random);
    return out;
}
} // namespace vell
