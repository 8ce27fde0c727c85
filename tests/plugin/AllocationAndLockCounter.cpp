/*
 * Replaces the C library's allocation functions and several lock and wait calls with versions that
 * count calls in thread-local counters, then forward to the real implementation. Counting happens
 * only while a Watch is alive on the calling thread, because the flag and counters are per thread.
 * Allocation calls forward straight to glibc's __libc_* entry points. Lock calls look up the next
 * definition of their own name once, on first use, through dlsym with RTLD_NEXT. A Watch zeroes
 * the counters and switches counting on, counts() reads them, and destroying the Watch switches
 * counting off.
 */
#include "AllocationAndLockCounter.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <cstddef>
#include <cstdlib>

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace
{
// Constant-initialised, so reading them never allocates.
thread_local bool watching = false;
// Each thread has its own counts, so other threads' allocations and locks never show up in a
// Watch.
thread_local long allocations = 0, frees = 0, locks = 0;

template <typename Function>
Function realFunction (const char* name)
{
    // RTLD_NEXT skips this object and finds the next definition, so the result is the library's
    // function rather than the counting override itself.
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}
} // namespace

namespace vell::test
{
Watch::Watch()
{
    // The counters are zeroed before counting starts, so counts() reports only calls made during
    // this Watch.
    allocations = frees = locks = 0;
    watching = true;
}

Watch::~Watch() { watching = false; }

Counts Watch::counts() const { return { allocations, frees, locks }; }
} // namespace vell::test

extern "C"
{
void* malloc (size_t size)
{
    if (watching)
        ++allocations;
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    if (watching)
        ++allocations;
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size)
{
    if (watching)
        ++allocations;
    return __libc_realloc (pointer, size);
}

void* memalign (size_t alignment, size_t size)
{
    if (watching)
        ++allocations;
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    if (watching)
        ++allocations;
    // aligned_alloc is served by __libc_memalign as well.
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    if (watching)
        ++allocations;
    *result = __libc_memalign (alignment, size);
    // Success is reported when memory came back, or when size is 0 and a null result is
    // acceptable; otherwise 12 is returned, as the comment marks.
    return *result != nullptr || size == 0 ? 0 : 12; // ENOMEM
}

// Every call counts, of a null pointer too: it is still a call into the
// allocator, which real-time code must not make.
void free (void* pointer)
{
    if (watching)
        ++frees;
    __libc_free (pointer);
}

int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    // The static local does the dlsym lookup on the first call only and reuses the pointer
    // afterwards.
    static const auto real = realFunction<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
    if (watching)
        ++locks;
    return real (mutex);
}

int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    static const auto real = realFunction<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");
    if (watching)
        ++locks;
    return real (mutex);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* lock)
{
    static const auto real = realFunction<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_rdlock");
    if (watching)
        ++locks;
    return real (lock);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* lock)
{
    static const auto real = realFunction<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_wrlock");
    if (watching)
        ++locks;
    return real (lock);
}

int sem_wait (sem_t* semaphore)
{
    static const auto real = realFunction<int (*) (sem_t*)> ("sem_wait");
    if (watching)
        ++locks;
    return real (semaphore);
}
}
