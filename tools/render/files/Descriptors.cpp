/*
 * Wraps the descriptor calls that vell-render blocks on, so that an EINTR leads to
 * throwIfInterrupted before any retry. closedAtStart records which of descriptors 0 to 2 were
 * closed at start. holdClosedStandardDescriptors fills it and wasClosedAtStart reads it, so
 * wasClosedAtStart answers false until holdClosedStandardDescriptors has run.
 */
#include "files/Descriptors.h"

#include "files/Interrupt.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace vell
{
namespace
{
bool closedAtStart[3] {};
}

void holdClosedStandardDescriptors()
{
    for (int fd = 0; fd < 3; ++fd)
    {
        // Only a failure with EBADF means the descriptor is closed; any other result leaves it
        // alone.
        if (::fcntl (fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        closedAtStart[fd] = true;
        // The lowest free descriptor is this one.
        if (const int held = ::open ("/dev/null", O_PATH); held >= 0 && held != fd)
            ::close (held);
    }
}

bool wasClosedAtStart (int fd) { return fd >= 0 && fd < 3 && closedAtStart[fd]; }

int openWaiting (const char* path, int flags)
{
    for (;;)
    {
        const int fd = ::open (path, flags | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0 || errno != EINTR)
            return fd;
        throwIfInterrupted();
    }
}

int writeFully (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);
        if (written > 0)
        {
            data += written;
            size -= (size_t) written;
        }
        else if (written < 0 && errno == EINTR)
            throwIfInterrupted();
        else
            return written < 0 ? errno : ENOSPC;
    }
    return 0;
}

Descriptor::~Descriptor()
{
    if (owned && fd >= 0)
        ::close (fd);
}
int createUnnamedTemporaryFile (std::string& folder)
{
    const char* fromEnvironment = std::getenv ("TMPDIR");
    folder = fromEnvironment != nullptr && *fromEnvironment != 0 ? fromEnvironment : "/tmp";

    int fd = ::open (folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These errors mean the unnamed O_TMPFILE form could not be used in this folder, so a named
    // file is tried instead.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
    {
        // A file system without unnamed files: a named one, unlinked at once.
        auto pattern = folder + "/.vell-spool-XXXXXX";
        fd = ::mkostemp (pattern.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink (pattern.c_str());
    }
    return fd;
}
} // namespace vell
