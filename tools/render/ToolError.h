#pragma once

#include <juce_core/juce_core.h>

namespace vell
{
// The exit codes vell-render documents in --help.
enum ExitCode
{
    exitDone = 0,
    exitFileError = 1,  // a file could not be read, written or rendered
    exitUsageError = 2, // the command line asks for something impossible
};

// Every failure ends the run with one line on stderr and its exit code.
struct ToolError
{
    juce::String message;
    int exitCode = exitFileError;
};

// A name as messages show it: 'in.wav'.
inline juce::String quoted (const juce::String& text) { return "'" + text + "'"; }

[[noreturn]] inline void fail (const juce::String& message) { throw ToolError { message, exitFileError }; }
[[noreturn]] inline void failUsage (const juce::String& message) { throw ToolError { message, exitUsageError }; }
} // namespace vell
