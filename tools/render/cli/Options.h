#pragma once

#include "audio/OutputEncoding.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

namespace vell
{
struct RenderOptions
{
    juce::StringArray inputs;                                    // none: the built-in demo; "-": standard input
    juce::String output;                                         // empty: derived from the input; "-": standard output
    juce::String outDir;                                         // --out-dir: where each INPUT goes as NAME-vell.EXT
    juce::String preset;                                         // name or index
    std::vector<std::pair<juce::String, juce::String>> settings; // --set ID=VALUE, in order, VALUE as typed
    int blockSize = 512;
    int track = 0;                     // --track: the audio track to read; 0: the file's default, else its first
    std::optional<double> tailSeconds; // unset: auto, until the output has stayed silent
    OutputEncoding encoding;           // format (from -o's extension or --format), bits, dither
    int jobs = 0;                      // worker threads; 0: one per core
    juce::String stateFile, saveStateFile;
    juce::String snapshotFile; // set: write a picture of the editor instead of audio
    bool list = false, help = false, version = false, quiet = false, progress = false;
    bool noClobber = false;  // -n: audio outputs that exist are left as they are
    juce::String recordFile; // --record: a JSON line per INPUT of a batch
    bool dryRun = false;     // --dry-run: a batch's plan, nothing rendered
    bool relative = false;   // --relative: each INPUT's folders kept under --out-dir

    // --analyze: measure the reverb's decay instead of rendering a file.
    bool analyze = false;
    double analysisRate = 48000.0;
    juce::String jsonFile; // --json: the measurements for scripts
};

// Parses the command line (without the program name) the way GNU tools do:
// --name=value, bundled and attached short options (-qj2, -oout.wav), "--"
// ending the options. Returns an error message for anything malformed, or
// an empty string.
juce::String parseOptions (const juce::StringArray& args, RenderOptions& options);

// A decimal number ("72", "-1.5", "2.5e-1"), finite; nothing else: no hex,
// no "inf" or "nan", no trailing words.
std::optional<double> parseNumber (const juce::String& text);

// A switch's value: 0/1, on/off, true/false.
std::optional<bool> parseSwitch (const juce::String& text);

// --help's text, made from the same table the parser reads.
std::string usageText();
} // namespace vell
