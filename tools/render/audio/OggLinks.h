#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vell
{
// A chained Ogg file (streams recorded back to back, or files joined with
// cat) is several complete Ogg streams, each opened by its own beginning
// pages: decoders read them one at a time. Where each starts and ends.
struct OggLinks
{
    std::vector<std::pair<juce::int64, juce::int64>> ranges;

    // The last page stops before its stated size: the file was cut short.
    bool cutShort = false;
};

// The links of an Ogg stream, found by walking its page headers. Where the
// pages cannot be followed (damage), the rest is one link and left to the
// decoder.
OggLinks findOggLinks (juce::InputStream& stream);
} // namespace vell
