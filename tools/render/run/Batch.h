#pragma once

#include "files/FileTargets.h"
#include "run/RenderJob.h"

#include <string>
#include <vector>

namespace vell
{
// Where a batch reports: how far each file is, and whole lines (the
// command line's progress bar and its printed lines).
class BatchReport
{
public:
    virtual ~BatchReport() = default;
    virtual void set (int file, double fraction) noexcept = 0;
    virtual void draw() = 0; // from the thread that prints
    virtual void printLine (bool toStderr, const std::string& line) = 0;
    virtual void finish() = 0;
};

struct BatchOptions
{
    int jobs = 0; // workers; 0: one per core
    bool quiet = false;
    bool dryRun = false;          // say what would be done, render nothing
    OutputFile* record = nullptr; // a JSON line per input, in input order
};

// Renders many files on many workers, each file on a processor of its own;
// reports each file's outcome in input order and "N rendered, M failed"
// (under quiet too when any failed). Returns the exit code: 1 when any file
// failed.
int renderBatch (const std::vector<ResolvedPath>& inputs, const std::vector<ResolvedPath>& outputs, const BatchOptions& options,
                 const JobSettings& settings, BatchReport& report);

void printWarnings (BatchReport& report, const juce::StringArray& warnings);
} // namespace vell
