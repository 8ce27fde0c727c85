#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace vell
{
// File names on Linux are bytes, not text: "caf\xe9.wav" from a Latin-1
// folder is as good a name as any. Command-line arguments are carried as
// juce::String, with each byte that is not part of valid UTF-8 kept as one
// code point of the range U+DC80..U+DCFF (the way Python keeps them), so
// that the exact bytes come back when the name is opened, and messages
// can show the byte instead of mangling it.

// An argument's bytes as a string that remembers them.
juce::String argumentText (const std::string& bytes);

// The bytes to hand to the system for a name built from argumentText().
std::string nameBytes (const juce::String& name);

// The name as messages show it: undecodable bytes as \xNN.
juce::String printable (const juce::String& name);
} // namespace vell
