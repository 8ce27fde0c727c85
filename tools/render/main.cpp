// vell-render: runs the QOR VELL processor over an audio file, offline.

#include "AudioInput.h"
#include "FileTargets.h"
#include "Interrupt.h"
#include "Options.h"
#include "Render.h"
#include "Settings.h"
#include "Snapshot.h"
#include "ToolError.h"
#include "WavStreamWriter.h"

#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <optional>

#ifndef VELL_VERSION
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
    std::optional<ResolvedPath> input, state;
    std::optional<ResolvedPath> audio, savedState, snapshot;
};

Files resolveFiles (const RenderOptions& options)
{
    Files files;
    if (options.input.isNotEmpty())
        files.input = resolveInput ("INPUT", options.input);
    if (options.stateFile.isNotEmpty())
        files.state = resolveInput ("--state", options.stateFile);

    if (options.snapshotFile.isNotEmpty())
        files.snapshot = resolveOutput ("--snapshot", options.snapshotFile);
    else if (options.output.isNotEmpty())
        files.audio = resolveOutput ("-o", options.output);
    else if (options.input.isEmpty())
        files.audio = resolveOutput ("-o", "vell-demo.wav");
    else
        files.audio = resolveOutput ("-o", juce::File (files.input->path).withFileExtension ("").getFullPathName() + "-vell.wav");

    if (options.saveStateFile.isNotEmpty())
        files.savedState = resolveOutput ("--save-state", options.saveStateFile);

    std::vector<ResolvedPath> reads, writes;
    for (const auto* read : { &files.input, &files.state })
        if (*read)
            reads.push_back (**read);
    for (const auto* write : { &files.audio, &files.savedState, &files.snapshot })
        if (*write)
            writes.push_back (**write);
    refuseOverlaps (reads, writes);
    return files;
}

juce::MemoryBlock readState (const ResolvedPath& file)
{
    if (file.isRegularFile() && file.info.st_size > largestStateFile)
        fail ("'" + file.shownName() + "' is not a saved QOR VELL state (" + juce::String ((juce::int64) file.info.st_size) + " bytes)");
    return readWhole (file);
}

std::unique_ptr<AudioSource> openInput (const std::optional<ResolvedPath>& input)
{
    if (! input)
        return makeDemoSource (48000.0);

    const auto name = input->shownName();
    // Pipes and devices cannot seek: they are read whole first.
    if (! input->isRegularFile())
        return openAudio (std::make_unique<juce::MemoryInputStream> (readWhole (*input), true), name);

    auto stream = std::make_unique<juce::FileInputStream> (juce::File (input->path));
    if (stream->failedToOpen())
        fail ("cannot read '" + name + "': " + stream->getStatus().getErrorMessage());
    return openAudio (std::move (stream), name);
}

juce::String describeTarget (const ResolvedPath& target)
{
    return target.isStandardStream ? target.shownName() : juce::String (target.path);
}

int run (const RenderOptions& options)
{
    installInterruptHandlers();

    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    auto& processor = *dynamic_cast<VellProcessor*> (plugin.get());

    if (options.list)
    {
        listParametersAndPresets (processor);
        return exitDone;
    }

    const auto files = resolveFiles (options);

    std::optional<juce::MemoryBlock> state;
    if (files.state)
        state = readState (*files.state);
    applySettings (processor, options, state ? &*state : nullptr, files.state ? files.state->shownName() : juce::String());

    auto source = openInput (files.input);
    prepareFor (processor, *source, options.blockSize);

    // Standard output may carry the audio; messages then go to stderr alone.
    const bool audioOnStdout = files.audio && files.audio->isStandardStream;
    auto& messages = audioOnStdout ? std::cerr : std::cout;

    std::vector<std::unique_ptr<OutputFile>> outputs;
    const auto open = [&outputs] (const ResolvedPath& target) -> OutputFile&
    {
        outputs.push_back (std::make_unique<OutputFile> (target));
        return *outputs.back();
    };

    if (files.savedState)
    {
        juce::MemoryBlock bytes;
        processor.getStateInformation (bytes);
        open (*files.savedState).write (bytes.getData(), bytes.getSize());
    }

    juce::String summary;
    if (files.snapshot)
    {
        playIntro (processor, *source, options.blockSize, 1.7);
        juce::Point<int> size;
        const auto picture = snapshotEditor (processor, options.snapshotFile, size);
        open (*files.snapshot).write (picture.getData(), picture.getSize());
        summary = "wrote " + describeTarget (*files.snapshot) + " (" + juce::String (size.x) + " x " + juce::String (size.y) + ")";
    }
    else
    {
        const double tailSeconds = options.tailSeconds.value_or (processor.getTailLengthSeconds());
        const auto tailFrames = (juce::int64) std::llround (tailSeconds * source->sampleRate);
        const auto totalFrames = source->length + tailFrames;

        WavStreamWriter writer (open (*files.audio), source->sampleRate, source->numChannels, totalFrames);
        const float peak = renderAudio (processor, *source, options.blockSize, tailFrames, writer, ! options.quiet);

        summary = "wrote " + describeTarget (*files.audio) + " (" + source->description + ", " + juce::String (source->numChannels)
                  + " ch, " + juce::String ((int) source->sampleRate) + " Hz, "
                  + juce::String ((double) totalFrames / source->sampleRate, 2) + " s, " + juce::String (totalFrames)
                  + " frames, peak " + juce::String (peak, 4) + " = "
                  + juce::String (juce::Decibels::gainToDecibels (peak, -200.0f), 1) + " dBFS)";
    }

    processor.releaseResources();

    std::vector<OutputFile*> all;
    for (auto& output : outputs)
        all.push_back (output.get());
    commitTogether (all);

    if (! options.quiet)
        messages << summary << "\n";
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
        std::cerr << "vell-render: interrupted; nothing written\n";
        return 128 + interrupted.signal;
    }
    catch (const std::exception& error)
    {
        std::cerr << "vell-render: error: " << error.what() << "\n";
    }
    return vell::exitFileError;
}
