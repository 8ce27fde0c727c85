#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

namespace vell
{
struct RenderOptions
{
    juce::String input;                 // empty: render the built-in demo
    juce::String output;                // empty: derived from the input
    juce::String preset;                // name or index
    std::vector<std::pair<juce::String, double>> settings; // --set ID=VALUE, in order
    int blockSize = 512;
    std::optional<double> tailSeconds;  // unset: the plug-in's own tail length
    juce::String stateFile, saveStateFile;
    juce::String snapshotFile;          // set: write a PNG of the editor instead of audio
    bool list = false, help = false, quiet = false;
};

// Parses the command line (without the program name). Returns an error
// message for anything malformed, or an empty string.
juce::String parseOptions (const juce::StringArray& args, RenderOptions& options);

// A whole-string decimal number that is finite; nothing else.
std::optional<double> parseNumber (const juce::String& text);

extern const char* const usageText;
} // namespace vell
