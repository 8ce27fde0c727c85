// Strict options: decimal numbers only, switches by name, no empty values,
// GNU forms, no option outside its mode, and the exit codes --help promises.

#include "ToolTestHelpers.h"

#include "cli/Options.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace vell::test;

namespace
{
// Each accepted string must parse to exactly the listed double. Surrounding spaces, a leading plus
// sign and a bare leading or trailing point all count as decimal. The refused strings must give an
// empty optional, not a partial value: hex, non-finite words, overflow, repeated points or signs,
// trailing letters and a comma as the decimal mark.
TEST (Options, NumbersAreDecimalOnly)
{
    const struct
    {
        const char* text;
        // EXPECT_EQ compares doubles exactly. "2.5e-1" can still equal 0.25 because 0.25 is a
        // power of two and has an exact binary form.
        double value;
    } accepted[] = {
        { "72", 72.0 }, { "-1.5", -1.5 }, { "2.5e-1", 0.25 }, { " 3 ", 3.0 }, { ".5", 0.5 }, { "5.", 5.0 }, { "+4", 4.0 },
    };
    for (const auto& a : accepted)
        EXPECT_EQ (vell::parseNumber (a.text), a.value) << a.text;

    // "5abc" must not be read as 5, and "1e999" overflows a double, so it must be refused rather
    // than turned into infinity.
    for (const auto* text : { "", " ", "0x10", "inf", "nan", "1e999", "1.2.3", "5abc", "+", ".", "e5", "1e", "--5", "1,5" })
        EXPECT_FALSE (vell::parseNumber (text).has_value()) << "'" << text << "'";
}

// The words match in any case, as "ON" and "True" show. Only whole words count: "onn" and "yes"
// are refused. Of the numbers, only 0 and 1 are switches, so 0.5 and 2 are refused too.
TEST (Options, SwitchesTakeTheirWords)
{
    for (const auto* on : { "1", "on", "true", "ON", "True" })
        EXPECT_EQ (vell::parseSwitch (on), true) << on;
    for (const auto* off : { "0", "off", "false", "Off" })
        EXPECT_EQ (vell::parseSwitch (off), false) << off;
    // The empty string is refused, so an empty switch value never falls back to on or off.
    for (const auto* neither : { "0.5", "yes", "", "2", "onn" })
        EXPECT_FALSE (vell::parseSwitch (neither).has_value()) << neither;
}

// Each case pairs a command line with a fragment its error must contain. contains() rather than
// equality lets the message carry more than the tested fragment.
TEST (Options, MalformedCommandLinesAreRefused)
{
    const struct
    {
        // The arguments after the program name, as parseOptions receives them.
        juce::StringArray args;
        const char* mentions;
    } cases[] = {
        { { "in.wav", "--preset", "" }, "--preset needs a value" },
        { { "in.wav", "-o", "" }, "-o needs a value" },
        { { "in.wav", "--state", " " }, "--state needs a value" },
        { { "in.wav", "--set", "size=" }, "ID=VALUE" },
        { { "in.wav", "--snapshot", "w.gif" }, "--snapshot writes a .png or .jpg" },
        { { "in.wav", "--snapshot", "png" }, "--snapshot writes a .png or .jpg" },
        { { "in.wav", "--snapshot", "w.png", "-o", "x.wav" }, "leave out -o" },
        { { "-" }, "needs -o" },
        { { "in.wav", "" }, "empty argument" },
        { { "in.wav", "--tail", "0x10" }, "--tail" },
        { { "in.wav", "--block", "1e9" }, "--block" },
        { { "a.wav", "b.wav" }, "need --out-dir" },
        { { "a.wav", "b.wav", "-O", "out", "-o", "x.wav" }, "-o names one output" },
        { { "a.wav", "-", "-O", "out" }, "standard input (-) can only be the one INPUT" },
        { { "a.wav", "-o", "x.m4a" },
          "cannot tell the format of 'x.m4a' from its name; name it .wav, .aiff, .flac, .w64, .caf, .ogg, .opus or .mp3" },
        { { "a.wav", "-o", "x.flac", "--format", "wav" }, "names a FLAC file, --format asks for WAV" },
        { { "a.wav", "-o", "x.flac", "--bits", "32" }, "--bits 32 (float) is for WAV, W64 and CAF; FLAC takes 16 or 24" },
        { { "a.wav", "-o", "x.aiff", "--bits", "32" }, "--bits 32 (float) is for WAV, W64 and CAF; AIFF takes 16 or 24" },
        { { "a.wav", "--format", "m4a" }, "--format takes wav, aiff, flac, w64, caf, ogg, opus or mp3, not 'm4a'" },
        { { "a.wav", "-o", "x.opus", "--bits", "16" }, "--bits is for wav, aiff, flac, w64 and caf; Opus keeps its own" },
        { { "a.wav", "-o", "x.flac", "--quality", "5" }, "--quality is for ogg, opus and mp3; FLAC is lossless" },
        { { "a.wav", "-o", "x.mp3", "--quality", "11" }, "--quality takes a number from 0 (smallest) to 10 (best), not '11'" },
        { { "--analyze", "--quality", "3" }, "--quality does not apply" },
        { { "a.wav", "--bits", "20" }, "--bits takes 16, 24 or 32" },
        { { "a.wav", "-j", "0" }, "-j takes a whole number" },
        { { "a.wav", "--tail", "forever" }, "--tail takes auto or seconds" },
    };
    for (const auto& c : cases)
    {
        // A fresh RenderOptions for each case, so nothing set by an earlier case carries over.
        vell::RenderOptions options;
        // parseOptions returns the error text; an empty string means the command line was
        // accepted.
        const auto error = vell::parseOptions (c.args, options);
        EXPECT_TRUE (error.contains (c.mentions)) << c.args.joinIntoString (" ") << " -> " << error;
    }

    // The control case: an uppercase ".JPEG" is accepted for --snapshot, and a switch value is
    // stored as the word given.
    vell::RenderOptions options;
    EXPECT_EQ (vell::parseOptions ({ "in.wav", "--snapshot", "W.JPEG", "--set", "bypass=on" }, options), "");
    // settings holds the ID and VALUE pairs in the order given, so front() is the only --set here.
    EXPECT_EQ (options.settings.front().second, "on");
}

// Each case holds a command line, a predicate over the parsed options and a label. The case must
// parse with an empty error, and its predicate must hold. The forms are those of getopt_long:
// --opt=value, bundled short flags as in -qj2, a value attached to a short option as in -oout.wav,
// -- ending the options so that -x.wav is an input, and options after operands.
TEST (Options, TakeTheFormsOfGnuTools)
{
    const struct
    {
        // "--set=size=80" splits at the first '=' for the option, then again for ID and VALUE. The
        // extension picks the format in any case: .flac defaults to 24 bits and .CAF to 32. mp3
        // leaves bits at 0 and takes --quality instead.
        juce::StringArray args;
        // Returns true when the parsed options show the property the case is about.
        std::function<bool (const vell::RenderOptions&)> holds;
        const char* what;
    } cases[] = {
        { { "--tail=5", "in.wav" }, [] (auto& o) { return o.tailSeconds == 5.0; }, "--opt=value" },
        { { "in.wav", "--set=size=80" },
          [] (auto& o) { return o.settings.size() == 1 && o.settings[0].first == "size" && o.settings[0].second == "80"; },
          "--set=ID=VALUE" },
        { { "in.wav", "--output=o.flac" },
          [] (auto& o) { return o.output == "o.flac" && o.encoding.format == vell::OutputFormat::flac && o.encoding.bits == 24; },
          "--output=" },
        { { "in.wav", "-o", "o.CAF" },
          [] (auto& o) { return o.encoding.format == vell::OutputFormat::caf && o.encoding.bits == 32; },
          "caf" },
        { { "in.wav", "-o", "o.mp3", "--quality=2.5" },
          [] (auto& o) { return o.encoding.format == vell::OutputFormat::mp3 && o.encoding.quality == 2.5 && o.encoding.bits == 0; },
          "mp3 with a quality" },
        { { "in.wav", "-o", "-", "--format", "w64", "--bits", "16" },
          [] (auto& o) { return o.encoding.format == vell::OutputFormat::w64 && o.encoding.bits == 16; },
          "w64 by --format" },
        { { "-qj2", "a.wav", "b.wav", "-O", "d" }, [] (auto& o) { return o.quiet && o.jobs == 2 && o.inputs.size() == 2; }, "bundled" },
        { { "-oout.wav", "in.wav" },
          [] (auto& o) { return o.output == "out.wav" && o.inputs == juce::StringArray { "in.wav" }; },
          "attached" },
        { { "-q", "--", "-x.wav" }, [] (auto& o) { return o.inputs == juce::StringArray { "-x.wav" }; }, "-- ends the options" },
        { { "in.wav", "-q", "--tail", "auto" },
          [] (auto& o) { return o.quiet && ! o.tailSeconds && o.inputs.size() == 1; },
          "options after operands" },
        { { "--analyze", "--rate=96000", "--json=m.json" },
          [] (auto& o) { return o.analyze && o.analysisRate == 96000.0 && o.jsonFile == "m.json"; },
          "analysis" },
    };
    // The error and the predicate are checked separately, so a case that parses with an error
    // still reports which property failed.
    for (const auto& c : cases)
    {
        vell::RenderOptions options;
        const auto error = vell::parseOptions (c.args, options);
        EXPECT_EQ (error, "") << c.what;
        EXPECT_TRUE (c.holds (options)) << c.what << ": " << c.args.joinIntoString (" ");
    }
}

// These errors are matched by prefix with startsWith, so each message must begin with the given
// text. The cases cover options outside their mode, a value given to a flag, and an ambiguous
// abbreviation that lists its candidates. They also cover unknown long and short options, and an
// option with its value missing at the end.
TEST (Options, ThoseThatDoNotApplyAreUsageErrors)
{
    const struct
    {
        juce::StringArray args;
        const char* error;
    } cases[] = {
        { { "in.wav", "--rate", "44100" }, "--rate goes with --analyze" },
        { { "in.wav", "--json", "m.json" }, "--json goes with --analyze" },
        { { "--analyze", "--tail", "3" }, "--analyze measures the reverb itself; --tail does not apply to it" },
        { { "--analyze", "--bits", "16" }, "--analyze measures the reverb itself; --bits does not apply to it" },
        { { "in.wav", "--snapshot", "w.png", "--bits", "16" }, "--snapshot writes a picture instead of audio; --bits does not apply" },
        { { "in.wav", "-j", "2" }, "-j renders several files at once, with --out-dir" },
        { { "in.wav", "--quiet=1" }, "--quiet takes no value" },
        { { "in.wav", "--out", "x.wav" }, "option '--out' is ambiguous (--output, --out-dir)" },
        { { "in.wav", "--colour" }, "unknown option '--colour'" },
        { { "in.wav", "-Z" }, "unknown option '-Z'" },
        { { "in.wav", "-o" }, "-o needs a value" },
        { { "in.wav", "--tail" }, "--tail needs a value" },
    };
    for (const auto& c : cases)
    {
        vell::RenderOptions options;
        // parseOptions is called a second time only to print the message when the check fails.
        EXPECT_TRUE (vell::parseOptions (c.args, options).startsWith (c.error))
            << c.args.joinIntoString (" ") << " -> " << vell::parseOptions (c.args, options);
    }
}

TEST (Options, HelpFitsEightyColumns)
{
    // usageText is read line by line with getline.
    std::istringstream lines (vell::usageText());
    int count = 0;
    // Each line may have at most 79 characters, so it fits an 80-column terminal without wrapping.
    for (std::string line; std::getline (lines, line); ++count)
        EXPECT_LE (line.size(), 79u) << line;
    // A lower bound on the line count catches help text that is cut short or empty.
    EXPECT_GT (count, 40);

    // The input formats are the library's own list, in its words.
    const auto text = vell::usageText();
    // The names are searched for only from this heading onward, so a name that appears earlier in
    // the help cannot satisfy the check.
    const auto formats = text.find ("Input formats, found from the content (as libsndfile names them):\n");
    ASSERT_NE (formats, std::string::npos);
    for (const auto* name : { "WAV (Microsoft)", "RF64 (RIFF 64)", "FLAC (Free Lossless Audio Codec)", "OGG (OGG Container format)",
                              "MPEG-1/2 Audio", "W64 (SoundFoundry WAVE 64)", "CAF (Apple Core Audio File)" })
        EXPECT_NE (text.find (name, formats), std::string::npos) << name;
    EXPECT_NE (text.find ("through FFmpeg: MP3, AAC and ALAC", formats), std::string::npos);
    // This search covers the whole text, not only the part after the heading, so header-less raw
    // audio must not be listed anywhere.
    EXPECT_EQ (text.find ("RAW (header-less)"), std::string::npos); // cannot be told from its bytes
}

TEST (Options, StandardOutputThatCannotBeWritten)
{
    ScratchFolder folder;
    // A two-channel input of 44100 frames for the broken-pipe run at the end.
    writeAudio (folder / "in.wav", noise (2, 44100));

    // A full device (like /dev/full, made for the test): --help, --version and --list fail with one line.
    if (::mknod ((folder / "full").c_str(), S_IFCHR | 0666, ::makedev (1, 7)) == 0)
        for (const auto* option : { "--help", "--version", "--list" })
        {
            // mknod can be refused; when it is, this block is skipped and only the
            // closed-descriptor and broken-pipe cases run.
            ToolLaunch launch { { option }, folder.path() };
            // With standard output sent to a full device, the first write fails with the error
            // text "No space left on device".
            launch.stdoutTo = folder / "full";
            const auto run = runTool (launch);
            EXPECT_EQ (run.exitCode, 1) << option;
            // The exit code is 1, a file that could not be written, not 2, because the command
            // line itself is valid.
            EXPECT_EQ (run.err, "vell-render: error: writing 'standard output' failed: No space left on device\n") << option;
        }

    // Started with standard output closed: the same, at once, whatever the tool opened meanwhile.
    for (const auto* option : { "--help", "--version", "--list" })
    {
        ToolLaunch launch { { option }, folder.path() };
        // The child starts with descriptor 1 closed, so a write to standard output fails with the
        // error text "Bad file descriptor".
        launch.closed = { 1 };
        const auto run = runTool (launch);
        EXPECT_EQ (run.exitCode, 1) << option;
        EXPECT_EQ (run.err, "vell-render: error: writing 'standard output' failed: Bad file descriptor\n") << option;
    }

    // A reader that goes away: the render ends quietly, by SIGPIPE, as filters do, and leaves nothing behind.
    ToolLaunch launch { { "in.wav", "-o", "-", "--tail", "30" }, folder.path() };
    // The reading end of the pipe goes away at once. With a 30-second tail, the render is still
    // writing when that happens.
    launch.closeStdoutAtOnce = true;
    // A snapshot of the folder before the run. Comparing it afterwards shows that no partial or
    // temporary file was left.
    const auto before = describeFolder (folder.path());
    const auto run = runTool (launch);
    // 128 plus the signal number is how a shell reports a process ended by a signal.
    EXPECT_EQ (run.exitCode, 128 + SIGPIPE);
    // Empty stderr shows that the process ended by the signal; it did not catch the write error
    // and print a message.
    EXPECT_EQ (run.err, "");
    EXPECT_EQ (describeFolder (folder.path()), before);
}

TEST (Options, VersionHelpAndExitCodes)
{
    const auto version = runTool ({ { "--version" }, {} });
    EXPECT_EQ (version.exitCode, 0);
    // VELL_VERSION comes from the build. The line is the program name, the package name in
    // parentheses, the version and exactly one newline.
    EXPECT_EQ (version.out, std::string ("vell-render (QOR VELL) ") + VELL_VERSION + "\n");

    // A command line that does not parse: its error, and where to look, as GNU tools say it.
    const auto unknown = runTool ({ { "in.wav", "--colour" }, {} });
    // 2 is the usage-error code, separate from 1, which is for files that could not be read,
    // written or rendered.
    EXPECT_EQ (unknown.exitCode, 2);
    EXPECT_EQ (unknown.err, "vell-render: error: unknown option '--colour'\nTry 'vell-render --help' for more information.\n");

    const auto help = runTool ({ { "--help" }, {} });
    EXPECT_EQ (help.exitCode, 0);
    // The help must end with a newline, so its last line is complete.
    EXPECT_EQ (help.out.back(), '\n');
    for (const auto* text :
         { "Exit codes: 0 done; 1 a file could not be read, written or rendered;", "2 a usage error", "129, 130, 143 interrupted" })
        EXPECT_NE (help.out.find (text), std::string::npos) << text;

    ScratchFolder folder;
    // A 1000-frame stereo input at the default rate of 44100 Hz. Its length sets the expected
    // output length below.
    writeAudio (folder / "in.wav", noise (2, 1000));
    const struct
    {
        std::vector<std::string> args;
        int exitCode;
    } runs[] = {
        { { "in.wav", "--set", "bypass=0.5" }, 2 },
        { { "in.wav", "--set", "size=0x10" }, 2 },
        { { "in.wav", "--set", "colour=3" }, 2 },
        { { "in.wav", "--preset", "Cathedral" }, 2 },
        { { "missing.wav" }, 1 },
    };
    // A half-value switch, a hex number, an unknown ID and an unknown preset are usage errors, so
    // they exit with 2. A missing input file is a read failure, so it exits with 1.
    for (const auto& r : runs)
    {
        // The working folder is the scratch folder, so the relative names resolve there.
        const auto run = runTool ({ r.args, folder.path() });
        EXPECT_EQ (run.exitCode, r.exitCode) << r.args.back() << ": " << run.err;
        EXPECT_TRUE (isOneErrorLine (run.err)) << run.err;
    }

    // bypass=on renders the input unchanged, then silence.
    const auto bypassed = runTool ({ { "in.wav", "-o", "out.wav", "--set", "bypass=on", "--tail", "0.1", "-q" }, folder.path() });
    ASSERT_EQ (bypassed.exitCode, 0) << bypassed.err;
    const auto in = readAudio (readBytes (folder / "in.wav"));
    const auto out = readAudio (readBytes (folder / "out.wav"));
    // 0.1 s at 44100 Hz is 4410 frames of tail after the 1000 input frames.
    ASSERT_EQ (out.getNumSamples(), 1000 + 4410);
    // The first, a middle and the last input frame are checked on channel 1 with exact equality,
    // since bypass must leave every bit as it was.
    for (int i : { 0, 500, 999 })
        EXPECT_EQ (out.getSample (1, i), in.getSample (1, i)) << i;
    // getMagnitude over frames 1000 to 5409 is the peak of the whole tail, and it must be exactly
    // zero.
    EXPECT_EQ (out.getMagnitude (1000, 4410), 0.0f);
}
} // namespace
