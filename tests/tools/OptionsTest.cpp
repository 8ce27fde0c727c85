// Strict options: decimal numbers only, switches by name, no empty values,
// and the exit codes --help promises.

#include "ToolTestHelpers.h"

#include "Options.h"

#include <gtest/gtest.h>

using namespace vell::test;

namespace
{
TEST (Options, NumbersAreDecimalOnly)
{
    const struct { const char* text; double value; } accepted[] = {
        { "72", 72.0 }, { "-1.5", -1.5 }, { "2.5e-1", 0.25 }, { " 3 ", 3.0 }, { ".5", 0.5 }, { "5.", 5.0 }, { "+4", 4.0 },
    };
    for (const auto& a : accepted)
        EXPECT_EQ (vell::parseNumber (a.text), a.value) << a.text;

    for (const auto* text : { "", " ", "0x10", "inf", "nan", "1e999", "1.2.3", "5abc", "+", ".", "e5", "1e", "--5", "1,5" })
        EXPECT_FALSE (vell::parseNumber (text).has_value()) << "'" << text << "'";
}

TEST (Options, SwitchesTakeTheirWords)
{
    for (const auto* on : { "1", "on", "true", "ON", "True" })
        EXPECT_EQ (vell::parseSwitch (on), true) << on;
    for (const auto* off : { "0", "off", "false", "Off" })
        EXPECT_EQ (vell::parseSwitch (off), false) << off;
    for (const auto* neither : { "0.5", "yes", "", "2", "onn" })
        EXPECT_FALSE (vell::parseSwitch (neither).has_value()) << neither;
}

TEST (Options, MalformedCommandLinesAreRefused)
{
    const struct { juce::StringArray args; const char* mentions; } cases[] = {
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
        { { "a.wav", "-o", "x.mp3" }, "cannot tell the format" },
        { { "a.wav", "-o", "x.flac", "--format", "wav" }, "names a FLAC file, --format asks for WAV" },
        { { "a.wav", "-o", "x.flac", "--bits", "32" }, "--bits 32 (float) is for WAV" },
        { { "a.wav", "--format", "ogg" }, "--format takes wav, aiff or flac" },
        { { "a.wav", "--bits", "20" }, "--bits takes 16, 24 or 32" },
        { { "a.wav", "-j", "0" }, "-j takes a whole number" },
        { { "a.wav", "--tail", "forever" }, "--tail takes auto or seconds" },
    };
    for (const auto& c : cases)
    {
        vell::RenderOptions options;
        const auto error = vell::parseOptions (c.args, options);
        EXPECT_TRUE (error.contains (c.mentions)) << c.args.joinIntoString (" ") << " -> " << error;
    }

    vell::RenderOptions options;
    EXPECT_EQ (vell::parseOptions ({ "in.wav", "--snapshot", "W.JPEG", "--set", "bypass=on" }, options), "");
    EXPECT_EQ (options.settings.front().second, "on");
}

TEST (Options, VersionHelpAndExitCodes)
{
    const auto version = runTool ({ { "--version" }, {} });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.out, std::string ("vell-render (QOR VELL) ") + VELL_VERSION + "\n");

    const auto help = runTool ({ { "--help" }, {} });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_EQ (help.out.back(), '\n');
    for (const auto* text : { "Exit codes: 0 done; 1 a file could not be read, written or rendered;", "2 a usage error",
                              "129, 130, 143 interrupted" })
        EXPECT_NE (help.out.find (text), std::string::npos) << text;

    ScratchFolder folder;
    writeAudio (folder / "in.wav", noise (2, 1000));
    const struct { std::vector<std::string> args; int exitCode; } runs[] = {
        { { "in.wav", "--set", "bypass=0.5" }, 2 },
        { { "in.wav", "--set", "size=0x10" }, 2 },
        { { "in.wav", "--set", "colour=3" }, 2 },
        { { "in.wav", "--preset", "Cathedral" }, 2 },
        { { "missing.wav" }, 1 },
    };
    for (const auto& r : runs)
    {
        const auto run = runTool ({ r.args, folder.path() });
        EXPECT_EQ (run.exitCode, r.exitCode) << r.args.back() << ": " << run.err;
        EXPECT_TRUE (isOneErrorLine (run.err)) << run.err;
    }

    // bypass=on renders the input unchanged, then silence.
    const auto bypassed = runTool ({ { "in.wav", "-o", "out.wav", "--set", "bypass=on", "--tail", "0.1", "-q" }, folder.path() });
    ASSERT_EQ (bypassed.exitCode, 0) << bypassed.err;
    const auto in = readAudio (readBytes (folder / "in.wav"));
    const auto out = readAudio (readBytes (folder / "out.wav"));
    ASSERT_EQ (out.getNumSamples(), 1000 + 4410);
    for (int i : { 0, 500, 999 })
        EXPECT_EQ (out.getSample (1, i), in.getSample (1, i)) << i;
    EXPECT_EQ (out.getMagnitude (1000, 4410), 0.0f);
}
} // namespace
