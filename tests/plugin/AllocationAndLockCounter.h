#pragma once

// Counts heap allocations and lock calls made by the current thread while a
// Watch is alive. The counting versions of malloc, pthread_mutex_lock and
// their relatives are defined in AllocationAndLockCounter.cpp and take the
// place of the C library's for the whole test program.
namespace vell::test
{
struct Counts
{
    long allocations = 0, frees = 0, locks = 0;
};

class Watch
{
public:
    Watch();
    ~Watch();
    Counts counts() const;
};
} // namespace vell::test
