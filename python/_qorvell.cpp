// The Python module's native part: the core's offline reverb over NumPy
// arrays. Checking and converting what users pass is qorvell/__init__.py's
// job; this file takes float32 (channels, frames) arrays only.
#include "core/FactoryPresets.h"
#include "core/OfflineReverb.h"
#include "core/ParameterTable.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>

namespace py = pybind11;
using Audio = py::array_t<float, py::array::c_style>;

namespace
{
// One stream. qorvell.Reverb calls it under its own lock, so one thread at
// a time (the GIL is released while audio is processed).
class Engine
{
public:
    void start (int channels, double sampleRate) { reverb.start (channels, sampleRate); }

    // The values of the blocks to come, by host index.
    void setValues (const std::array<float, Params::count>& values) { plain = Params::plainValuesFrom (values); }

    // The input's frames, then `tail` frames of tail (-1: the automatic
    // tail), as one (channels, frames + tail) array; and how many NaN or
    // infinite samples the input held, and where the stream's first was.
    py::tuple process (const Audio& input, int64_t tail)
    {
        const auto channels = (int) input.shape (0);
        const auto frames = (int64_t) input.shape (1);
        const auto nonFiniteBefore = reverb.nonFiniteSamples();
        const int64_t known = tail < 0 ? 0 : tail;
        Audio output ({ (py::ssize_t) channels, (py::ssize_t) (frames + known) });
        // Row by row from the start (an empty row has no element to index).
        const float* in[2] {};
        float* out[2] {};
        for (int ch = 0; ch < channels; ++ch)
        {
            in[ch] = input.data() + ch * frames;
            out[ch] = output.mutable_data() + ch * (frames + known);
        }

        std::array<std::vector<float>, 2> automatic;
        {
            py::gil_scoped_release released;
            reverb.run (in, out, frames, plain);
            if (tail > 0)
            {
                float* after[2] { out[0] + frames, channels > 1 ? out[1] + frames : nullptr };
                reverb.runSilence (after, tail, plain);
            }
            else if (tail < 0)
                reverb.runAutomaticTail (automatic, plain);
        }
        const auto found = reverb.nonFiniteSamples() - nonFiniteBefore;
        if (automatic[0].empty())
            return py::make_tuple (output, found, reverb.firstNonFiniteFrame());

        // The automatic tail's length is known only now: one more copy.
        const auto length = (int64_t) automatic[0].size();
        Audio whole ({ (py::ssize_t) channels, (py::ssize_t) (frames + length) });
        for (int ch = 0; ch < channels; ++ch)
        {
            float* row = whole.mutable_data() + ch * (frames + length);
            std::memcpy (row, out[ch], sizeof (float) * (size_t) frames);
            std::memcpy (row + frames, automatic[(size_t) ch].data(), sizeof (float) * (size_t) length);
        }
        return py::make_tuple (whole, found, reverb.firstNonFiniteFrame());
    }

private:
    vell::OfflineReverb reverb;
    Params::PlainValues plain = Params::plainValuesFrom (Params::defaultValues());
};
} // namespace

PYBIND11_MODULE (_qorvell, m)
{
    m.doc() = "QOR VELL's reverb engine (use the qorvell package)";

    m.def ("parameters",
           []
           {
        py::list all;
        for (const auto& p : Params::definitions())
            all.append (py::make_tuple (p.id, p.name, p.minimum, p.maximum, p.step, p.defaultValue, p.isSwitch));
        return all;
    });
    m.def ("presets",
           []
           {
        py::list all;
        for (const auto& preset : FactoryPresets::all())
            all.append (py::make_tuple (preset.name, preset.values));
        return all;
    });
    // A value as the plug-in's parameter holds it: on its step, in its range.
    m.def ("settle", [] (int index, float value) { return Params::settledValue (Params::mappingOf ((Params::Index) index), value); });
    m.attr ("block_frames") = vell::OfflineReverb::blockFrames;

    py::class_<Engine> (m, "Engine")
        .def (py::init<>())
        .def ("start", &Engine::start)
        .def ("set_values", &Engine::setValues)
        .def ("process", &Engine::process);
}
