#pragma once

#include "audio/AudioInput.h"

namespace vell
{
// Audio FFmpeg decodes: compressed formats, containers, chained Ogg, and
// files whose writer could not state their length. Such a length is at
// best an estimate, so the input is decoded once to its end to count its
// frames (memory stays flat: nothing is kept), then again as it renders.
// isOgg: the stream starts with an Ogg page, and may be chained.
std::unique_ptr<AudioSource> openDecodedAudio (std::shared_ptr<juce::InputStream> stream, bool isOgg, const juce::String& name,
                                               int track = 0);
} // namespace vell
