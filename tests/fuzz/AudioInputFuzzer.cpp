// Fuzz target: any bytes as vell-render's input file. Opening either
// refuses with a reason or gives a source whose every frame can be read.
// Built with libFuzzer (scripts/fuzz.sh audio) or, with RunCorpus.cpp, as a
// plain program that replays the committed seeds under the sanitizers.

#include "audio/AudioInput.h"
#include "files/ToolError.h"

#include <juce_core/juce_core.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    try
    {
        auto source = vell::openAudio (std::make_unique<juce::MemoryInputStream> (data, size, false), "fuzz input");
        if (source->numChannels < 1 || source->numChannels > 2 || source->length <= 0 || ! (source->sampleRate > 0.0))
            __builtin_trap(); // accepted audio the plug-in cannot take

        // A compressed stream may claim a long length; a few seconds prove the reading.
        juce::AudioBuffer<float> block (source->numChannels, 4096);
        const auto frames = juce::jmin<juce::int64> (source->length, 1 << 17);
        for (juce::int64 position = 0; position < frames; position += 4096)
            source->read (block, position, (int) juce::jmin<juce::int64> (4096, frames - position));
    }
    catch (const vell::ToolError&)
    {}
    return 0;
}
