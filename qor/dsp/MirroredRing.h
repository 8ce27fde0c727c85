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

// Each circular buffer of `size` samples is stored with room for a mirror
// of its first min (size, maxStretch) samples after it. A stretch of n
// samples then reads from any start as one contiguous run, and writes as
// one run too, after which the two copies are brought back in step.
//
// Only the first `mirrored` samples are kept mirrored: as many as the
// longest stretch so far (grown by extendMirror() before a longer one). With
// short stretches (small host blocks) a run then seldom touches mirrored
// samples, and seldom has anything to copy.
static inline int mirrorLength (int size) { return std::min (size, maxStretch); }

static inline void allocateRing (std::vector<float>& ring, int size) { ring.assign ((size_t) (size + mirrorLength (size)), 0.0f); }

// Mirrors samples [from, to) as well, for a ring whose first `from` are.
static inline void extendMirror (float* ring, int size, int from, int to)
{
    to = std::min (to, mirrorLength (size));
    if (from < to)
        std::copy (ring + from, ring + to, ring + size + from);
}

static void bringInStep (float* ring, int size, int start, int n, int mirrored);

// Most runs touch neither end: one well-predicted test, and the copying
// stays out of the engine's loop body, whose registers it would crowd.
static inline void afterWrite (float* ring, int size, int start, int n, int mirrored)
{
    if (__builtin_expect (start < mirrored || start + n > size, 0))
        bringInStep (ring, size, start, n, mirrored);
}

__attribute__ ((noinline, cold)) static void bringInStep (float* ring, int size, int start, int n, int mirrored)
{
    const int end = start + n;
    if (end > size) // the run went past the end: those samples belong at the start
        std::copy (ring + size, ring + end, ring);
    mirrored = std::min (mirrored, mirrorLength (size));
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
