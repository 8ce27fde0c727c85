/*
 * Renders one input into one output with a processor instance of its own, restored from the saved
 * state, and builds the summary and warnings reported for it. It checks in order: a kept target,
 * the input (the demo when there is none) and the rate. It then prepares the processor and, when
 * the tail is automatic and the output cannot seek, measures the tail first with a twin pass that
 * writes nothing, so the writer gets the total length up front. The output is returned
 * uncommitted; the caller commits it and then calls noteKeptOutput.
 */
#include "run/RenderJob.h"

#include "audio/AudioInput.h"
#include "audio/InputFiles.h"
#include "run/Render.h"
#include "files/ToolError.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>

namespace vell
{
namespace
{
// The -200 dB floor shows silence as -200.0 rather than minus infinity; values have one decimal.
juce::String decibels (float gain) { return juce::String (juce::Decibels::gainToDecibels (gain, -200.0f), 1); }

juce::String signedDecibels (float gain)
{
    const auto db = juce::Decibels::gainToDecibels (gain, -200.0f);
    // A gain of 2.0 gives "+6.0", and a gain of 0.5 gives "-6.0".
    return (db >= 0.0f ? "+" : "") + juce::String (db, 1);
}

juce::String skippedSummary (const ResolvedPath& output)
{
    return "skipped " + printable (argumentText (output.path)) + " (it exists; --no-clobber keeps it)";
}
} // namespace

std::unique_ptr<AudioSource> openInput (const std::optional<ResolvedPath>& input, int track)
{
    // With no input, the 48 kHz demo source is used.
    if (! input)
        return makeDemoSource (48000.0);

    return openAudio (openInputStream (*input), input->shownName(), track);
}

JobOutcome renderOne (const JobSettings& settings, const std::optional<ResolvedPath>& input, const ResolvedPath& target,
                      const std::function<void (double)>& onProgress)
{
    // Nothing is opened or rendered, and the outcome has no output file. Temporaries left over for
    // this target are removed.
    if (target.keep)
    {
        removeTemporariesLeftFor (target);
        JobOutcome kept;
        kept.skipped = true;
        kept.summary = skippedSummary (target);
        return kept;
    }

    auto source = openInput (input, settings.track);
    // Before anything is rendered: a pipe's output is rendered twice.
    if (const auto problem = rateProblem (settings.encoding.format, source->sampleRate); problem.isNotEmpty())
        failUsage (quoted (target.shownName()) + ": " + problem);
    // Building a processor per call means concurrent workers never share one.
    ProcessorInstance instance (settings.state);
    auto& processor = instance.get();
    prepareFor (processor, *source, settings.blockSize);

    std::optional<juce::int64> tailFrames;
    // A tail of 2.5 s at 44100 Hz gives 110250 frames.
    if (settings.tailSeconds)
        tailFrames = (juce::int64) std::llround (*settings.tailSeconds * source->sampleRate);

    JobOutcome outcome;
    outcome.output = std::make_unique<OutputFile> (target);

    // A pipe or device needs the length in its header before the first
    // sample: the automatic tail is measured first, by a twin processor.
    if (! tailFrames && ! outcome.output->canSeek())
    {
        // The twin is prepared the same way so its automatic tail matches the real pass. The
        // source is then read again from frame 0 by the second pass.
        ProcessorInstance twin (settings.state);
        prepareFor (twin.get(), *source, settings.blockSize);
        tailFrames = renderAudio (twin.get(), *source, settings.blockSize, std::nullopt, nullptr);
    }

    std::optional<juce::int64> totalFrames;
    if (tailFrames)
        totalFrames = source->length + *tailFrames;
    // When the length is unknown, progress assumes a 6 s tail and is capped at 1.0. At 48000 Hz
    // with 96000 source frames, the estimate is 384000.
    const double expectedFrames = (double) (totalFrames ? *totalFrames : source->length + (juce::int64) (6.0 * source->sampleRate));

    auto writer = makeAudioWriter (*outcome.output, settings.encoding, source->sampleRate, source->numChannels, totalFrames);
    const auto tail = renderAudio (processor, *source, settings.blockSize, tailFrames, writer.get(),
                                   [&] (juce::int64 done)
                                   {
        if (onProgress)
            onProgress (juce::jmin (1.0, (double) done / expectedFrames));
    });
    // The writer finishes before the file, and the processor is released only after both.
    writer->finish();
    outcome.output->finish();
    processor.releaseResources();

    const auto frames = source->length + tail;
    outcome.frames = frames;
    const auto& levels = writer->levels();
    // Standard streams are shown by name, and files by path.
    const auto shown = target.isStandardStream ? target.shownName() : printable (argumentText (target.path));
    outcome.summary = "wrote " + shown + " (" + source->description + ", " + juce::String (source->numChannels) + " ch, "
        + juce::String ((int) source->sampleRate) + " Hz, " + juce::String ((double) frames / source->sampleRate, 2) + " s, "
        + juce::String (frames) + " frames, tail " + juce::String ((double) tail / source->sampleRate, 2) + " s, peak "
        + juce::String (levels.peak, 4) + " = " + decibels (levels.peak) + " dBFS)";

    outcome.warnings.addArray (source->readingNotes);
    if (source->nonFiniteSamples > 0)
        outcome.warnings.add (quoted (source->description) + " has " + juce::String (source->nonFiniteSamples)
                              + " samples that are NaN or infinite, the first at frame " + juce::String (source->firstNonFiniteFrame)
                              + "; the reverb takes them as silence");
    // Float formats write these samples unchanged, while other formats map them as the message
    // says.
    if (levels.nonFinite > 0)
        outcome.warnings.add (quoted (target.shownName()) + ": " + juce::String (levels.nonFinite)
                              + (settings.encoding.isFloat()
                                     ? " samples are NaN or infinite, written as they are"
                                     : " samples were NaN or infinite: NaN written as 0, infinities clipped to full scale"));
    // The clipping warning takes precedence; a float peak above full scale is reported only when
    // nothing clipped.
    if (levels.clippedSamples > 0)
        outcome.warnings.add ("'" + target.shownName() + "': " + juce::String (levels.clippedSamples)
                              + " samples clipped at full scale (peak " + signedDecibels (levels.peak) + " dBFS)");
    else if (settings.encoding.isFloat() && levels.peak > 1.0f)
        outcome.warnings.add ("'" + target.shownName() + "' peaks at " + signedDecibels (levels.peak) + " dBFS, above full scale");
    return outcome;
}
void noteKeptOutput (JobOutcome& outcome)
{
    // Without an output, or when the commit wrote this run's file, the outcome is left unchanged.
    if (outcome.output == nullptr || ! outcome.output->keptExisting())
        return;
    outcome.skipped = true;
    outcome.summary = skippedSummary (outcome.output->target());
}
} // namespace vell
