#include "Options.h"

#include <cmath>
#include <cstdlib>

namespace vell
{
const char* const usageText =
    "usage: vell-render [options] [INPUT] [-o OUTPUT]\n"
    "Runs QOR VELL over an audio file (WAV, AIFF, FLAC, Ogg Vorbis; mono or stereo)\n"
    "and writes a 32-bit float WAV with the reverb tail. Without INPUT it renders\n"
    "a short built-in demo.\n"
    "\n"
    "  -o, --output FILE       output WAV (default: INPUT-vell.wav, or vell-demo.wav)\n"
    "  --preset NAME|INDEX     apply a factory preset (see --list)\n"
    "  --set ID=VALUE          set a parameter in its own units, e.g. size=85 decay=4.5\n"
    "                          (repeatable; applied after --state and --preset)\n"
    "  --tail SECONDS          silence rendered after the input (default: 6)\n"
    "  --block N               block size in frames, 1 to 65536 (default: 512)\n"
    "  --state FILE            load a saved plug-in state before rendering\n"
    "  --save-state FILE       save the plug-in state used for the render\n"
    "  --snapshot FILE.png     write a picture of the plug-in window, its meters\n"
    "                          showing the input's first seconds, instead of audio\n"
    "  --list                  list parameters and presets, then exit\n"
    "  -q, --quiet             no progress or summary\n"
    "  -h, --help              this text\n";

std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return std::nullopt;

    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    const double value = std::strtod (utf8.c_str(), &end);

    if (end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

juce::String parseOptions (const juce::StringArray& args, RenderOptions& options)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        auto takeValue = [&] (juce::String& value) -> bool
        {
            if (i + 1 >= args.size())
                return false;
            value = args[++i];
            return true;
        };

        juce::String value;

        if (arg == "-h" || arg == "--help")
            options.help = true;
        else if (arg == "--list")
            options.list = true;
        else if (arg == "-q" || arg == "--quiet")
            options.quiet = true;
        else if (arg == "-o" || arg == "--output" || arg == "--preset" || arg == "--set" || arg == "--tail"
                 || arg == "--block" || arg == "--state" || arg == "--save-state" || arg == "--snapshot")
        {
            if (! takeValue (value))
                return arg + " needs a value";

            if (arg == "-o" || arg == "--output")
                options.output = value;
            else if (arg == "--preset")
                options.preset = value;
            else if (arg == "--state")
                options.stateFile = value;
            else if (arg == "--save-state")
                options.saveStateFile = value;
            else if (arg == "--snapshot")
                options.snapshotFile = value;
            else if (arg == "--set")
            {
                const auto id = value.upToFirstOccurrenceOf ("=", false, false).trim();
                const auto number = parseNumber (value.fromFirstOccurrenceOf ("=", false, false));

                if (! value.contains ("=") || id.isEmpty())
                    return "--set takes ID=VALUE, not '" + value + "'";
                if (! number)
                    return "--set " + id + ": '" + value.fromFirstOccurrenceOf ("=", false, false) + "' is not a number";

                options.settings.emplace_back (id, *number);
            }
            else if (arg == "--tail")
            {
                const auto number = parseNumber (value);
                if (! number || *number < 0.0 || *number > 3600.0)
                    return "--tail takes seconds from 0 to 3600, not '" + value + "'";
                options.tailSeconds = *number;
            }
            else // --block
            {
                const auto number = parseNumber (value);
                if (! number || *number != std::floor (*number) || *number < 1.0 || *number > 65536.0)
                    return "--block takes a whole number of frames from 1 to 65536, not '" + value + "'";
                options.blockSize = (int) *number;
            }
        }
        else if (arg.startsWith ("-") && arg != "-")
            return "unknown option '" + arg + "' (see --help)";
        else if (options.input.isEmpty())
            options.input = arg;
        else
            return "more than one input file given ('" + options.input + "', '" + arg + "')";
    }

    return {};
}
} // namespace vell
