#pragma once

#include "CommandFiles.h"
#include "Progress.h"
#include "RenderJob.h"

namespace vell
{
// Renders many files on many workers, each file on a processor of its own;
// prints each file's outcome in input order and "N rendered, M failed".
// Returns the exit code: 1 when any file failed.
int renderBatch (const RenderOptions& options, const Files& files, const JobSettings& settings, Progress& progress);

void printWarnings (Progress& progress, const juce::StringArray& warnings);
} // namespace vell
