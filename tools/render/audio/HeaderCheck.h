#pragma once

#include <juce_core/juce_core.h>

namespace vell
{
// What libsndfile lets pass in a WAV (RIFF, RF64) or AIFF header and
// vell-render must not: audio the header promises and the file does not
// hold (libsndfile reads what there is without a word: a file cut short
// would render as if whole), a frame size that contradicts the channels
// and bits (libsndfile trusts the bits and reads the audio as something
// else), and a chunk before the audio that runs past the end of the file
// (libsndfile 1.2.0 frees memory twice over some). Returns why the file
// cannot be rendered ("is truncated: …"); any other content is left to
// libsndfile.
struct HeaderFindings
{
    juce::String problem;

    // A WAV written into a pipe cannot go back to fill in its sizes and
    // leaves them 0 or 0xffffffff: its audio is whatever follows. Where
    // those fields are, to be shown to libsndfile as 0xffffffff ("to the
    // end of the file"); -1: none.
    juce::int64 unstatedSizeFields[2] { -1, -1 };

    // An RF64 written into a pipe leaves its 64-bit data size 0: where that
    // field is (-1: none), and the size to show libsndfile in its place,
    // the bytes that follow the data chunk's header.
    juce::int64 rf64DataSizeField = -1;
    uint64_t rf64DataSizeHeld = 0;

    // The length field holds the placeholder a writer into a pipe leaves
    // (sox's WAV and AIFF, CAF's "to the end of the file"): the audio is
    // whatever follows, to be decoded to its end.
    bool readToEnd = false;

    // A WAV whose audio is MPEG (layers 1 to 3; broadcast WAV carries MP2)
    // or AC-3, which FFmpeg's decoders read as ffmpeg does.
    bool compressedForFfmpeg = false;

    // The frames a compressed WAV's 'fact' chunk states, or -1: a block
    // codec (GSM 6.10, ADPCM) pads its last block, which is not audio.
    juce::int64 factFrames = -1;
};

HeaderFindings checkHeader (juce::InputStream& stream);
} // namespace vell
