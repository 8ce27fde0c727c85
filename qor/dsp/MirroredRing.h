#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

// Circular buffers that a whole stretch of samples reads and writes as one
// contiguous run. Used by the engine's one translation unit; static so that
// each of its instruction-set variants inlines its own copy.
namespace qor::ring
{
// The longest stretch the engine processes at once: long enough that the
// work around each stretch is small beside it (a 256-frame block is one
// stretch), short enough that every ring's mirror stays small.
constexpr int maxStretch = 256; // must equal Reverb::maxStretch

// Each circular buffer of `size` samples is stored with a mirror of its
// first min (size, maxStretch) samples after it. A stretch of n <= that many
// samples then reads from any start as one contiguous run, and writes as one
// run too, after which the two copies are brought back in step.
static inline int mirrorLength (int size) { return std::min (size, maxStretch); }

static inline void allocateRing (std::vector<float>& ring, int size)
{
    ring.assign ((size_t) (size + mirrorLength (size)), 0.0f);
}

static void bringInStep (float* ring, int size, int start, int n);

// Most runs touch neither end: one well-predicted test, and the copying
// stays out of the engine's loop body, whose registers it would crowd.
static inline void afterWrite (float* ring, int size, int start, int n)
{
    if (__builtin_expect (start < mirrorLength (size) || start + n > size, 0))
        bringInStep (ring, size, start, n);
}

__attribute__ ((noinline, cold)) static void bringInStep (float* ring, int size, int start, int n)
{
    const int end = start + n;
    if (end > size) // the run went past the end: those samples belong at the start
        std::copy (ring + size, ring + end, ring);
    const int mirrored = mirrorLength (size);
    if (start < mirrored) // it touched samples that have a mirror
        std::copy (ring + start, ring + std::min (end, mirrored), ring + size + start);
}

// (position - delay) on a ring, for 0 <= position < size and 0 <= delay < size.
static inline int32_t behind (int32_t position, int32_t delay, int32_t size)
{
    const int32_t p = position - delay;
    return p < 0 ? p + size : p;
}

static inline int32_t advance (int32_t position, int n, int32_t size)
{
    position += n;
    return position >= size ? position - size : position;
}
} // namespace qor::ring
