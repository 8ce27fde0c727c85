#pragma once

#include <atomic>

// The level feed between the audio thread and the meters: peaks of the
// block as it arrived and as it left, linear (1.0 = full scale); written
// once per block by the audio thread with relaxed stores, read by the
// editor's meters. It lives here, beside both, so the UI needs nothing of
// the plug-in to read it.
struct MeterLevels
{
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };
};
