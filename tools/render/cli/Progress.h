#pragma once

#include "run/Batch.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace vell
{
// One bar for the whole run: each file reports how far it is, and the bar
// shows the average. It draws only where someone watches (stderr is a
// terminal, or --progress), and lines printed while it shows are written
// on a cleared line, each ending with a newline.
class Progress : public BatchReport
{
public:
    Progress (int numFiles, bool shown);

    void set (int file, double fraction) noexcept override;

    // Redraws the bar when it changed (from the thread that prints).
    void draw() override;

    // Prints a whole line to stderr or stdout with the bar out of the way.
    void printLine (bool toStderr, const std::string& line) override;

    // Clears the bar for good.
    void finish() override;

private:
    void clearBar();

    bool enabled;
    std::unique_ptr<std::atomic<double>[]> fractions;
    int numFiles;
    int lastPercent = -1;
    bool barShown = false;
    bool finished = false;
    std::mutex output;
};
} // namespace vell
