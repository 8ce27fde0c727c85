#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif
#include <cstdint>

// Denormals flushed to zero, and read as zero, for the length of a block;
// the host's setting comes back after. Most hosts run their audio threads
// so already, and then the control register is left alone: each write to it
// waits for the floating-point work in flight, which costs about a
// twentieth of a 32-frame block.
class ScopedFlushDenormals
{
public:
#if defined(__SSE__) || defined(__x86_64__)
    ScopedFlushDenormals() noexcept : saved (_mm_getcsr())
    {
        if (! alreadyFlushing())
            _mm_setcsr (saved | flushBits);
    }

    ~ScopedFlushDenormals()
    {
        if (! alreadyFlushing())
            _mm_setcsr (saved);
    }

private:
    static constexpr unsigned int flushBits = 0x8040; // flush-to-zero and denormals-are-zero
    bool alreadyFlushing() const noexcept { return (saved & flushBits) == flushBits; }
    const unsigned int saved;
#elif defined(__aarch64__)
    // arm64: the control register's flush-to-zero bit, which covers inputs
    // and results alike.
    ScopedFlushDenormals() noexcept
    {
        asm volatile("mrs %0, fpcr" : "=r"(saved));
        if (! alreadyFlushing())
            asm volatile("msr fpcr, %0" : : "ri"(saved | flushBit));
    }

    ~ScopedFlushDenormals()
    {
        if (! alreadyFlushing())
            asm volatile("msr fpcr, %0" : : "ri"(saved));
    }

private:
    static constexpr uint64_t flushBit = uint64_t (1) << 24;
    bool alreadyFlushing() const noexcept { return (saved & flushBit) != 0; }
    uint64_t saved = 0;
#else
    ScopedFlushDenormals() noexcept = default;
#endif

public:
    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;
};
