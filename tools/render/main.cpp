// vell-render: runs the QOR VELL processor over audio files, offline.

#include "AudioInput.h"
#include "FileTargets.h"
#include "Interrupt.h"
#include "Options.h"
#include "Progress.h"
#include "Render.h"
#include "RenderJob.h"
#include "Settings.h"
#include "Snapshot.h"
#include "ToolError.h"

#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <iostream>
#include <optional>
#include <thread>
#include <unistd.h>

#ifndef VELL_VERSION
 // A build that does not define VELL_VERSION prints "unknown" for --version.
 #define VELL_VERSION "unknown"
#endif

namespace vell
{
namespace
{
// Saved states are a few hundred bytes; anything much larger is not one.
constexpr juce::int64 largestStateFile = 1 << 20;

// What the command line reads and writes, every path resolved before
// anything is read.
struct Files
{
    // Index i of inputs pairs with index i of audio only in a batch (--out-dir), where audio gets
    // one output per input.
    std::vector<ResolvedPath> inputs;         // none: the built-in demo
    std::vector<ResolvedPath> audio;          // one per input (or the demo's)
    // Each present only when its option was given; snapshot replaces the audio output altogether.
    std::optional<ResolvedPath> state, savedState, snapshot;
};

// Worked example: input path "/in/take.wav" with --out-dir "out" and a format whose extension is
// wav gives "out/take-vell.wav"; without --out-dir it gives "/in/take-vell.wav". Built from the
// resolved path, links followed.
juce::String outputNameFor (const RenderOptions& options, const ResolvedPath& input)
{
    const juce::String extension = extensionFor (options.outputSpec.format);
    if (options.outDir.isNotEmpty())
        return options.outDir + "/" + juce::File (input.path).getFileNameWithoutExtension() + "-vell." + extension;
    return juce::File (input.path).withFileExtension ("").getFullPathName() + "-vell." + extension;
}

// Two inputs that would write one output, or an output that is an input.
void refuseBatchClashes (const Files& files)
{
    for (size_t i = 0; i < files.audio.size(); ++i)
    {
        for (const auto& input : files.inputs)
            if (isSameFile (files.audio[i], input))
                failUsage ("the output for '" + files.inputs[i].shownName() + "' ('" + files.audio[i].given + "') is the INPUT '"
                           + input.shownName() + "'; vell-render never writes over what it reads");
        // j < i checks each pair of outputs once.
        for (size_t j = 0; j < i; ++j)
            if (isSameFile (files.audio[i], files.audio[j]))
                failUsage ("'" + files.inputs[j].shownName() + "' and '" + files.inputs[i].shownName() + "' would both be written to '"
                           + files.audio[i].given + "'");
    }
}

// Exactly one of --snapshot, -o, the demo name or one output per input becomes the main output,
// chosen in that order of precedence.
Files resolveFiles (const RenderOptions& options)
{
    Files files;
    for (const auto& input : options.inputs)
        files.inputs.push_back (resolveInput ("INPUT", input));
    if (options.stateFile.isNotEmpty())
        files.state = resolveInput ("--state", options.stateFile);

    if (options.snapshotFile.isNotEmpty())
        files.snapshot = resolveOutput ("--snapshot", options.snapshotFile);
    else if (options.output.isNotEmpty())
        files.audio.push_back (resolveOutput ("-o", options.output));
    else if (files.inputs.empty())
        files.audio.push_back (resolveOutput ("-o", juce::String ("vell-demo.") + extensionFor (options.outputSpec.format)));
    else
        for (const auto& input : files.inputs)
            files.audio.push_back (resolveOutput (options.outDir.isNotEmpty() ? "--out-dir" : "-o", outputNameFor (options, input)));

    if (options.saveStateFile.isNotEmpty())
        files.savedState = resolveOutput ("--save-state", options.saveStateFile);

    if (options.outDir.isNotEmpty())
        refuseBatchClashes (files);

    // Copies, so the state file joins the reads and the saved state and snapshot join the writes
    // for the overlap check.
    std::vector<ResolvedPath> reads (files.inputs), writes (files.audio);
    if (files.state)
        reads.push_back (*files.state);
    for (const auto* write : { &files.savedState, &files.snapshot })
        if (*write)
            writes.push_back (**write);
    refuseOverlaps (reads, writes);
    return files;
}

juce::MemoryBlock readState (const ResolvedPath& file)
{
    // Only a regular file's size is known beforehand; a pipe or standard input is read whole
    // whatever its length.
    if (file.isRegularFile() && file.info.st_size > largestStateFile)
        fail ("'" + file.shownName() + "' is not a saved QOR VELL state (" + juce::String ((juce::int64) file.info.st_size) + " bytes)");
    return readWhole (file);
}

std::optional<ResolvedPath> onlyInput (const Files& files)
{
    // Empty means the built-in demo.
    return files.inputs.empty() ? std::nullopt : std::optional<ResolvedPath> (files.inputs.front());
}

void printWarnings (Progress& progress, const juce::StringArray& warnings)
{
    for (const auto& warning : warnings)
        progress.printLine (true, ("vell-render: warning: " + warning).toStdString());
}

// Many files on many workers; each file's outcome printed in input order.
int renderBatch (const RenderOptions& options, const Files& files, const JobSettings& settings, Progress& progress)
{
    struct Result
    {
        bool done = false;
        juce::String summary, error;
        juce::StringArray warnings;
    };

    const int numFiles = (int) files.inputs.size();
    std::vector<Result> results ((size_t) numFiles);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<int> next { 0 };

    const auto work = [&]
    {
        // next++ hands each index to one worker; once a signal arrived no worker takes a new file.
        for (int i; (i = next++) < numFiles && pendingInterrupt() == 0;)
        {
            Result result;
            try
            {
                auto outcome = renderOne (settings, files.inputs[(size_t) i], files.audio[(size_t) i],
                                          [&progress, i] (double fraction) { progress.set (i, fraction); });
                // Each file is committed on its own, so one file's failure leaves the others'
                // outputs in place.
                commitTogether ({ outcome.output.get() });
                result.summary = outcome.summary;
                result.warnings = outcome.warnings;
            }
            catch (const ToolError& error)
            {
                result.error = error.message;
            }
            catch (const Interrupted&)
            {
                // The result stays not done; the printing loop sees the pending signal and stops
                // waiting for it.
                return;
            }
            progress.set (i, 1.0);
            const std::lock_guard<std::mutex> lock (mutex);
            results[(size_t) i] = std::move (result);
            results[(size_t) i].done = true;
            finished.notify_all();
        }
    };

    // Workers number between 1 and the file count; --jobs of 0 or less uses the hardware's thread
    // count. Worked example: 3 files with --jobs 8 give 3 workers.
    const int numWorkers = juce::jlimit (1, numFiles, options.jobs > 0 ? options.jobs : (int) std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (int w = 0; w < numWorkers; ++w)
        workers.emplace_back (work);

    int rendered = 0, failed = 0;
    // Outcomes are printed in input order, so a quick later file waits until every earlier one is
    // printed.
    for (int i = 0; i < numFiles && pendingInterrupt() == 0; ++i)
    {
        std::unique_lock<std::mutex> lock (mutex);
        while (! results[(size_t) i].done && pendingInterrupt() == 0)
        {
            // The 100 ms timeout redraws the progress and rechecks the interrupt flag even when no
            // worker notifies.
            finished.wait_for (lock, std::chrono::milliseconds (100));
            lock.unlock();
            progress.draw();
            lock.lock();
        }
        if (! results[(size_t) i].done)
            break;
        // A copy, so printing happens without holding the lock workers need to store results.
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
            ++rendered;
            if (! options.quiet)
                progress.printLine (false, result.summary.toStdString());
        }
    }

    // Joined before throwIfInterrupted, so every worker has unwound and dropped its unfinished
    // output before the run ends.
    for (auto& worker : workers)
        worker.join();
    progress.finish();
    throwIfInterrupted();

    if (! options.quiet)
        std::cout << rendered << " rendered, " << failed << " failed\n";
    // Any failed file makes the run exit 1, even when others were rendered.
    return failed > 0 ? exitFileError : exitDone;
}

int run (const RenderOptions& options)
{
    // Installed before any output exists, so every temporary made after this is covered by the
    // handler.
    installInterruptHandlers();

    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    auto& processor = *dynamic_cast<VellProcessor*> (plugin.get());

    if (options.list)
    {
        listParametersAndPresets (processor);
        return exitDone;
    }

    // Every path is resolved and checked for overlaps before the state file or any audio is read.
    const auto files = resolveFiles (options);

    std::optional<juce::MemoryBlock> state;
    if (files.state)
        state = readState (*files.state);
    applySettings (processor, options, state ? &*state : nullptr, files.state ? files.state->shownName() : juce::String());

    JobSettings settings { {}, options.blockSize, options.tailSeconds, options.outputSpec };
    // Taken after applySettings, so the saved state and every worker start from the settings the
    // options produced.
    processor.getStateInformation (settings.state);

    std::unique_ptr<OutputFile> savedState;
    if (files.savedState)
    {
        // Written into its temporary now, but only committed after the render, with the other
        // outputs or after the batch.
        savedState = std::make_unique<OutputFile> (*files.savedState);
        savedState->write (settings.state.getData(), settings.state.getSize());
    }

    const int numFiles = juce::jmax (1, (int) files.inputs.size());
    // Progress is drawn only when not quiet, with --progress or a terminal on stderr, and never
    // for a snapshot.
    Progress progress (numFiles, ! options.quiet && (options.progress || ::isatty (STDERR_FILENO)) && ! files.snapshot);

    if (options.outDir.isNotEmpty())
    {
        const auto result = renderBatch (options, files, settings, progress);
        // Reached only when the batch returned, so an interrupt leaves no saved state, whatever
        // the files' outcome.
        if (savedState)
            commitTogether ({ savedState.get() });
        return result;
    }

    // One file: its outputs appear together, or none of them.
    std::vector<OutputFile*> outputs;
    // The saved state goes first in the list and is committed with the render's output in one
    // commitTogether.
    if (savedState)
        outputs.push_back (savedState.get());

    juce::String summary;
    JobOutcome outcome;
    if (files.snapshot)
    {
        auto source = openInput (onlyInput (files));
        prepareFor (processor, *source, options.blockSize);
        playIntro (processor, *source, options.blockSize, 1.7);
        juce::Point<int> size;
        const auto picture = snapshotEditor (processor, options.snapshotFile, size);
        outcome.output = std::make_unique<OutputFile> (*files.snapshot);
        outcome.output->write (picture.getData(), picture.getSize());
        outcome.summary = "wrote " + juce::String (files.snapshot->path) + " (" + juce::String (size.x) + " x " + juce::String (size.y) + ")";
    }
    else
    {
        // The callback draws here itself, as no printing loop runs for a single file.
        outcome = renderOne (settings, onlyInput (files), files.audio.front(), [&progress] (double fraction)
        {
            progress.set (0, fraction);
            progress.draw();
        });
    }
    outputs.push_back (outcome.output.get());
    // Committed before any summary is printed, so a failure here reports an error rather than a
    // success line.
    commitTogether (outputs);
    progress.finish();

    printWarnings (progress, outcome.warnings);
    if (! options.quiet)
    {
        // Standard output may carry the audio; the summary then goes to stderr.
        const bool audioOnStdout = ! files.audio.empty() && files.audio.front().isStandardStream;
        progress.printLine (audioOnStdout, outcome.summary.toStdString());
    }
    return exitDone;
}
} // namespace
} // namespace vell

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    vell::RenderOptions options;
    // Parse errors exit 2 before JUCE is initialised or any file is touched.
    if (const auto error = vell::parseOptions (args, options); error.isNotEmpty())
    {
        std::cerr << "vell-render: error: " << error << "\n";
        return vell::exitUsageError;
    }

    if (options.help)
    {
        std::cout << vell::usageText;
        return vell::exitDone;
    }

    if (options.version)
    {
        std::cout << "vell-render (QOR VELL) " << VELL_VERSION << "\n";
        return vell::exitDone;
    }

    // Held for the rest of main, so JUCE stays initialised while run and its outputs' destructors
    // run, thrown errors included.
    juce::ScopedJuceInitialiser_GUI juce;

    try
    {
        return vell::run (options);
    }
    catch (const vell::ToolError& error)
    {
        std::cerr << "vell-render: error: " << error.message << "\n";
        return error.exitCode;
    }
    catch (const vell::Interrupted& interrupted)
    {
        // Exits 128 plus the signal's number; SIGINT, 2, gives 130.
        std::cerr << "vell-render: interrupted; unfinished outputs removed\n";
        return 128 + interrupted.signal;
    }
    catch (const std::exception& error)
    {
        // Any other exception prints its message and falls through to exit 1.
        std::cerr << "vell-render: error: " << error.what() << "\n";
    }
    return vell::exitFileError;
}
