/*
 * Reads vell-render's command line into RenderOptions and checks that the options fit together.
 * parseOptions walks the arguments once: it sets switches, takes the next argument as the value of
 * each option that needs one, and collects the rest as inputs. It then checks the combinations in
 * a fixed order and returns the first problem as a message, or an empty string. The output format
 * and bit depth are settled last, from -o's extension, --format and --bits taken together. Every
 * numeric value goes through parseNumber before its range check.
 */
#include "Options.h"

#include "qor/DecimalText.h"

#include <cmath>
#include <cstdlib>

namespace vell
{
// The ranges listed here (--block 1 to 65536, --rate 8000 to 384000, --tail up to 3600 seconds,
// --bits 16, 24 or 32) mirror checks in parseOptions, so the text and the checks must change
// together.
const char* const usageText =
    "usage: vell-render [options] [INPUT] [-o OUTPUT]\n"
    "       vell-render [options] INPUT... -O FOLDER\n"
    "Runs QOR VELL over audio files (WAV, AIFF, FLAC, Ogg Vorbis; mono or stereo)\n"
    "and writes each with its reverb tail, at the input's sample rate. Without\n"
    "INPUT it renders a short built-in demo. INPUT - reads a whole audio file from\n"
    "standard input.\n"
    "\n"
    "  -o, --output FILE       output file (default: INPUT-vell.wav, or vell-demo.wav);\n"
    "                          - writes it to standard output; the format follows the\n"
    "                          extension (.wav, .aif/.aiff, .flac)\n"
    "  -O, --out-dir FOLDER    write each INPUT to FOLDER/NAME-vell.EXT (needed for\n"
    "                          more than one INPUT)\n"
    "  -j, --jobs N            render N files at once (default: one per core)\n"
    "  --format wav|aiff|flac  output format (default: by -o's extension, else wav)\n"
    "  --bits 16|24|32         sample format: 32 is float, WAV only (default: 32 for\n"
    "                          WAV, 24 for AIFF and FLAC)\n"
    "  --no-dither             no TPDF dither before rounding to 16 or 24 bits\n"
    "  --preset NAME|INDEX     apply a factory preset (see --list)\n"
    "  --set ID=VALUE          set a parameter in its own units, e.g. size=85 decay=4.5\n"
    "                          bypass=on (repeatable; applied after --state and --preset)\n"
    "  --tail auto|SECONDS     what follows the input: auto (default) renders until the\n"
    "                          output has stayed below -100 dBFS for 100 ms (60 s at\n"
    "                          most); SECONDS renders exactly that long\n"
    "  --block N               block size in frames, 1 to 65536 (default: 512)\n"
    "  --state FILE            load a saved plug-in state before rendering\n"
    "  --save-state FILE       save the plug-in state used for the render\n"
    "  --snapshot FILE         write a picture of the plug-in window (.png, .jpg),\n"
    "                          its meters showing the input's first seconds, instead\n"
    "                          of audio\n"
    "  --analyze               measure the reverb instead: its impulse response's\n"
    "                          decay times (T20, T30, EDT) broadband and per octave,\n"
    "                          first arrival and stereo spread; -o FILE.png draws it\n"
    "  --rate HZ               the sample rate --analyze measures at (default: 48000)\n"
    "  --json FILE             with --analyze, also write the numbers as JSON\n"
    "  --list                  list parameters and presets, then exit\n"
    "  --progress              draw the progress bar even when stderr is no terminal\n"
    "  -q, --quiet             only warnings and errors\n"
    "  --version               print the version, then exit\n"
    "  -h, --help              this text\n"
    "\n"
    "vell-render never writes over a file it reads. Files are written whole or not\n"
    "at all; devices and pipes are written as they are.\n"
    "\n"
    "Exit codes: 0 done; 1 a file could not be read, written or rendered;\n"
    "2 a usage error; 129, 130, 143 interrupted (SIGHUP, SIGINT, SIGTERM).\n";

// The whole trimmed text must be a decimal number as qor::decimalPrefixLength measures it, so
// "12abc" and "" are refused instead of being read as 12 or 0. strtod then converts it, and a
// value too large for a double, which strtod turns into infinity, is refused as well.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();
    if (utf8.empty() || qor::decimalPrefixLength (utf8, true) != utf8.size())
        return std::nullopt;

    const double value = std::strtod (utf8.c_str(), nullptr);
    if (! std::isfinite (value))
        return std::nullopt;
    return value;
}

// Trimmed and case-insensitive, so " On " and "TRUE" give true; any other word, such as "yes",
// gives nullopt so the caller can report it.
std::optional<bool> parseSwitch (const juce::String& text)
{
    const auto word = text.trim().toLowerCase();
    if (word == "1" || word == "on" || word == "true")
        return true;
    if (word == "0" || word == "off" || word == "false")
        return false;
    return std::nullopt;
}

namespace
{
// Lowercases before comparing, so "FLAC" works; it accepts "aif" because file extensions use it,
// and --format refuses that spelling separately.
std::optional<OutputFormat> formatNamed (const juce::String& name)
{
    const auto word = name.toLowerCase();
    if (word == "wav")
        return OutputFormat::wav;
    if (word == "aif" || word == "aiff")
        return OutputFormat::aiff;
    if (word == "flac")
        return OutputFormat::flac;
    return std::nullopt;
}

// Checks the output's format and sample format once every option is known.
juce::String settleOutputEncoding (RenderOptions& options, std::optional<OutputFormat> formatOption, std::optional<int> bitsOption)
{
    std::optional<OutputFormat> format = formatOption;
    // The extension is read only from a real file name: standard output "-" and names without a
    // dot leave the choice to --format or the WAV default. Examples: -o mix.flac gives FLAC; -o
    // mix.flac with --format wav is an error; -o mix.raw needs --format, which then decides.
    if (options.output.isNotEmpty() && options.output != "-" && options.output.containsChar ('.'))
    {
        const auto extension = options.output.fromLastOccurrenceOf (".", false, false);
        const auto byName = formatNamed (extension);
        if (byName && format && *byName != *format)
            return "-o '" + options.output + "' names a " + nameOf (*byName) + " file, --format asks for " + nameOf (*format);
        if (byName)
            format = byName;
        else if (! format)
            return "cannot tell the format of '" + options.output + "' from its name; name it .wav, .aiff or .flac, or give --format";
    }

    // The default bit depth depends on the settled format, so it is resolved after it: WAV gets
    // 32-bit float, AIFF and FLAC get 24. An explicit --bits 32 with AIFF or FLAC is refused; 16
    // and 24 go to every format.
    options.encoding.format = format.value_or (OutputFormat::wav);
    const bool isWav = options.encoding.format == OutputFormat::wav;
    options.encoding.bits = bitsOption.value_or (isWav ? 32 : 24);
    if (options.encoding.bits == 32 && ! isWav)
        return juce::String ("--bits 32 (float) is for WAV; ") + nameOf (options.encoding.format) + " takes 16 or 24";
    return {};
}
} // namespace

// outputGiven, format and bits record what the user actually typed, kept apart from the fields'
// defaults, because the checks after the loop and settleOutputEncoding must tell a given value
// from a default one.
juce::String parseOptions (const juce::StringArray& args, RenderOptions& options)
{
    bool outputGiven = false;
    std::optional<OutputFormat> format;
    std::optional<int> bits;

    // Options may come in any order and mixed with inputs; a repeated single-value option keeps
    // its last value, while each --set adds one more pair.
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
        else if (arg == "--progress")
            options.progress = true;
        else if (arg == "--no-dither")
            options.encoding.dither = false;
        else if (arg == "--analyze")
            options.analyze = true;
        else if (arg == "-o" || arg == "--output" || arg == "-O" || arg == "--out-dir" || arg == "-j" || arg == "--jobs"
                 || arg == "--format" || arg == "--bits" || arg == "--preset" || arg == "--set" || arg == "--tail"
                 || arg == "--block" || arg == "--state" || arg == "--save-state" || arg == "--snapshot"
                 || arg == "--rate" || arg == "--json")
        {
            // Each option in this branch takes the next argument as its value even when it starts
            // with '-', so "-o -" names standard output.
            if (i + 1 >= args.size())
                return arg + " needs a value";
            const auto value = args[++i];
            // A value of only spaces is refused here, so each branch below can count on some text.
            if (value.trim().isEmpty())
                return arg + " needs a value, not an empty one";

            if (arg == "-o" || arg == "--output")
            {
                options.output = value;
                outputGiven = true;
            }
            else if (arg == "-O" || arg == "--out-dir")
                options.outDir = value;
            else if (arg == "-j" || arg == "--jobs")
            {
                const auto number = parseNumber (value);
                // Only whole numbers pass: "2.5" fails the floor test and "0" fails the lower
                // bound.
                if (! number || *number != std::floor (*number) || *number < 1.0 || *number > 256.0)
                    return arg + " takes a whole number of workers from 1 to 256, not '" + value + "'";
                options.jobs = (int) *number;
            }
            else if (arg == "--format")
            {
                format = formatNamed (value);
                // formatNamed accepts "aif" for extensions, but this option wants one of the three
                // full names, so "--format aif" is refused.
                if (! format || value.equalsIgnoreCase ("aif"))
                    return "--format takes wav, aiff or flac, not '" + value + "'";
            }
            else if (arg == "--bits")
            {
                const auto number = parseNumber (value);
                if (! number || (*number != 16.0 && *number != 24.0 && *number != 32.0))
                    return "--bits takes 16, 24 or 32, not '" + value + "'";
                bits = (int) *number;
            }
            else if (arg == "--preset")
                options.preset = value;
            else if (arg == "--json")
                options.jsonFile = value;
            else if (arg == "--rate")
            {
                const auto number = parseNumber (value);
                if (! number || *number < 8000.0 || *number > 384000.0)
                    return "--rate takes a sample rate from 8000 to 384000 Hz, not '" + value + "'";
                options.analysisRate = *number;
            }
            else if (arg == "--state")
                options.stateFile = value;
            else if (arg == "--save-state")
                options.saveStateFile = value;
            else if (arg == "--snapshot")
            {
                // A name needs a dot as well as one of these endings, case ignored, so "shot.PNG"
                // passes and a bare "png" does not.
                const auto extension = value.fromLastOccurrenceOf (".", false, false).toLowerCase();
                if (! value.contains (".") || (extension != "png" && extension != "jpg" && extension != "jpeg"))
                    return "--snapshot writes a .png or .jpg picture, not '" + value + "'";
                options.snapshotFile = value;
            }
            else if (arg == "--set")
            {
                // Splits at the first '=', so "mix=a=b" gives ID "mix" and setting "a=b"; both
                // sides are trimmed, and a missing '=', an empty ID or an empty setting is
                // refused.
                const auto id = value.upToFirstOccurrenceOf ("=", false, false).trim();
                const auto setting = value.fromFirstOccurrenceOf ("=", false, false).trim();
                if (! value.contains ("=") || id.isEmpty() || setting.isEmpty())
                    return "--set takes ID=VALUE, not '" + value + "'";
                options.settings.emplace_back (id, setting);
            }
            else if (arg == "--tail")
            {
                // "auto" clears any earlier --tail, so the last one given wins; continue moves to
                // the next argument without parsing a number.
                if (value.trim().equalsIgnoreCase ("auto"))
                {
                    options.tailSeconds.reset();
                    continue;
                }
                const auto number = parseNumber (value);
                // 0 is allowed and means the render stops where the input ends.
                if (! number || *number < 0.0 || *number > 3600.0)
                    return "--tail takes auto or seconds from 0 to 3600, not '" + value + "'";
                options.tailSeconds = *number;
            }
            else // --block
            {
                // Only --block is left of the listed options; an option added to that list without
                // a branch of its own would be parsed as a block size here.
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
        else
            options.inputs.add (arg);
    }

    // The checks from here on run in this order, and the first one that fails becomes the message,
    // so a command with several problems reports only one.
    if (options.jsonFile.isNotEmpty() && ! options.analyze)
        return "--json goes with --analyze";
    // --analyze returns before settleOutputEncoding, since its -o names a .png that the audio
    // extension check would refuse; options.encoding is left unsettled on this path.
    if (options.analyze)
    {
        if (! options.inputs.isEmpty() || options.outDir.isNotEmpty() || options.snapshotFile.isNotEmpty())
            return "--analyze measures the reverb itself: no INPUT, --out-dir or --snapshot";
        if (outputGiven && ! options.output.toLowerCase().endsWith (".png"))
            return "with --analyze, -o writes a .png picture, not '" + options.output + "'";
        return {};
    }

    // With more than one input, -o is refused, --out-dir is required, and "-" may not be one of
    // the inputs.
    if (options.inputs.size() > 1 && outputGiven)
        return "-o names one output; for " + juce::String (options.inputs.size()) + " inputs give --out-dir FOLDER";
    if (options.inputs.size() > 1 && options.outDir.isEmpty())
        return juce::String (options.inputs.size()) + " inputs need --out-dir FOLDER for their outputs";
    if (outputGiven && options.outDir.isNotEmpty())
        return "-o and --out-dir both name the output; give one";
    if (options.inputs.size() > 1 && options.inputs.contains ("-"))
        return "standard input (-) can only be the one INPUT";
    if (options.snapshotFile.isNotEmpty() && outputGiven)
        return "--snapshot writes a picture instead of audio; leave out -o";
    if (options.snapshotFile.isNotEmpty() && options.inputs.size() > 1)
        return "--snapshot pictures one INPUT, not " + juce::String (options.inputs.size());
    // Reading from standard input needs an explicit -o, because the default output name is built
    // from INPUT; --snapshot and --list are exempt since they write no audio file.
    if (options.inputs.contains ("-") && ! outputGiven && options.snapshotFile.isEmpty() && ! options.list)
        return "INPUT - (standard input) needs -o FILE, or -o - for standard output";

    // Reached only by runs without --analyze that passed every check above; its message, empty or
    // not, is the result.
    return settleOutputEncoding (options, format, bits);
}
} // namespace vell
