#pragma once

#include <string>

namespace vell
{
// Temporary files the interrupt handler itself removes, at the first INT,
// TERM or HUP, before the tool has unwound. A supervisor that follows TERM
// with KILL soon after (GNU parallel's remote side waits 350 ms in all) can
// then leave nothing behind, however loaded the machine is.
//
// Paths are copied into fixed slots when registered, so the handler reads
// no memory the tool may free meanwhile; a path that finds no slot is left
// to the ordinary cleanup on unwinding.
class RemovedOnInterrupt
{
public:
    RemovedOnInterrupt() = default;
    explicit RemovedOnInterrupt (const std::string& path);
    ~RemovedOnInterrupt() { withdraw(); }

    // Takes the file back from the handler, as before it is renamed into
    // place. False when the handler has removed it already.
    bool withdraw();

    RemovedOnInterrupt (RemovedOnInterrupt&& other) noexcept;
    RemovedOnInterrupt& operator= (RemovedOnInterrupt&& other) noexcept;
    RemovedOnInterrupt (const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt& operator= (const RemovedOnInterrupt&) = delete;

private:
    int slot = -1;
};

// Removes every registered file; async-signal-safe, for the handler only.
void removeRegisteredOnInterrupt();
} // namespace vell
