#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// afterWrite()'s test and advance() for several rings at once (the eight
// lines, the four diffusers): one test for all of them in the usual case.
typedef int32_t Positions4 __attribute__ ((vector_size (16)));
typedef int32_t Positions8 __attribute__ ((vector_size (32)));

template <typename Lanes>
struct RingPositions
{
    static constexpr int count = (int) (sizeof (Lanes) / sizeof (int32_t));

    // Always inlined: a vector passed to or from a copy built for another
    // instruction set would go through the wrong registers.
    __attribute__ ((always_inline)) static inline Lanes load (const int32_t* values)
    {
        Lanes lanes;
        std::memcpy (&lanes, values, sizeof lanes);
        return lanes;
    }

    // Whether any ring's run of n from its position touched its mirrored
    // start or passed its end.
    __attribute__ ((always_inline)) static inline bool anyTouchesAnEnd (const int32_t* position, const int32_t* size, int n, int mirrored)
    {
        const Lanes start = load (position);
        const Lanes touches = (start < mirrored) | (start + n > load (size));
        int32_t any = 0;
        for (int k = 0; k < count; ++k)
            any |= touches[k];
        return any != 0;
    }

    __attribute__ ((always_inline)) static inline void advance (int32_t* position, const int32_t* size, int n)
    {
        const Lanes end = load (position) + n, sizes = load (size);
        const Lanes next = end - (sizes & (end >= sizes));
        std::memcpy (position, &next, sizeof next);
    }
};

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
