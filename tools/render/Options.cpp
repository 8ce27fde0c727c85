#include "Options.h"

#include <cmath>
#include <cstdlib>

namespace vell
{
const char* const usageText =
    "usage: vell-render [options] [INPUT] [-o OUTPUT]\n"
    "Runs QOR VELL over an audio file (WAV, AIFF, FLAC, Ogg Vorbis; mono or stereo)\n"
    "and writes a 32-bit float WAV with the reverb tail. Without INPUT it renders\n"
    "a short built-in demo. INPUT - reads a whole audio file from standard input.\n"
    "\n"
    "  -o, --output FILE       output WAV (default: INPUT-vell.wav, or vell-demo.wav);\n"
    "                          - writes it to standard output\n"
    "  --preset NAME|INDEX     apply a factory preset (see --list)\n"
    "  --set ID=VALUE          set a parameter in its own units, e.g. size=85 decay=4.5\n"
    "                          bypass=on (repeatable; applied after --state and --preset)\n"
    "  --tail SECONDS          silence rendered after the input (default: 6)\n"
    "  --block N               block size in frames, 1 to 65536 (default: 512)\n"
    "  --state FILE            load a saved plug-in state before rendering\n"
    "  --save-state FILE       save the plug-in state used for the render\n"
    "  --snapshot FILE         write a picture of the plug-in window (.png, .jpg),\n"
    "                          its meters showing the input's first seconds, instead\n"
    "                          of audio\n"
    "  --list                  list parameters and presets, then exit\n"
    "  -q, --quiet             no progress or summary\n"
    "  --version               print the version, then exit\n"
    "  -h, --help              this text\n"
    "\n"
    "vell-render never writes over a file it reads. Files are written whole or not\n"
    "at all; devices and pipes are written as they are.\n"
    "\n"
    "Exit codes: 0 done; 1 a file could not be read, written or rendered;\n"
    "2 a usage error; 129, 130, 143 interrupted (SIGHUP, SIGINT, SIGTERM).\n";

std::optional<double> parseNumber (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();
    size_t i = 0;
    const auto digits = [&]
    {
        const auto start = i;
        while (i < utf8.size() && utf8[i] >= '0' && utf8[i] <= '9')
            ++i;
        return i - start;
    };

    if (i < utf8.size() && (utf8[i] == '+' || utf8[i] == '-'))
        ++i;
    auto mantissaDigits = digits();
    if (i < utf8.size() && utf8[i] == '.')
    {
        ++i;
        mantissaDigits += digits();
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < utf8.size() && (utf8[i] == 'e' || utf8[i] == 'E'))
    {
        ++i;
        if (i < utf8.size() && (utf8[i] == '+' || utf8[i] == '-'))
            ++i;
        if (digits() == 0)
            return std::nullopt;
    }
    if (i != utf8.size())
        return std::nullopt;

    const double value = std::strtod (utf8.c_str(), nullptr);
    if (! std::isfinite (value))
        return std::nullopt;
    return value;
}

std::optional<bool> parseSwitch (const juce::String& text)
{
    const auto word = text.trim().toLowerCase();
    if (word == "1" || word == "on" || word == "true")
        return true;
    if (word == "0" || word == "off" || word == "false")
        return false;
    return std::nullopt;
}

juce::String parseOptions (const juce::StringArray& args, RenderOptions& options)
{
    bool outputGiven = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (arg == "-h" || arg == "--help")
            options.help = true;
        else if (arg == "--version")
            options.version = true;
        else if (arg == "--list")
            options.list = true;
        else if (arg == "-q" || arg == "--quiet")
            options.quiet = true;
        else if (arg == "-o" || arg == "--output" || arg == "--preset" || arg == "--set" || arg == "--tail"
                 || arg == "--block" || arg == "--state" || arg == "--save-state" || arg == "--snapshot")
        {
            if (i + 1 >= args.size())
                return arg + " needs a value";
            const auto value = args[++i];
            if (value.trim().isEmpty())
                return arg + " needs a value, not an empty one";

            if (arg == "-o" || arg == "--output")
            {
                options.output = value;
                outputGiven = true;
            }
            else if (arg == "--preset")
                options.preset = value;
            else if (arg == "--state")
                options.stateFile = value;
            else if (arg == "--save-state")
                options.saveStateFile = value;
            else if (arg == "--snapshot")
            {
                const auto extension = value.fromLastOccurrenceOf (".", false, false).toLowerCase();
                if (! value.contains (".") || (extension != "png" && extension != "jpg" && extension != "jpeg"))
                    return "--snapshot writes a .png or .jpg picture, not '" + value + "'";
                options.snapshotFile = value;
            }
            else if (arg == "--set")
            {
                const auto id = value.upToFirstOccurrenceOf ("=", false, false).trim();
                const auto setting = value.fromFirstOccurrenceOf ("=", false, false).trim();
                if (! value.contains ("=") || id.isEmpty() || setting.isEmpty())
                    return "--set takes ID=VALUE, not '" + value + "'";
                options.settings.emplace_back (id, setting);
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
        else if (arg.isEmpty())
            return "an empty argument is not a file name";
        else if (arg.startsWith ("-") && arg != "-")
            return "unknown option '" + arg + "' (see --help)";
        else if (options.input.isEmpty())
            options.input = arg;
        else
            return "more than one input file given ('" + options.input + "', '" + arg + "')";
    }

    if (options.snapshotFile.isNotEmpty() && outputGiven)
        return "--snapshot writes a picture instead of audio; leave out -o";
    if (options.input == "-" && ! outputGiven && options.snapshotFile.isEmpty() && ! options.list)
        return "INPUT - (standard input) needs -o FILE, or -o - for standard output";

    return {};
}
} // namespace vell
