#pragma once

#include <cstddef>
#include <string>

namespace vell
{
// The blocking calls on file descriptors that vell-render makes, each
// checking for an interrupt whenever the system hands one back (EINTR).

// open() that waits (a FIFO's open waits for the other end): the
// descriptor, or -1 with errno set.
int openWaiting (const char* path, int flags);

// Writes all of it: 0, or the error (a write of nothing counts as ENOSPC).
int writeFully (int fd, const char* data, size_t size);

// Standard input, output and error that whoever started vell-render left
// closed would be taken by the next files opened (JUCE opens sockets and
// pipes as it starts), and the audio or a listing would go there: each is
// held by /dev/null opened for nothing, so that reading or writing it fails
// at once (EBADF). Called first thing in main().
void holdClosedStandardDescriptors();

// Whether standard input (0) or output (1) was closed when vell-render started.
bool wasClosedAtStart (int fd);

// An unnamed file in the temporary folder ($TMPDIR, else /tmp), open for
// reading and writing: nothing to remove on any exit. The descriptor, or
// -1 with errno set; folder says where it was tried.
int createUnnamedTemporaryFile (std::string& folder);

// Closes on destruction unless released or not owned.
class Descriptor
{
public:
    Descriptor (int f, bool owns) : fd (f), owned (owns) {}
    ~Descriptor();
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;

    int release()
    {
        owned = false;
        return fd;
    }
    const int fd;

private:
    bool owned;
};
} // namespace vell
