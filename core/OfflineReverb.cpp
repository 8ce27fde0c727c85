#include "core/OfflineReverb.h"

#include "core/AutoTail.h"

#include <algorithm>
#include <cmath>

namespace vell
{
void OfflineReverb::start (int channels, double sampleRate)
{
    numChannels = channels;
    rate = sampleRate;
    position = nonFinite = 0;
    firstNonFinite = -1;
    core.prepare (sampleRate);
    for (auto& buffer : silence)
        buffer.assign ((size_t) blockFrames, 0.0f);
}

void OfflineReverb::countNonFinite (const float* const* input, int64_t frames) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        int64_t count = 0;
        for (int64_t i = 0; i < frames; ++i)
            count += input[ch][i] - input[ch][i] != 0.0f; // NaN for NaN and infinities
        if (count == 0)
            continue;
        nonFinite += count;
        // Where the first one is: looked for only when there is one.
        int64_t i = 0;
        while (input[ch][i] - input[ch][i] == 0.0f)
            ++i;
        if (firstNonFinite < 0 || position + i < firstNonFinite)
            firstNonFinite = position + i;
    }
}

void OfflineReverb::run (const float* const* input, float* const* output, int64_t frames, const Params::PlainValues& values) noexcept
{
    countNonFinite (input, frames);
    for (int64_t done = 0; done < frames; done += blockFrames)
    {
        const int n = (int) std::min<int64_t> (blockFrames, frames - done);
        const float* in[2] {};
        float* out[2] {};
        for (int ch = 0; ch < numChannels; ++ch)
        {
            in[ch] = input[ch] + done;
            out[ch] = output[ch] + done;
        }
        core.process (in, out, numChannels, numChannels, numChannels, n, values);
    }
    position += frames;
}

void OfflineReverb::runSilence (float* const* output, int64_t frames, const Params::PlainValues& values) noexcept
{
    for (int64_t done = 0; done < frames; done += blockFrames)
    {
        const int n = (int) std::min<int64_t> (blockFrames, frames - done);
        const float* in[2] { silence[0].data(), silence[1].data() };
        float* out[2] {};
        for (int ch = 0; ch < numChannels; ++ch)
            out[ch] = output[ch] + done;
        core.process (in, out, numChannels, numChannels, numChannels, n, values);
    }
    position += frames;
}

int64_t OfflineReverb::runAutomaticTail (std::array<std::vector<float>, 2>& out, const Params::PlainValues& values)
{
    AutoTailEnd end (rate, answerFrames (Params::toEngineSettings (values), rate));
    int64_t length = 0;
    // Room for the longest tail, taken only as it is written: the vectors
    // never move or fill with zeros first.
    for (int ch = 0; ch < numChannels; ++ch)
        out[(size_t) ch].reserve (out[(size_t) ch].size() + (size_t) std::llround (autoTail::longestSeconds * rate) + blockFrames);
    for (;;)
    {
        // Blocks that stop where the tail can end, so the engine has heard
        // exactly the tail when the stream goes on.
        const int n = end.framesBeforeItCanEnd (blockFrames);
        const size_t at = out[0].size();
        float* block[2] {};
        for (int ch = 0; ch < numChannels; ++ch)
        {
            out[(size_t) ch].resize (at + (size_t) n);
            block[ch] = out[(size_t) ch].data() + at;
        }
        runSilence (block, n, values);
        length += n;
        if (end.scan (block, numChannels, 0, n) >= 0)
            return length;
    }
}
} // namespace vell
