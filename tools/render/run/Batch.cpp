#include "run/Batch.h"

#include "files/Interrupt.h"
#include "files/ToolError.h"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

namespace vell
{
void printWarnings (BatchReport& progress, const juce::StringArray& warnings)
{
    for (const auto& warning : warnings)
        progress.printLine (true, ("vell-render: warning: " + warning).toStdString());
}

int renderBatch (const std::vector<ResolvedPath>& inputs, const std::vector<ResolvedPath>& outputs, int jobs, bool quiet,
                 const JobSettings& settings, BatchReport& progress)
{
    struct Result
    {
        bool done = false, skipped = false;
        juce::String summary, error;
        juce::StringArray warnings;
    };

    const int numFiles = (int) inputs.size();
    std::vector<Result> results ((size_t) numFiles);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<int> next { 0 };

    const auto work = [&]
    {
        for (int i; (i = next++) < numFiles && pendingInterrupt() == 0;)
        {
            Result result;
            try
            {
                auto outcome = renderOne (settings, inputs[(size_t) i], outputs[(size_t) i],
                                          [&progress, i] (double fraction) { progress.set (i, fraction); });
                if (outcome.output != nullptr)
                    commitTogether ({ outcome.output.get() });
                noteKeptOutput (outcome);
                result.skipped = outcome.skipped;
                result.summary = outcome.summary;
                result.warnings = outcome.warnings;
            }
            catch (const ToolError& error)
            {
                result.error = error.message;
            }
            catch (const Interrupted&)
            {
                return;
            }
            progress.set (i, 1.0);
            const std::lock_guard<std::mutex> lock (mutex);
            results[(size_t) i] = std::move (result);
            results[(size_t) i].done = true;
            finished.notify_all();
        }
    };

    const int numWorkers = juce::jlimit (1, numFiles, jobs > 0 ? jobs : (int) std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (int w = 0; w < numWorkers; ++w)
        workers.emplace_back (work);

    int rendered = 0, skipped = 0, failed = 0;
    for (int i = 0; i < numFiles && pendingInterrupt() == 0; ++i)
    {
        std::unique_lock<std::mutex> lock (mutex);
        while (! results[(size_t) i].done && pendingInterrupt() == 0)
        {
            finished.wait_for (lock, std::chrono::milliseconds (100));
            lock.unlock();
            progress.draw();
            lock.lock();
        }
        if (! results[(size_t) i].done)
            break;
        const auto result = results[(size_t) i];
        lock.unlock();

        printWarnings (progress, result.warnings);
        if (result.error.isNotEmpty())
        {
            ++failed;
            progress.printLine (true, ("vell-render: error: " + result.error).toStdString());
        }
        else
        {
            ++(result.skipped ? skipped : rendered);
            if (! quiet)
                progress.printLine (false, result.summary.toStdString());
        }
    }

    for (auto& worker : workers)
        worker.join();
    progress.finish();
    throwIfInterrupted();

    if (! quiet)
        std::cout << rendered << " rendered, " << (skipped > 0 ? std::to_string (skipped) + " skipped, " : "") << failed << " failed\n";
    return failed > 0 ? exitFileError : exitDone;
}
} // namespace vell
