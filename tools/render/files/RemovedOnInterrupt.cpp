#include "files/RemovedOnInterrupt.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <sched.h>
#include <unistd.h>

namespace vell
{
namespace
{
enum SlotState : int {
    freeSlot,
    filling,  // the owner copies a path in; the handler skips it
    live,     // the handler may remove it
    removing, // the handler is removing it
    removed,  // the handler removed it
};

struct Slot
{
    std::atomic<int> state { freeSlot };
    char path[PATH_MAX];
};

// Enough for every output of every worker of a batch.
constexpr int slotCount = 256;
Slot slots[slotCount];

static_assert (std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");
} // namespace

RemovedOnInterrupt::RemovedOnInterrupt (const std::string& path)
{
    if (path.empty() || path.size() >= PATH_MAX)
        return;
    for (int i = 0; i < slotCount; ++i)
    {
        int expected = freeSlot;
        if (slots[i].state.compare_exchange_strong (expected, filling))
        {
            std::memcpy (slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store (live);
            slot = i;
            return;
        }
    }
}

bool RemovedOnInterrupt::withdraw()
{
    if (slot < 0)
        return true;
    auto& state = slots[slot].state;
    slot = -1;
    int expected = live;
    if (state.compare_exchange_strong (expected, freeSlot))
        return true;
    // The handler runs on another thread of the tool and has this file in
    // hand: it is gone once the handler is done with it.
    while (state.load() == removing)
        ::sched_yield();
    state.store (freeSlot);
    return false;
}

RemovedOnInterrupt::RemovedOnInterrupt (RemovedOnInterrupt&& other) noexcept : slot (other.slot) { other.slot = -1; }

RemovedOnInterrupt& RemovedOnInterrupt::operator= (RemovedOnInterrupt&& other) noexcept
{
    if (this != &other)
    {
        withdraw();
        slot = other.slot;
        other.slot = -1;
    }
    return *this;
}

void removeRegisteredOnInterrupt()
{
    for (auto& s : slots)
    {
        int expected = live;
        if (s.state.compare_exchange_strong (expected, removing))
        {
            ::unlink (s.path);
            s.state.store (removed);
        }
    }
}
} // namespace vell
