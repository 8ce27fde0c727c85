/*
 * Builds and labels the benchmark cases. describe formats a case into the report's fixed-width
 * columns. makeVell creates the plugin processor, prepares it offline for the case's layout, rate
 * and block size, and only then selects its program. settingsOf reads the engine settings from the
 * processor's current parameter values.
 */
#include "Cases.h"

#include "OfflineHost.h"

#include <cstdio>

namespace bench
{
std::string describe (const Case& c)
{
    char text[96];
    // A rate of 48000.0 prints as 48000 with %-7.0f; any program at or above zero prints the one
    // preset name.
    std::snprintf (text, sizeof text, "%-6s %-7.0f %-6d %-13s %-8s", c.channels == 2 ? "stereo" : "mono", c.sampleRate, c.blockSize,
                   c.program < 0 ? "defaults" : "Ambient Wash", c.signal == Signal::noise ? "noise" : "silence");
    return text;
}

std::unique_ptr<VellProcessor> makeVell (const Case& c)
{
    std::unique_ptr<VellProcessor> vell (dynamic_cast<VellProcessor*> (createPluginFilter()));
    vell::prepareOffline (*vell, c.channels, c.sampleRate, c.blockSize);
    if (c.program >= 0)
        vell->setCurrentProgram (c.program);
    return vell;
}

Params::EngineSettings settingsOf (VellProcessor& vell) { return Params::toEngineSettings (Params::currentPlainValues (vell.apvts)); }

std::vector<Case> keyCases()
{
    return { { 2, 48000.0, 256, -1, Signal::noise },
             { 2, 48000.0, 32, -1, Signal::noise },
             { 2, 96000.0, 256, -1, Signal::noise },
             { 1, 48000.0, 256, -1, Signal::noise },
             { 2, 48000.0, 256, -1, Signal::silenceAfterTail },
             { 2, 48000.0, 256, 3, Signal::noise } };
}

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    // 2 layouts × 3 rates × 4 block sizes × 2 settings × 2 signals gives 96 cases, with the signal
    // varying fastest.
    for (int channels : { 2, 1 })
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (int block : { 32, 64, 256, 1024 })
                for (int program : { -1, 3 })
                    for (auto signal : { Signal::noise, Signal::silenceAfterTail })
                        cases.push_back ({ channels, rate, block, program, signal });
    return cases;
}
} // namespace bench
