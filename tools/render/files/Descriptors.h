#pragma once

#include <cstddef>

namespace vell
{
// The blocking calls on file descriptors that vell-render makes, each
// checking for an interrupt whenever the system hands one back (EINTR).

// open() that waits (a FIFO's open waits for the other end): the
// descriptor, or -1 with errno set.
int openWaiting (const char* path, int flags);

// Writes all of it: 0, or the error (a write of nothing counts as ENOSPC).
int writeFully (int fd, const char* data, size_t size);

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
