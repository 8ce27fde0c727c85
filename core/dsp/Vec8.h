#pragma once

#include <cstdint>
#include <cstring>

// Eight floats in one vector (AVX where the code is built for it, two SSE
// registers elsewhere), with the transposes the damping recurrence needs.
// Same operations as eight scalars, same bits.

// The engine's kernels are inlined into each instruction-set variant of its
// loops; a call would run the baseline copy and pass vectors through memory.
#define QOR_KERNEL static inline __attribute__ ((always_inline))
// Always inlined, so no vector crosses a call: the ABI GCC warns about for
// 32-byte vectors without AVX is never used.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace qor::vec
{
typedef float Vec8 __attribute__ ((vector_size (32)));
typedef int Int8 __attribute__ ((vector_size (32)));
typedef Int8 Mask8; // shuffle indices

// Lanes picked from a (0..7) and b (8..15).
#if defined(__clang__)
#define shuffle8(a, b, ...) __builtin_shufflevector (a, b, __VA_ARGS__)
#else
#define shuffle8(a, b, ...) __builtin_shuffle (a, b, Mask8 { __VA_ARGS__ })
#endif

// The OR and the maximum of the eight lanes, folded in halves: three
// vector steps where lane by lane takes seven extractions and seven steps.
QOR_KERNEL uint32_t orOfLanes (Int8 v)
{
    v |= shuffle8 (v, v, 4, 5, 6, 7, 4, 5, 6, 7);
    v |= shuffle8 (v, v, 2, 3, 2, 3, 2, 3, 2, 3);
    v |= shuffle8 (v, v, 1, 1, 1, 1, 1, 1, 1, 1);
    return (uint32_t) v[0];
}

QOR_KERNEL int maxOfLanes (Int8 v)
{
    Int8 w = shuffle8 (v, v, 4, 5, 6, 7, 4, 5, 6, 7);
    v = v > w ? v : w;
    w = shuffle8 (v, v, 2, 3, 2, 3, 2, 3, 2, 3);
    v = v > w ? v : w;
    w = shuffle8 (v, v, 1, 1, 1, 1, 1, 1, 1, 1);
    v = v > w ? v : w;
    return v[0];
}

QOR_KERNEL Vec8 load8 (const float* p)
{
    Vec8 v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

QOR_KERNEL void store8 (float* p, Vec8 v) { std::memcpy (p, &v, sizeof v); }

typedef float Vec4 __attribute__ ((vector_size (16)));

// Four floats from lo and four from hi, as one vector.
QOR_KERNEL Vec8 loadHalves (const float* lo, const float* hi)
{
    Vec4 a, b;
    std::memcpy (&a, lo, sizeof a);
    std::memcpy (&b, hi, sizeof b);
    return __builtin_shufflevector (a, b, 0, 1, 2, 3, 4, 5, 6, 7);
}

// The 4 x 4 transposes within each half of m[0..3] and of m[4..7].
QOR_KERNEL void transposeHalves (Vec8 (&m)[8])
{
    const Vec8 t0 = shuffle8 (m[0], m[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const Vec8 t1 = shuffle8 (m[0], m[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const Vec8 t2 = shuffle8 (m[2], m[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const Vec8 t3 = shuffle8 (m[2], m[3], 2, 10, 3, 11, 6, 14, 7, 15);
    const Vec8 t4 = shuffle8 (m[4], m[5], 0, 8, 1, 9, 4, 12, 5, 13);
    const Vec8 t5 = shuffle8 (m[4], m[5], 2, 10, 3, 11, 6, 14, 7, 15);
    const Vec8 t6 = shuffle8 (m[6], m[7], 0, 8, 1, 9, 4, 12, 5, 13);
    const Vec8 t7 = shuffle8 (m[6], m[7], 2, 10, 3, 11, 6, 14, 7, 15);

    m[0] = shuffle8 (t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    m[1] = shuffle8 (t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    m[2] = shuffle8 (t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    m[3] = shuffle8 (t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    m[4] = shuffle8 (t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
    m[5] = shuffle8 (t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
    m[6] = shuffle8 (t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
    m[7] = shuffle8 (t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
}

// The whole 8 x 8 transpose: within the halves, then across them.
QOR_KERNEL void transpose8 (Vec8 (&m)[8])
{
    transposeHalves (m);
    const Vec8 u0 = m[0], u1 = m[1], u2 = m[2], u3 = m[3], u4 = m[4], u5 = m[5], u6 = m[6], u7 = m[7];

    m[0] = shuffle8 (u0, u4, 0, 1, 2, 3, 8, 9, 10, 11);
    m[1] = shuffle8 (u1, u5, 0, 1, 2, 3, 8, 9, 10, 11);
    m[2] = shuffle8 (u2, u6, 0, 1, 2, 3, 8, 9, 10, 11);
    m[3] = shuffle8 (u3, u7, 0, 1, 2, 3, 8, 9, 10, 11);
    m[4] = shuffle8 (u0, u4, 4, 5, 6, 7, 12, 13, 14, 15);
    m[5] = shuffle8 (u1, u5, 4, 5, 6, 7, 12, 13, 14, 15);
    m[6] = shuffle8 (u2, u6, 4, 5, 6, 7, 12, 13, 14, 15);
    m[7] = shuffle8 (u3, u7, 4, 5, 6, 7, 12, 13, 14, 15);
}
} // namespace qor::vec
