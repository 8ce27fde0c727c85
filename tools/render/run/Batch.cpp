/*
 * Renders a list of inputs into their matching outputs on a pool of worker threads and reports
 * each file's outcome strictly in input order. Workers claim file indices from a shared atomic
 * counter, render and commit each file, then store a Result in a shared vector under the mutex and
 * signal the condition variable. The calling thread waits on each index in turn, redrawing
 * progress meanwhile, then prints warnings and the summary or error and appends a JSON record
 * line. A dry run starts no workers. An interrupt stops both claiming and waiting, and is rethrown
 * only after every worker has joined.
 */
#include "run/Batch.h"

#include "files/Interrupt.h"
#include "files/ByteNames.h"
#include "files/ToolError.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

namespace vell
{
// Each warning becomes a standard-error line with the tool's prefix, in the order given.
void printWarnings (BatchReport& progress, const juce::StringArray& warnings)
{
    for (const auto& warning : warnings)
        progress.printLine (true, ("vell-render: warning: " + warning).toStdString());
}

namespace
{
std::string jsonString (const juce::String& text)
{
    std::string out = "\"";
    for (const char c : text.toStdString())
    {
        if (c == '"' || c == '\\')
            out += { '\\', c };
        else if ((unsigned char) c < 0x20)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof escaped, "\\u%04x", (unsigned) (unsigned char) c);
            out += escaped;
        }
        else
            out += c;
    }
    return out + "\"";
}

// One line of the record: {"input":…,"output":…,"outcome":…,"frames":…,"seconds":…,"reason":…}
std::string recordLine (const juce::String& input, const juce::String& output, const char* outcome, juce::int64 frames, double seconds,
                        const juce::String& reason)
{
    char numbers[80];
    // Seconds are rounded to milliseconds, so 1.23456 is written as 1.235.
    std::snprintf (numbers, sizeof numbers, "\"frames\":%lld,\"seconds\":%.3f,", (long long) frames, seconds);
    return "{\"input\":" + jsonString (input) + ",\"output\":" + jsonString (output) + ",\"outcome\":\"" + outcome + "\"," + numbers
        + "\"reason\":" + jsonString (reason) + "}\n";
}
} // namespace

int renderBatch (const std::vector<ResolvedPath>& inputs, const std::vector<ResolvedPath>& outputs, const BatchOptions& options,
                 const JobSettings& settings, BatchReport& progress)
{
    const bool quiet = options.quiet;
    // Writes nothing unless a record file is set. When the input has no resolved path, its text as
    // given is recorded instead.
    const auto record = [&options] (const ResolvedPath& input, const ResolvedPath& output, const char* outcome, juce::int64 frames,
                                    double seconds, const juce::String& reason)
    {
        if (options.record != nullptr)
        {
            const auto line = recordLine (argumentText (input.path.empty() ? input.given.toStdString() : input.path),
                                          argumentText (output.path), outcome, frames, seconds, reason);
            options.record->write (line.data(), line.size());
        }
    };

    // No processor is built and nothing is opened. Each input is reported as planned, or as
    // skipped when its output is kept, with zero frames and seconds, and the run always returns
    // exitDone.
    if (options.dryRun)
    {
        for (size_t i = 0; i < inputs.size(); ++i)
        {
            const bool kept = outputs[i].keep;
            if (! quiet)
                progress.printLine (false,
                                    ((kept ? "would keep " : "would render ") + inputs[i].shownName() + " -> "
                                     + printable (argumentText (outputs[i].path)))
                                        .toStdString());
            record (inputs[i], outputs[i], kept ? "skipped" : "planned", 0, 0.0, kept ? "the output exists (-n)" : "");
        }
        progress.finish();
        return exitDone;
    }

    // Each slot is written by exactly one worker and read by the reporting thread, both under the
    // mutex. done marks a filled slot.
    struct Result
    {
        bool done = false, skipped = false;
        juce::String summary, error;
        juce::StringArray warnings;
        juce::int64 frames = 0;
        double seconds = 0.0;
    };

    const int numFiles = (int) inputs.size();
    std::vector<Result> results ((size_t) numFiles);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<int> next { 0 };

    const auto work = [&]
    {
        // The post-increment hands each index to exactly one worker. With 3 files and 2 workers,
        // one takes 0 and the other takes 1; whichever finishes first takes 2, and the next claim
        // reads 3 and stops. A pending interrupt also stops new claims.
        for (int i; (i = next++) < numFiles && pendingInterrupt() == 0;)
        {
            Result result;
            const auto started = std::chrono::steady_clock::now();
            try
            {
                auto outcome = renderOne (settings, inputs[(size_t) i], outputs[(size_t) i],
                                          [&progress, i] (double fraction) { progress.set (i, fraction); });
                // The output is committed as soon as it is rendered; noteKeptOutput then checks
                // whether the commit kept an existing file instead.
                if (outcome.output != nullptr)
                    commitTogether ({ outcome.output.get() });
                noteKeptOutput (outcome);
                result.skipped = outcome.skipped;
                result.summary = outcome.summary;
                result.warnings = outcome.warnings;
                result.frames = outcome.frames;
            }
            catch (const ToolError& error)
            {
                // A failed file becomes an error result and the worker moves on to the next index.
                result.error = error.message;
            }
            catch (const Interrupted&)
            {
                // No result is stored, so this slot never becomes done; the reporting loop notices
                // the pending interrupt and stops.
                return;
            }
            result.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
            progress.set (i, 1.0);
            const std::lock_guard<std::mutex> lock (mutex);
            results[(size_t) i] = std::move (result);
            results[(size_t) i].done = true;
            finished.notify_all();
        }
    };

    // The worker count is clamped to between 1 and the number of files, which also covers a
    // hardware_concurrency of 0. With 3 files on 8 cores, 3 workers start.
    const int numWorkers = juce::jlimit (1, numFiles, options.jobs > 0 ? options.jobs : (int) std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (int w = 0; w < numWorkers; ++w)
        workers.emplace_back (work);

    int rendered = 0, skipped = 0, failed = 0;
    // Results are consumed in input order, so a later file that finished early waits in its slot
    // until the earlier ones are printed.
    for (int i = 0; i < numFiles && pendingInterrupt() == 0; ++i)
    {
        std::unique_lock<std::mutex> lock (mutex);
        while (! results[(size_t) i].done && pendingInterrupt() == 0)
        {
            // The 100 ms timeout keeps the bar redrawing and the interrupt checked even when no
            // worker signals. The lock is released around draw so workers can still store their
            // results.
            finished.wait_for (lock, std::chrono::milliseconds (100));
            lock.unlock();
            progress.draw();
            lock.lock();
        }
        // A slot can only be unfinished here when an interrupt is pending, so reporting stops.
        if (! results[(size_t) i].done)
            break;
        // The result is copied so the lock can be released before printing.
        const auto result = results[(size_t) i];
        lock.unlock();

        printWarnings (progress, result.warnings);
        if (result.error.isNotEmpty())
        {
            ++failed;
            progress.printLine (true, ("vell-render: error: " + result.error).toStdString());
            record (inputs[(size_t) i], outputs[(size_t) i], "failed", 0, result.seconds, result.error);
        }
        else
        {
            ++(result.skipped ? skipped : rendered);
            if (! quiet)
                progress.printLine (false, result.summary.toStdString());
            record (inputs[(size_t) i], outputs[(size_t) i], result.skipped ? "skipped" : "rendered", result.frames, result.seconds,
                    result.skipped ? "the output exists (-n)" : "");
        }
    }

    // After an interrupt, workers claim nothing new, and a render in progress leaves through the
    // Interrupted exception.
    for (auto& worker : workers)
        worker.join();
    progress.finish();
    // The bar is finished before the interrupt propagates, so partial counts are never printed.
    throwIfInterrupted();

    // Under -q too when any failed: the count is what a log keeps.
    const auto counts = std::to_string (rendered) + " rendered, " + (skipped > 0 ? std::to_string (skipped) + " skipped, " : "")
        + std::to_string (failed) + " failed";
    if (! quiet)
        std::cout << counts << "\n";
    else if (failed > 0)
        std::cerr << "vell-render: " << counts << "\n";
    // One failed file is enough to turn the exit code to exitFileError.
    return failed > 0 ? exitFileError : exitDone;
}
} // namespace vell
