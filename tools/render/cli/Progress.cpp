/*
 * Keeps one atomic fraction per file, set by the workers, and draws a 40-column percent bar on
 * stderr from their average. A mutex keeps the bar and printed lines apart. printLine erases the
 * bar, prints, then redraws it. finish erases the bar for good.
 */
#include "cli/Progress.h"

#include <iostream>
#include <string>

namespace vell
{
// At least one slot, so zero files still draws and the average never divides by zero.
Progress::Progress (int files, bool shown)
    : enabled (shown), fractions (new std::atomic<double>[(size_t) std::max (1, files)]), numFiles (std::max (1, files))
{
    for (int i = 0; i < numFiles; ++i)
        fractions[(size_t) i] = 0.0;
}

void Progress::set (int file, double fraction) noexcept
{
    // Only forwards: a file's estimate of its length may shrink as it goes.
    auto& slot = fractions[(size_t) file];
    for (auto seen = slot.load (std::memory_order_relaxed); fraction > seen;)
        if (slot.compare_exchange_weak (seen, fraction, std::memory_order_relaxed))
            break;
}

void Progress::draw()
{
    if (! enabled)
        return;

    double sum = 0.0;
    for (int i = 0; i < numFiles; ++i)
        sum += fractions[(size_t) i].load (std::memory_order_relaxed);
    // Two files at 0.5 and 1.0 give 75%, which fills 30 of the 40 columns.
    const int percent = (int) (100.0 * sum / numFiles);

    const std::lock_guard<std::mutex> lock (output);
    if (finished || (percent == lastPercent && barShown))
        return;
    lastPercent = percent;
    const int filled = percent * 40 / 100;
    std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (40 - filled), ' ') << "] " << percent << "%"
              << std::flush;
    barShown = true;
}

void Progress::clearBar()
{
    if (barShown)
        std::cerr << "\r\033[K" << std::flush;
    barShown = false;
}

void Progress::printLine (bool toStderr, const std::string& line)
{
    {
        const std::lock_guard<std::mutex> lock (output);
        clearBar();
        (toStderr ? std::cerr : std::cout) << line << "\n" << std::flush;
    }
    // Called after the lock is released, because draw takes the same non-recursive mutex.
    draw();
}

void Progress::finish()
{
    const std::lock_guard<std::mutex> lock (output);
    clearBar();
    finished = true; // the lines printed after it do not bring the bar back
}
} // namespace vell
