// The benchmark's own binding (not installed): juce::Reverb through the same
// kind of binding as qorvell, so the two are compared as Python users would
// call them, and the core's offline reverb timed in C++ alone, the cost the
// binding adds to.
#include "core/OfflineReverb.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace py = pybind11;
using Audio = py::array_t<float, py::array::c_style>;

PYBIND11_MODULE (_vellbench, m)
{
    // juce::Reverb at its defaults over (2, frames): a new array out, as qorvell gives.
    m.def ("juce_reverb",
           [] (const Audio& input, double sampleRate)
           {
        const auto frames = (int) input.shape (1);
        Audio output ({ (py::ssize_t) 2, (py::ssize_t) frames });
        std::memcpy (output.mutable_data(), input.data(), sizeof (float) * 2 * (size_t) frames);
        {
            py::gil_scoped_release released;
            juce::ScopedNoDenormals noDenormals;
            juce::Reverb reverb;
            reverb.setSampleRate (sampleRate);
            for (int done = 0; done < frames; done += 512)
            {
                const int n = std::min (512, frames - done);
                reverb.processStereo (output.mutable_data() + done, output.mutable_data() + frames + done, n);
            }
        }
        return output;
    });

    // Seconds the core's offline reverb takes over (channels, frames) at the
    // defaults: into memory written before the clock starts, or into memory
    // fresh from the allocator (as a new array's), whose pages are first
    // touched by the reverb.
    m.def ("core_seconds",
           [] (const Audio& input, double sampleRate, bool freshMemory)
           {
        const auto channels = (int) input.shape (0);
        const auto frames = (int64_t) input.shape (1);
        const auto size = (size_t) (channels * frames);
        std::unique_ptr<float[]> out (new float[size]);
        if (! freshMemory)
            std::fill_n (out.get(), size, 1.0f);
        const float* in[2] { input.data(), input.data() + (channels - 1) * frames };
        float* to[2] { out.get(), out.get() + (channels - 1) * frames };
        vell::OfflineReverb reverb;
        reverb.start (channels, sampleRate);
        const auto values = Params::plainValuesFrom (Params::defaultValues());
        py::gil_scoped_release released;
        const auto start = std::chrono::steady_clock::now();
        reverb.run (in, to, frames, values);
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    });
}
