#pragma once

#include "core/ParameterTable.h"

#include <cstdint>
#include <cstring>

// The LV2 plug-ins' ports, the same in the stereo and the mono plug-in up to
// the audio ports: the seven parameters first, in host order, so a port's
// index is the parameter's index in both and in the editor; then the host's
// own bypass, free-wheeling and latency; then the audio; then the meters'
// feed (the block's input and output peaks, linear), which the editor, in
// a binary of its own, hears of as any host UI does.
namespace Lv2Ports
{
// VELL_LV2_URI comes from the build (plugin/Plugin.cmake), which the tests share.
inline constexpr const char* stereoUri = VELL_LV2_URI;
inline constexpr const char* monoUri = VELL_LV2_URI "-mono";
inline constexpr const char* uiUri = VELL_LV2_URI ":UI";

inline constexpr uint32_t enabled = Params::count, freeWheeling = enabled + 1, latency = enabled + 2, firstAudio = enabled + 3;

inline constexpr uint32_t audioIn (uint32_t channel) { return firstAudio + channel; }
inline constexpr uint32_t audioOut (uint32_t numChannels, uint32_t channel) { return firstAudio + numChannels + channel; }
inline constexpr uint32_t inputPeak (uint32_t numChannels) { return firstAudio + 2 * numChannels; }
inline constexpr uint32_t outputPeak (uint32_t numChannels) { return inputPeak (numChannels) + 1; }
inline constexpr uint32_t count (uint32_t numChannels) { return outputPeak (numChannels) + 1; }
// The meter ports' top, linear: +12 dBFS, where the editor's meters have
// long been full. A hotter peak is reported as this, so a host that scales
// the ports by their declared range shows what it gets.
inline constexpr float meterMaximum = 4.0f;

// One entry a plug-in: the descriptor index is the entry's index.
struct Variant
{
    const char* uri;
    const char* name;
    uint32_t numChannels;
};

inline constexpr Variant variants[] = { { stereoUri, "QOR VELL", 2 }, { monoUri, "QOR VELL Mono", 1 } };

// The variant a URI names; nullptr for none.
inline const Variant* variantOf (const char* uri)
{
    for (const auto& variant : variants)
        if (uri != nullptr && std::strcmp (uri, variant.uri) == 0)
            return &variant;
    return nullptr;
}
} // namespace Lv2Ports
