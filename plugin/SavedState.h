#pragma once

#include <cstddef>

namespace SavedState
{
// Whether a block is a complete value tree in JUCE's binary stream format,
// nested no deeper than a saved state plausibly is, and with no count that
// promises more than the block holds. JUCE's reader trusts its input: a
// deeply nested block overflows its stack, a huge child count makes it
// allocate gigabytes, and a truncated block loads half a state. Anything
// this accepts, JUCE reads completely and safely.
bool isWellFormed (const void* data, size_t size);

constexpr int maxDepth = 32;
} // namespace SavedState
