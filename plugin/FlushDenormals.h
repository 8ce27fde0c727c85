#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#if JUCE_USE_SSE_INTRINSICS
#include <xmmintrin.h>
#endif

// Denormals flushed to zero, and read as zero, for the length of a block;
// the host's setting comes back after. Most hosts run their audio threads
// so already, and then the control register is left alone: each write to it
// waits for the floating-point work in flight, which costs about a
// twentieth of a 32-frame block.
class ScopedFlushDenormals
{
public:
#if JUCE_USE_SSE_INTRINSICS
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
#else
    // Elsewhere JUCE's own guard (on arm64 the control register's
    // flush-to-zero bit, which covers inputs and results alike).
    ScopedFlushDenormals() noexcept = default;

private:
    juce::ScopedNoDenormals noDenormals;
#endif

    JUCE_DECLARE_NON_COPYABLE (ScopedFlushDenormals)
};
