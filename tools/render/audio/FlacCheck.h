#pragma once

#include <juce_core/juce_core.h>

namespace vell
{
// Decodes a whole FLAC stream once, checking every frame and the audio's
// MD5 signature. JUCE's FLAC reader fills whatever it cannot decode with
// silence; this finds out first. Returns why the stream cannot be
// rendered, or an empty string; statedFrames < 0 when the header does not
// give the length.
juce::String checkFlacStream (juce::InputStream& stream, juce::int64 statedFrames);
} // namespace vell
