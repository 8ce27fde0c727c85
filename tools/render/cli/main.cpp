// vell-render: runs the QOR VELL processor over audio files, offline.

#include "analysis/Analysis.h"
#include "audio/AudioInput.h"
#include "run/Batch.h"
#include "cli/CommandFiles.h"
#include "files/Descriptors.h"
#include "files/FileTargets.h"
#include "files/Interrupt.h"
#include "cli/Options.h"
#include "cli/Progress.h"
#include "run/Render.h"
#include "run/RenderJob.h"
#include "cli/Settings.h"
#include "analysis/Snapshot.h"
#include "files/ToolError.h"

#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <unistd.h>

#ifndef VELL_VERSION
// Used when the build gives no version, so --version prints "unknown".
#define VELL_VERSION "unknown"
#endif

namespace vell
{
namespace
{
// Yields the first input, or nothing when there are no inputs.
std::optional<ResolvedPath> onlyInput (const Files& files)
{
    return files.inputs.empty() ? std::nullopt : std::optional<ResolvedPath> (files.inputs.front());
}

// --analyze: measures the reverb with the run's settings; prints the
// table, and writes the picture, the JSON and a saved state together (or
// none of them).
int analyze (const RenderOptions& options, const Files& files, const juce::MemoryBlock& settings)
{
    const auto analysis = analyseReverb (settings, options.analysisRate);

    std::vector<std::unique_ptr<OutputFile>> outputs;
    // Each output is only staged here; commitTogether below makes all of them appear, or none.
    const auto write = [&outputs] (const ResolvedPath& target, const void* data, size_t size)
    {
        outputs.push_back (std::make_unique<OutputFile> (target));
        outputs.back()->write (data, size);
    };
    if (files.analysisPicture)
    {
        juce::MemoryBlock png;
        juce::MemoryOutputStream stream (png, false);
        juce::PNGImageFormat().writeImageToStream (drawAnalysis (analysis), stream);
        stream.flush();
        write (*files.analysisPicture, png.getData(), png.getSize());
    }
    if (files.analysisJson)
    {
        const auto text = analysisToJson (analysis).toStdString();
        write (*files.analysisJson, text.data(), text.size());
    }
    if (files.savedState)
        write (*files.savedState, settings.getData(), settings.getSize());

    std::vector<OutputFile*> all;
    for (auto& output : outputs)
        all.push_back (output.get());
    commitTogether (all);

    // When any of the files goes to standard output, the table goes to stderr so it does not mix
    // with that data.
    bool toStdout = false;
    for (const auto* target : { &files.analysisPicture, &files.analysisJson, &files.savedState })
        toStdout = toStdout || (*target && (*target)->isStandardStream);
    (toStdout ? std::cerr : std::cout) << describeAnalysis (analysis);
    return exitDone;
}

int run (const RenderOptions& options)
{
    // Installed before any output is created, so an interrupt can remove unfinished outputs, as
    // main's message reports.
    installInterruptHandlers();

    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    auto& processor = *dynamic_cast<VellProcessor*> (plugin.get());

    // --list needs only the processor, so it returns before any file is resolved.
    if (options.list)
    {
        listParametersAndPresets (processor);
        return exitDone;
    }

    const auto files = resolveFiles (options);
    // The state bytes made here go, along with block size, tail, encoding and track, to each
    // render job and to --analyze.
    const JobSettings settings { settingsState (options, files, processor), options.blockSize, options.tailSeconds, options.encoding,
                                 options.track };

    if (options.analyze)
        return analyze (options, files, settings.state);

    // The saved state is written now but committed only with the other outputs below.
    std::unique_ptr<OutputFile> savedState;
    if (files.savedState)
    {
        savedState = std::make_unique<OutputFile> (*files.savedState);
        savedState->write (settings.state.getData(), settings.state.getSize());
    }

    // At least one slot, so the single-file path can report as file 0 even with no inputs listed.
    const int numFiles = juce::jmax (1, (int) files.inputs.size());
    // The bar shows unless --quiet; it needs --progress or stderr being a terminal, and it never
    // shows for a snapshot.
    Progress progress (numFiles, ! options.quiet && (options.progress || ::isatty (STDERR_FILENO)) && ! files.snapshot);

    // An output directory means batch mode; renderBatch's result becomes the exit code.
    if (options.outDir.isNotEmpty())
    {
        std::unique_ptr<OutputFile> record;
        if (files.record)
            record = std::make_unique<OutputFile> (*files.record);
        const BatchOptions batch { options.jobs, options.quiet, options.dryRun, record.get() };
        const auto result = renderBatch (files.inputs, files.audio, batch, settings, progress);
        // A dry run saves no state; its record is the plan.
        std::vector<OutputFile*> done;
        // A dry run keeps only its record, not the saved state.
        if (savedState != nullptr && ! options.dryRun)
            done.push_back (savedState.get());
        if (record != nullptr)
            done.push_back (record.get());
        commitTogether (done);
        return result;
    }

    // One file: its outputs appear together, or none of them.
    std::vector<OutputFile*> outputs;
    if (savedState)
        outputs.push_back (savedState.get());

    JobOutcome outcome;
    if (files.snapshot)
    {
        // The processor is prepared for the input and fed its start before the editor is pictured.
        auto source = openInput (onlyInput (files), options.track);
        prepareFor (processor, *source, options.blockSize);
        playIntro (processor, *source, options.blockSize, 1.7);
        juce::Point<int> size;
        const auto picture = snapshotEditor (processor, options.snapshotFile, size);
        outcome.output = std::make_unique<OutputFile> (*files.snapshot);
        outcome.output->write (picture.getData(), picture.getSize());
        outcome.summary = "wrote " + printable (argumentText (files.snapshot->path)) + " (" + juce::String (size.x) + " x "
            + juce::String (size.y) + ")";
    }
    else
    {
        outcome = renderOne (settings, onlyInput (files), files.audio.front(),
                             [&progress] (double fraction)
                             {
            // Slot 0 is the only file; the bar redraws on every report.
            progress.set (0, fraction);
            progress.draw();
        });
    }
    if (outcome.output != nullptr)
        outputs.push_back (outcome.output.get());
    // Outputs are committed before the bar is cleared and before warnings and the summary are
    // printed.
    commitTogether (outputs);
    noteKeptOutput (outcome);
    progress.finish();

    printWarnings (progress, outcome.warnings);
    if (! options.quiet)
    {
        // Standard output may carry the audio; the summary then goes to stderr.
        const bool audioOnStdout = ! files.audio.empty() && files.audio.front().isStandardStream;
        // printLine's first argument picks stderr, so the summary goes there when the audio is on
        // stdout.
        progress.printLine (audioOnStdout, outcome.summary.toStdString());
    }
    return exitDone;
}
} // namespace
} // namespace vell

namespace
{
// What --help, --version and --list printed must have reached standard
// output; a full disk or device is an error like any other.
int finishStandardOutput (int exitCode)
{
    // Flushing makes any write failure show up here, so a full disk or device becomes an error
    // instead of a silent loss.
    if (std::fflush (stdout) == 0 && ! std::ferror (stdout))
        return exitCode;
    const int error = errno;
    // A reader that closed the pipe is handed to endQuietlyOnClosedPipe before any message is
    // printed.
    if (error == EPIPE)
        vell::endQuietlyOnClosedPipe();
    std::cerr << "vell-render: error: writing 'standard output' failed: " << std::strerror (error) << "\n";
    return vell::exitFileError;
}
} // namespace

int main (int argc, char* argv[])
{
    // Called before anything writes to the standard streams.
    vell::holdClosedStandardDescriptors();

    juce::StringArray args;
    // argv[0], the program's name, is skipped.
    for (int i = 1; i < argc; ++i)
        args.add (vell::argumentText (argv[i]));

    vell::RenderOptions options;
    // A parse error ends with a usage error, before JUCE is started.
    if (const auto error = vell::parseOptions (args, options); error.isNotEmpty())
    {
        std::cerr << "vell-render: error: " << error << "\n";
        return vell::exitUsageError;
    }

    if (options.help)
    {
        std::cout << vell::usageText();
        return finishStandardOutput (vell::exitDone);
    }

    if (options.version)
    {
        std::cout << "vell-render (QOR VELL) " << VELL_VERSION << "\n";
        return finishStandardOutput (vell::exitDone);
    }

    // JUCE starts only after --help and --version have been handled, so those two never start it.
    juce::ScopedJuceInitialiser_GUI juce;

    try
    {
        // run's exit code also passes through finishStandardOutput, so a failed write of --list
        // output turns into a file error.
        return finishStandardOutput (vell::run (options));
    }
    catch (const vell::ToolError& error)
    {
        if (error.closedPipe)
            vell::endQuietlyOnClosedPipe();
        std::cerr << "vell-render: error: " << error.message << "\n";
        return error.exitCode;
    }
    catch (const vell::Interrupted& interrupted)
    {
        std::cerr << "vell-render: interrupted; unfinished outputs removed\n";
        // Follows the shell convention of 128 plus the signal number: SIGINT (2) gives 130.
        return 128 + interrupted.signal;
    }
    catch (const std::exception& error)
    {
        // Any other exception is reported and falls through to a file error.
        std::cerr << "vell-render: error: " << error.what() << "\n";
    }
    return vell::exitFileError;
}
