#pragma once

#include "files/ByteNames.h"

#include <juce_core/juce_core.h>

#include <cstring>

namespace vell
{
// The exit codes vell-render documents in --help.
enum ExitCode {
    exitDone = 0,
    exitFileError = 1,  // a file could not be read, written or rendered
    exitUsageError = 2, // the command line asks for something impossible
};

// Every failure ends the run with one line on stderr and its exit code.
struct ToolError
{
    juce::String message;
    int exitCode = exitFileError;
    bool closedPipe = false; // whoever read our standard output has gone: end quietly
};

// Ends the program as filters end when their reader goes away: quietly,
// by SIGPIPE. Called once the unfinished outputs have been removed.
[[noreturn]] void endQuietlyOnClosedPipe();

// A name as messages show it: 'in.wav'.
// Bytes of a file name that are not text show as \xNN.
inline juce::String quoted (const juce::String& text) { return "'" + printable (text) + "'"; }

// The system's words for an errno value: "Permission denied".
inline juce::String systemError (int error) { return juce::String (std::strerror (error)); }

[[noreturn]] inline void fail (const juce::String& message) { throw ToolError { message, exitFileError }; }
[[noreturn]] inline void failUsage (const juce::String& message) { throw ToolError { message, exitUsageError }; }
} // namespace vell
