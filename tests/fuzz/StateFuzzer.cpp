// Fuzz target: any bytes as a saved state, then a save and a few blocks of
// audio. Built with libFuzzer (scripts/fuzz.sh) or, with RunCorpus.cpp, as a
// plain program that replays the committed seeds under the sanitizers.

#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
// One processor for the whole run, never torn down: a fuzzer ends by exiting,
// and JUCE's shutdown cannot run from exit handlers.
VellProcessor& processor()
{
    static auto* const instance = []
    {
        juce::initialiseJuce_GUI();
        auto* p = new VellProcessor();
        p->setRateAndBufferSizeDetails (44100.0, 256);
        p->prepareToPlay (44100.0, 256);
        return p;
    }();
    return *instance;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& vell = processor();
    vell.setStateInformation (data, (int) std::min<size_t> (size, (size_t) std::numeric_limits<int>::max()));

    juce::MemoryBlock saved;
    vell.getStateInformation (saved);
    vell.setStateInformation (saved.getData(), (int) saved.getSize());

    for (auto* parameter : vell.getParameters())
    {
        const float value = parameter->getValue();
        if (! (value >= 0.0f && value <= 1.0f))
            std::abort(); // a setting outside its range reached the processor
    }

    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    for (int b = 0; b < 3; ++b)
    {
        for (int i = 0; i < 256; ++i)
        {
            block.setSample (0, i, (float) ((i * 37 + b) % 101) / 101.0f - 0.5f);
            block.setSample (1, i, (float) ((i * 53 + b) % 97) / 97.0f - 0.5f);
        }
        vell.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                if (! std::isfinite (block.getSample (ch, i)))
                    std::abort();
    }
    return 0;
}
