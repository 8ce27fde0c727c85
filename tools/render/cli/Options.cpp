/*
 * Turns the command line into a RenderOptions, or into the message that refuses it. One table of
 * options drives getopt_long's short and long lists and the --help text, so each option is
 * described once. parseOptions walks getopt_long's results. Switches go through setSwitch, and
 * valued options go through take, which checks and stores each value. --format, --bits and
 * --quality are held aside, because they depend on -o's extension. After the scan, the leftover
 * words become inputs, refuseInapplicable turns away options the chosen mode ignores, and
 * settleOutputEncoding fixes the encoding last. Every check returns a message or an empty string,
 * and the first message ends the parse.
 */
#include "cli/Options.h"

#include "audio/OutputEncoding.h"
#include "files/ByteNames.h"

#include "qor/DecimalText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <getopt.h>
#include <set>
#include <string>

namespace vell
{
namespace
{
// getopt_long returns a long option as 1000 plus this value. That keeps long options apart from
// the short names, which are single characters below 1000.
enum class Id {
    output,
    outDir,
    noClobber,
    jobs,
    format,
    bits,
    quality,
    noDither,
    preset,
    set,
    tail,
    block,
    track,
    record,
    dryRun,
    relative,
    state,
    saveState,
    snapshot,
    analyze,
    rate,
    json,
    list,
    progress,
    quiet,
    version,
    help
};

// Every option, once: the parser and --help (hence the man page) read this.
struct OptionEntry
{
    Id id;
    const char* longName;
    char shortName;       // 0: none
    const char* argument; // nullptr: a switch
    const char* help;     // lines after the first start with \n and are indented under it
};

// The rows are in the order --help prints them, which is not the order of Id. Every Id has exactly
// one row.
const OptionEntry optionTable[] = {
    { Id::output, "output", 'o', "FILE",
      "output file (default: INPUT-vell.wav, or\n"
      "vell-demo.wav); - writes it to standard output;\n"
      "the format follows the extension (.wav, .aiff,\n"
      ".flac, .w64, .caf, .ogg, .opus, .mp3)" },
    { Id::outDir, "out-dir", 'O', "FOLDER", "write each INPUT to FOLDER/NAME-vell.EXT (needed for\nmore than one INPUT)" },
    { Id::noClobber, "no-clobber", 'n', nullptr,
      "leave an audio output that exists as it is, and\n"
      "never replace one: a rerun renders only what is\n"
      "missing (counted as skipped)" },
    { Id::jobs, "jobs", 'j', "N", "with --out-dir: render N files at once (default: one\nper core)" },
    { Id::relative, "relative", 'R', nullptr,
      "with --out-dir: keep each INPUT's folders, as given,\n"
      "under FOLDER (a/x.wav -> FOLDER/a/x-vell.wav)" },
    { Id::format, "format", 0, "FORMAT",
      "output format: wav (RF64 past 4 GiB), aiff, flac,\n"
      "w64, caf, ogg (Vorbis), opus or mp3 (default: by\n"
      "-o's extension, else wav)" },
    { Id::bits, "bits", 0, "16|24|32",
      "sample format: 32 is float, for WAV, W64 and CAF\n"
      "(default: 32 for those, 24 for AIFF and FLAC); the\n"
      "lossy formats keep their own" },
    { Id::quality, "quality", 0, "Q", "ogg, opus, mp3: 0 (smallest) to 10 (best)\n(default: the encoder's own)" },
    { Id::noDither, "no-dither", 0, nullptr, "no TPDF dither before rounding to 16 or 24 bits" },
    { Id::preset, "preset", 0, "NAME|INDEX", "apply a factory preset (see --list)" },
    { Id::set, "set", 0, "ID=VALUE",
      "set a parameter in its own units, e.g. size=85\n"
      "decay=4.5 bypass=on (repeatable; applied after\n"
      "--state and --preset)" },
    { Id::tail, "tail", 0, "auto|SECONDS",
      "what follows the input: auto (default) renders until\n"
      "the reverb has answered and then stayed below\n"
      "-100 dBFS for 100 ms (60 s at most); SECONDS renders\n"
      "exactly that long" },
    { Id::block, "block", 0, "N", "block size in frames, 1 to 65536 (default: 512)" },
    { Id::track, "track", 0, "N",
      "the audio track to read from a file that holds\n"
      "several, 1 to their number (default: the one the\n"
      "file marks as its default, else its first)" },
    { Id::state, "state", 0, "FILE", "load a saved plug-in state before rendering" },
    { Id::saveState, "save-state", 0, "FILE", "save the plug-in state used for the render" },
    { Id::snapshot, "snapshot", 0, "FILE",
      "write a picture of the plug-in window (.png, .jpg),\n"
      "its meters showing the input's first seconds,\n"
      "instead of audio" },
    { Id::analyze, "analyze", 0, nullptr,
      "measure the reverb instead: its impulse response's\n"
      "decay times (T20, T30, EDT) broadband and per\n"
      "octave, first arrival and stereo spread; -o FILE.png\n"
      "draws it" },
    { Id::rate, "rate", 0, "HZ", "with --analyze: the sample rate it measures at\n(default: 48000)" },
    { Id::json, "json", 0, "FILE", "with --analyze: also write the numbers as JSON" },
    { Id::record, "record", 0, "FILE",
      "with --out-dir: write a line of JSON per INPUT to\n"
      "FILE (- for standard output): input, output,\n"
      "outcome (rendered, skipped, failed or planned),\n"
      "frames, seconds, reason" },
    { Id::dryRun, "dry-run", 0, nullptr,
      "with --out-dir: say what would be rendered and what\n"
      "kept (-n), check every path, and render nothing" },
    { Id::list, "list", 0, nullptr, "list parameters and presets, then exit" },
    { Id::progress, "progress", 0, nullptr, "draw the progress bar even when stderr is no terminal" },
    { Id::quiet, "quiet", 'q', nullptr, "only warnings and errors" },
    { Id::version, "version", 0, nullptr, "print the version, then exit" },
    { Id::help, "help", 'h', nullptr, "this text" },
};

// Linear search over the rows. It returns the first row (-o) for an id that has no row.
const OptionEntry& entryFor (Id id)
{
    for (const auto& entry : optionTable)
        if (entry.id == id)
            return entry;
    return optionTable[0];
}

// "-o" where the option has a short name, else "--format": as messages name it.
juce::String nameForMessages (Id id)
{
    const auto& entry = entryFor (id);
    return entry.shortName != 0 ? juce::String ("-") + entry.shortName : juce::String ("--") + entry.longName;
}

// Joins every name with ", " except the last, which is joined with lastJoin. For example, names a,
// b, c with " or " give "a, b or c".
juce::String formatNames (const char* lastJoin)
{
    juce::StringArray names;
    for (const auto& info : outputFormats())
        names.add (info.name);
    return names.joinIntoString (", ", 0, names.size() - 1) + lastJoin + names[names.size() - 1];
}

// "WAV, W64 and CAF": the formats that take this --bits.
juce::String titlesOf (int bits)
{
    juce::StringArray titles;
    for (const auto& other : outputFormats())
        if (std::find (other.bits.begin(), other.bits.end(), bits) != other.bits.end())
            titles.add (other.title);
    return titles.joinIntoString (", ", 0, titles.size() - 1) + " and " + titles[titles.size() - 1];
}

// Checks the output's format and sample format once every option is known.
juce::String settleOutputEncoding (RenderOptions& options, std::optional<OutputFormat> formatOption, std::optional<int> bitsOption,
                                   std::optional<double> qualityOption)
{
    // --format is the starting point. A recognised -o extension either agrees with it or takes its
    // place.
    std::optional<OutputFormat> format = formatOption;
    // An output of "-", or a name without a dot, leaves the choice to --format, or else to wav.
    if (options.output.isNotEmpty() && options.output != "-" && options.output.containsChar ('.'))
    {
        const auto extension = options.output.fromLastOccurrenceOf (".", false, false);
        const auto byName = outputFormatNamed (extension);
        if (byName && format && *byName != *format)
            return "-o '" + printable (options.output) + "' names a " + nameOf (*byName) + " file, --format asks for " + nameOf (*format);
        if (byName)
            format = byName;
        else if (! format)
            return "cannot tell the format of '" + printable (options.output) + "' from its name; name it ."
                + formatNames (" or .").replace (", ", ", .") + ", or give --format";
    }

    options.encoding.format = format.value_or (OutputFormat::wav);
    const auto& info = infoOf (options.encoding.format);
    // A format that lists no bit depths counts as lossy and keeps its own sample format.
    const bool lossy = info.bits.empty();
    if (lossy && bitsOption)
        return juce::String ("--bits is for wav, aiff, flac, w64 and caf; ") + info.title + " keeps its own sample format (see --quality)";
    if (! lossy && qualityOption)
        return juce::String ("--quality is for ogg, opus and mp3; ") + info.title + " is lossless";
    // Without --bits, the format's first listed depth is the default. Lossy formats get 0.
    options.encoding.bits = lossy ? 0 : bitsOption.value_or (info.bits.front());
    options.encoding.quality = qualityOption;
    // The default always passes this check, so only an explicit --bits fails it. For example,
    // --bits 32 with an .aiff output is refused here, and the message lists the formats that take
    // 32.
    if (! lossy && std::find (info.bits.begin(), info.bits.end(), options.encoding.bits) == info.bits.end())
        return "--bits " + juce::String (options.encoding.bits) + (options.encoding.bits == 32 ? " (float)" : "") + " is for "
            + titlesOf (options.encoding.bits) + "; " + info.title + " takes 16 or 24";
    return {};
}

// A whole number from lowest to highest, or nothing.
std::optional<int> wholeNumber (const juce::String& text, int lowest, int highest)
{
    // Accepts "4.0" as 4 but refuses "2.5". Both ends of the range are inclusive.
    const auto number = parseNumber (text);
    if (! number || *number != std::floor (*number) || *number < lowest || *number > highest)
        return std::nullopt;
    return (int) *number;
}

// One option's value into the options; an error message or "".
juce::String take (Id id, const juce::String& value, RenderOptions& options, std::optional<OutputFormat>& format, std::optional<int>& bits,
                   std::optional<double>& quality)
{
    // Applies to every valued option before any per-option check, so -o "" or --tail "  " is
    // refused here.
    const auto name = nameForMessages (id);
    if (value.trim().isEmpty())
        return name + " needs a value, not an empty one";

    switch (id)
    {
        case Id::output:
            options.output = value;
            break;
        case Id::outDir:
            options.outDir = value;
            break;
        case Id::preset:
            options.preset = value;
            break;
        case Id::record:
            options.recordFile = value;
            break;
        case Id::json:
            options.jsonFile = value;
            break;
        case Id::state:
            options.stateFile = value;
            break;
        case Id::saveState:
            options.saveStateFile = value;
            break;
        case Id::jobs:
        {
            // Only --jobs can set jobs, so the default of 0 stays unless a value from 1 to 256 is
            // given.
            const auto number = wholeNumber (value, 1, 256);
            if (! number)
                return name + " takes a whole number of workers from 1 to 256, not '" + value + "'";
            options.jobs = *number;
            break;
        }
        // --format refuses "aif" whatever outputFormatNamed returns for it. -o's extension goes
        // through outputFormatNamed without this check.
        case Id::format:
            format = outputFormatNamed (value);
            if (! format || value.equalsIgnoreCase ("aif"))
                return "--format takes " + formatNames (" or ") + ", not '" + value + "'";
            break;
        case Id::quality:
        {
            // Fractions are allowed, and 0 and 10 are both accepted.
            const auto number = parseNumber (value);
            if (! number || *number < 0.0 || *number > 10.0)
                return "--quality takes a number from 0 (smallest) to 10 (best), not '" + value + "'";
            quality = *number;
            break;
        }
        case Id::bits:
        {
            const auto number = parseNumber (value);
            // "24.0" passes as 24, because the value is compared as a number.
            if (! number || (*number != 16.0 && *number != 24.0 && *number != 32.0))
                return "--bits takes 16, 24 or 32, not '" + value + "'";
            bits = (int) *number;
            break;
        }
        case Id::rate:
        {
            const auto number = parseNumber (value);
            if (! number || *number < 8000.0 || *number > 384000.0)
                return "--rate takes a sample rate from 8000 to 384000 Hz, not '" + value + "'";
            options.analysisRate = *number;
            break;
        }
        case Id::snapshot:
        {
            // The extension is compared in lower case, so "shot.PNG" and "x.JPEG" pass. A name
            // with no dot at all is refused.
            const auto extension = value.fromLastOccurrenceOf (".", false, false).toLowerCase();
            if (! value.contains (".") || (extension != "png" && extension != "jpg" && extension != "jpeg"))
                return "--snapshot writes a .png or .jpg picture, not '" + printable (value) + "'";
            options.snapshotFile = value;
            break;
        }
        case Id::set:
        {
            // The split is at the first "=", so "mix=a=b" gives the id "mix" and the value "a=b".
            // Both sides are trimmed.
            const auto settingId = value.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto setting = value.fromFirstOccurrenceOf ("=", false, false).trim();
            if (! value.contains ("=") || settingId.isEmpty() || setting.isEmpty())
                return "--set takes ID=VALUE, not '" + value + "'";
            // Repeated --set values are appended in command-line order, so a later --set for the
            // same id comes after an earlier one.
            options.settings.emplace_back (settingId, setting);
            break;
        }
        case Id::tail:
        {
            // The last --tail wins. "--tail 5 --tail auto" goes back to auto, and the check
            // ignores case.
            if (value.trim().equalsIgnoreCase ("auto"))
            {
                options.tailSeconds.reset();
                break;
            }
            const auto number = parseNumber (value);
            // 0 is accepted and means no tail after the input.
            if (! number || *number < 0.0 || *number > 3600.0)
                return "--tail takes auto or seconds from 0 to 3600, not '" + value + "'";
            options.tailSeconds = *number;
            break;
        }
        case Id::track:
        {
            const auto number = wholeNumber (value, 1, 1000);
            if (! number)
                return "--track takes a track number from 1, not '" + value + "'";
            options.track = *number;
            break;
        }
        case Id::block:
        {
            const auto number = wholeNumber (value, 1, 65536);
            if (! number)
                return "--block takes a whole number of frames from 1 to 65536, not '" + value + "'";
            options.blockSize = *number;
            break;
        }
        // Switches are listed so that the switch names every Id. take is never called for them.
        case Id::noDither:
        case Id::noClobber:
        case Id::dryRun:
        case Id::relative:
        case Id::analyze:
        case Id::list:
        case Id::progress:
        case Id::quiet:
        case Id::version:
        case Id::help:
            break; // switches: setSwitch()
    }
    return {};
}

// Each flag is ORed in, so repeating a switch changes nothing and no switch can be turned back
// off. --no-dither is the one switch that clears a value.
void setSwitch (Id id, RenderOptions& options)
{
    options.help = options.help || id == Id::help;
    options.version = options.version || id == Id::version;
    options.list = options.list || id == Id::list;
    options.quiet = options.quiet || id == Id::quiet;
    options.progress = options.progress || id == Id::progress;
    options.analyze = options.analyze || id == Id::analyze;
    options.dryRun = options.dryRun || id == Id::dryRun;
    options.relative = options.relative || id == Id::relative;
    options.noClobber = options.noClobber || id == Id::noClobber;
    if (id == Id::noDither)
        options.encoding.dither = false;
}

// Options that mean nothing in the mode the command line chose.
juce::String refuseInapplicable (const RenderOptions& options, const std::set<Id>& given)
{
    // Returns the first id in the list that was given, so the message names an option by list
    // order, not by where it stood on the command line.
    const auto firstOf = [&given] (std::initializer_list<Id> ids) -> std::optional<Id>
    {
        for (const auto id : ids)
            if (given.count (id) != 0)
                return id;
        return std::nullopt;
    };

    if (! options.analyze)
    {
        if (const auto id = firstOf ({ Id::rate, Id::json }))
            return nameForMessages (*id) + " goes with --analyze";
    }
    else if (const auto id = firstOf ({ Id::outDir, Id::noClobber, Id::jobs, Id::format, Id::bits, Id::quality, Id::noDither, Id::tail,
                                        Id::block, Id::track, Id::snapshot, Id::progress }))
        return "--analyze measures the reverb itself; " + nameForMessages (*id) + " does not apply to it";

    if (options.snapshotFile.isNotEmpty())
        if (const auto id = firstOf ({ Id::noClobber, Id::jobs, Id::format, Id::bits, Id::quality, Id::noDither, Id::tail, Id::progress }))
            return "--snapshot writes a picture instead of audio; " + nameForMessages (*id) + " does not apply to it";

    // Batch-only options need --out-dir. They are also refused with --analyze or --snapshot,
    // because neither of those is a batch.
    if (options.outDir.isEmpty() || options.analyze || options.snapshotFile.isNotEmpty())
        if (const auto id = firstOf ({ Id::record, Id::dryRun, Id::relative }))
            return nameForMessages (*id) + " goes with --out-dir: it is about a batch of files";

    // The analyze and snapshot cases were already reported above with their own messages. This
    // catches -j on an ordinary single render.
    if (options.outDir.isEmpty() && given.count (Id::jobs) != 0 && ! options.analyze && options.snapshotFile.isEmpty())
        return "-j renders several files at once, with --out-dir; one output needs no workers";
    return {};
}
} // namespace

// The decimal prefix must cover the whole trimmed text, so trailing words fail. strtod then reads
// the same text, and a value that overflows to infinity (say "1e999") is refused.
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

// Case-insensitive after trimming. Any other word, such as "yes", gives nothing.
std::optional<bool> parseSwitch (const juce::String& text)
{
    const auto word = text.trim().toLowerCase();
    if (word == "1" || word == "on" || word == "true")
        return true;
    if (word == "0" || word == "off" || word == "false")
        return false;
    return std::nullopt;
}

std::string usageText()
{
    std::string text = "usage: vell-render [options] [INPUT] [-o OUTPUT]\n"
                       "       vell-render [options] INPUT... -O FOLDER\n"
                       "       vell-render --analyze [options] [-o PICTURE.png] [--json FILE]\n"
                       "Runs QOR VELL over audio files (mono or stereo) and writes each with its\n"
                       "reverb tail, at the input's sample rate. Without INPUT it renders a short\n"
                       "built-in demo. INPUT - reads an audio file from standard input.\n"
                       "\n";

    // Help text starts at column 26. For example, "  -o, --output FILE" is 19 characters and is
    // padded with 7 spaces. A left part that would leave fewer than two spaces puts its help on
    // the next line instead.
    constexpr size_t helpColumn = 26;
    for (const auto& entry : optionTable)
    {
        std::string left = "  ";
        left += entry.shortName != 0 ? std::string ("-") + entry.shortName + ", " : "";
        left += std::string ("--") + entry.longName;
        if (entry.argument != nullptr)
            left += std::string (" ") + entry.argument;

        text += left;
        if (left.size() + 2 > helpColumn)
            text += "\n" + std::string (helpColumn, ' ');
        else
            text += std::string (helpColumn - left.size(), ' ');

        // Each \n in a help string becomes a newline plus 26 spaces, which lines the continuation
        // up under the first line.
        for (const char* c = entry.help; *c != 0; ++c)
            text += *c == '\n' ? "\n" + std::string (helpColumn, ' ') : std::string (1, *c);
        text += "\n";
    }

    // What libsndfile reads, in its own words, wrapped; then FFmpeg's share.
    text += "\nInput formats, found from the content (as libsndfile names them):\n";
    // Lines start with one space. Each name gets a leading space, and a comma unless it is the
    // last. A line is flushed before a name would take it past 78 characters.
    std::string line = " ";
    const auto formats = readableFormats();
    for (int i = 0; i < formats.size(); ++i)
    {
        const auto word = " " + formats[i].toStdString() + (i + 1 < formats.size() ? "," : "");
        if (line.size() + word.size() > 78)
        {
            text += line + "\n";
            line = " ";
        }
        line += word;
    }
    text += line + "\n";
    text += "and through FFmpeg: MP3, AAC and ALAC (M4A, MP4, CAF), Ogg Vorbis, Opus\n"
            "and FLAC (chained streams too), Matroska/WebM, and the audio of MP4, MOV,\n"
            "MKV, WebM and Ogg videos. Each is decoded to its end at its own rate.\n";

    text += "\n"
            "Long options also take their value after '=' (--tail=5), short ones bundled\n"
            "or attached (-qj2, -oout.wav); '--' ends the options.\n"
            "\n"
            "vell-render never writes over a file it reads, nor over one you may not\n"
            "write. Files are written whole or not at all; devices and pipes are written\n"
            "as they are.\n"
            "\n"
            "Exit codes: 0 done; 1 a file could not be read, written or rendered;\n"
            "2 a usage error; 129, 130, 143 interrupted (SIGHUP, SIGINT, SIGTERM).\n";
    return text;
}

juce::String parseOptions (const juce::StringArray& args, RenderOptions& options)
{
    // getopt_long wants argv as the system gave it: the bytes of each argument.
    std::vector<std::string> bytes { "vell-render" };
    for (const auto& arg : args)
        bytes.push_back (nameBytes (arg));
    // argv points into the strings held by bytes. bytes is not resized after this, so the pointers
    // stay valid while getopt permutes argv.
    std::vector<char*> argv;
    for (auto& b : bytes)
        argv.push_back (b.data());
    argv.push_back (nullptr);

    // With the leading ':', a missing value comes back as ':' instead of '?'. opterr = 0 stops
    // getopt printing its own messages.
    std::string shortOptions = ":"; // ':' for a missing value, '?' for an unknown option
    std::vector<option> longOptions;
    for (const auto& entry : optionTable)
    {
        const int hasArgument = entry.argument != nullptr ? required_argument : no_argument;
        if (entry.shortName != 0)
            shortOptions += std::string (1, entry.shortName) + (hasArgument ? ":" : "");
        // flag is nullptr, so getopt_long returns the val of 1000 + id for a long option.
        longOptions.push_back ({ entry.longName, hasArgument, nullptr, 1000 + (int) entry.id });
    }
    longOptions.push_back ({ nullptr, 0, nullptr, 0 });

    std::optional<OutputFormat> format;
    std::optional<int> bits;
    std::optional<double> quality;
    std::set<Id> given;

    // GNU getopt reads optind = 0 as a full reinitialisation of its scan, not just a restart at
    // the first word.
    optind = 0; // a fresh scan, also when called again
    opterr = 0;
    for (;;)
    {
        // argc leaves out the trailing nullptr.
        const int c = getopt_long ((int) bytes.size(), argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (c == -1)
            break;

        // GNU getopt reorders argv as it goes: the word it just read is behind optind.
        const auto offending = [&] { return argumentText (argv[(size_t) juce::jlimit (1, (int) bytes.size() - 1, optind - 1)]); };
        // A word the option syntax does not allow: where to look, on a second line, as GNU tools say it.
        const auto syntaxError = [] (const juce::String& message) { return message + "\nTry 'vell-render --help' for more information."; };
        // There are three cases. An optopt of 1000 or more is a long switch that was given
        // "=value". Another nonzero optopt is an unknown short letter. Zero is an unknown or
        // ambiguous long option.
        if (c == '?')
        {
            if (optopt >= 1000)
                return syntaxError (juce::String ("--") + entryFor ((Id) (optopt - 1000)).longName + " takes no value");
            if (optopt != 0)
                return syntaxError ("unknown option '-" + juce::String::charToString ((juce::juce_wchar) optopt) + "'");
            // GNU getopt resolves a unique prefix such as "--sn" to --snapshot on its own. "--s"
            // matches several long names (--set, --state, ...), so they are all listed.
            const auto word = offending().upToFirstOccurrenceOf ("=", false, false);
            juce::StringArray candidates;
            for (const auto& entry : optionTable)
                if (word.length() > 2 && (juce::String ("--") + entry.longName).startsWith (word))
                    candidates.add (juce::String ("--") + entry.longName);
            if (candidates.size() > 1)
                return syntaxError ("option '" + word + "' is ambiguous (" + candidates.joinIntoString (", ") + ")");
            return syntaxError ("unknown option '" + printable (word) + "'");
        }
        // optopt is either a long option's 1000 + id or a short letter. A short letter is only
        // compared against rows that have one.
        if (c == ':')
        {
            for (const auto& entry : optionTable)
                if (optopt == 1000 + (int) entry.id || (optopt != 0 && optopt == entry.shortName))
                    return syntaxError (nameForMessages (entry.id) + " needs a value");
            return syntaxError ("an option needs a value");
        }

        // Here c is always a code from the table, so the help default is always overwritten.
        Id id = Id::help;
        for (const auto& entry : optionTable)
            if (c == 1000 + (int) entry.id || (entry.shortName != 0 && c == entry.shortName))
                id = entry.id;
        // Records which options appeared at all. refuseInapplicable and the -o checks below read
        // this, not the stored values.
        given.insert (id);

        if (entryFor (id).argument == nullptr)
            setSwitch (id, options);
        else if (const auto error = take (id, argumentText (optarg), options, format, bits, quality); error.isNotEmpty())
            return error;
    }

    // After getopt's permutation, the operands follow optind in their original order, including
    // the words after "--".
    for (int i = optind; i < (int) bytes.size(); ++i)
    {
        if (*argv[(size_t) i] == 0)
            return "an empty argument is not a file name";
        options.inputs.add (argumentText (argv[(size_t) i]));
    }

    // --help and --version skip every later check, even when other options would clash.
    if (options.help || options.version)
        return {};
    if (const auto error = refuseInapplicable (options, given); error.isNotEmpty())
        return error;

    const bool outputGiven = given.count (Id::output) != 0;
    if (options.analyze)
    {
        if (! options.inputs.isEmpty())
            return "--analyze measures the reverb itself: no INPUT";
        // The comparison ignores case, so "-o DECAY.PNG" is accepted.
        if (outputGiven && ! options.output.toLowerCase().endsWith (".png"))
            return "with --analyze, -o writes a .png picture, not '" + printable (options.output) + "'";
        return {};
    }

    // The -o clash is reported before the missing --out-dir, so several inputs with -o get the
    // message about -o.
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
    // --list and --snapshot are exempt, since neither writes rendered audio.
    if (options.inputs.contains ("-") && ! outputGiven && options.snapshotFile.isEmpty() && ! options.list)
        return "INPUT - (standard input) needs -o FILE, or -o - for standard output";

    // The encoding is settled in every non-analyze mode, so a bad --bits is refused even with
    // --snapshot.
    return settleOutputEncoding (options, format, bits, quality);
}
} // namespace vell
