/*
 * Decodes a FLAC stream to its end with libFLAC to judge it, keeping no samples: the callbacks
 * only add up block sizes and flag decoder errors in a shared Decoding. checkFlacStream returns an
 * empty string when the stream is whole, else a phrase to follow the file's name.
 */
#include "audio/FlacCheck.h"

#include "files/Interrupt.h"

#include <FLAC/stream_decoder.h>

namespace vell
{
namespace
{
struct Decoding
{
    juce::InputStream& stream;
    juce::int64 frames = 0;
    bool damaged = false;
};

FLAC__StreamDecoderReadStatus readBytes (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* context)
{
    auto& decoding = *static_cast<Decoding*> (context);
    // Reads at most 1 MiB per callback; a read of zero or less ends the stream.
    const auto got = decoding.stream.read (buffer, (int) juce::jmin<size_t> (*bytes, 1 << 20));
    *bytes = (size_t) juce::jmax (0, got);
    return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderWriteStatus countFrames (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* context)
{
    static_cast<Decoding*> (context)->frames += frame->header.blocksize;
    // Aborting here makes process_until_end_of_stream return early; throwIfInterrupted below turns
    // that into the interrupt.
    return pendingInterrupt() != 0 ? FLAC__STREAM_DECODER_WRITE_STATUS_ABORT : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void noteError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* context)
{
    static_cast<Decoding*> (context)->damaged = true;
}
} // namespace

juce::String checkFlacStream (juce::InputStream& stream, juce::int64 statedFrames)
{
    Decoding decoding { stream };
    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return "cannot be decoded (out of memory)";

    stream.setPosition (0);
    FLAC__stream_decoder_set_md5_checking (decoder, true);
    bool decoded = FLAC__stream_decoder_init_stream (decoder, readBytes, nullptr, nullptr, nullptr, nullptr, countFrames, nullptr,
                                                     noteError, &decoding)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    decoded = decoded && FLAC__stream_decoder_process_until_end_of_stream (decoder);
    // With MD5 checking on, finish returns false when the decoded audio does not match the
    // signature stored in the stream.
    const bool signatureMatches = FLAC__stream_decoder_finish (decoder);
    FLAC__stream_decoder_delete (decoder);
    stream.setPosition (0);
    throwIfInterrupted();

    // Truncation is checked first, and only when the header states a length (statedFrames >= 0),
    // so a short file is called truncated even if it also failed to decode cleanly.
    if (statedFrames >= 0 && decoding.frames < statedFrames)
        return "is truncated: its header promises " + juce::String (statedFrames) + " frames, the file holds "
            + juce::String (decoding.frames);
    if (! decoded || decoding.damaged || ! signatureMatches)
        return "is damaged: its FLAC frames do not decode cleanly";
    if (decoding.frames == 0)
        return "holds no audio";
    return {};
}
} // namespace vell
