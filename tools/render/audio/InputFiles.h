#pragma once

#include "files/FileTargets.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace vell
{
// A seekable stream over a file descriptor. It reads with pread, so a
// descriptor it shares (standard input redirected from a file) keeps its
// own offset, and the stream starts where that offset stood.
class DescriptorInputStream : public juce::InputStream
{
public:
    DescriptorInputStream (int fd, bool ownsDescriptor, juce::int64 start, juce::int64 length, juce::String name);
    ~DescriptorInputStream() override;

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    int read (void* destination, int maxBytes) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    int fd;
    bool ownsDescriptor;
    juce::int64 start, length, position = 0;
    juce::String name;
};

// An input as the format readers need it: seekable. A regular file (named,
// or standard input redirected from one) is read where it lies. A pipe,
// FIFO, device or socket is copied into an unnamed temporary file, which
// the system removes however the program ends; its first bytes must show
// audio, so /dev/zero or a text is refused before more is read. Memory
// stays flat whatever the length.
std::unique_ptr<juce::InputStream> openInputStream (const ResolvedPath& input);

// A small file (a saved state) read whole; one over `limit` bytes is
// refused without reading on.
juce::MemoryBlock readSmallFile (const ResolvedPath& input, size_t limit);
} // namespace vell
