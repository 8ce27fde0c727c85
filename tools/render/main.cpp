// vell-render: runs the QOR VELL processor over an audio file, offline.

#include "DemoSignal.h"
#include "Options.h"

#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "plugin/Presets.h"
#include "plugin/SavedState.h"
#include "qor/ui/MeterComponent.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <iostream>

namespace
{
struct RenderError
{
    juce::String message;
};

[[noreturn]] void fail (const juce::String& message) { throw RenderError { message }; }

juce::File resolvePath (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Writes through a temporary file beside the target and moves it into place
// only when everything was written, so no half-written file is ever left.
void writeAtomically (const juce::File& target, const std::function<void (const juce::File&)>& write)
{
    if (target.isDirectory())
        fail ("cannot write '" + target.getFullPathName() + "': it is a folder");
    if (! target.getParentDirectory().isDirectory())
        fail ("cannot write '" + target.getFullPathName() + "': folder '"
              + target.getParentDirectory().getFullPathName() + "' does not exist");

    juce::TemporaryFile temporary (target);
    write (temporary.getFile());

    if (! temporary.overwriteTargetFileWithTemporary())
        fail ("cannot write '" + target.getFullPathName() + "'");
}

std::unique_ptr<juce::FileOutputStream> openForWriting (const juce::File& file, const juce::File& target)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (stream->failedToOpen())
        fail ("cannot write '" + target.getFullPathName() + "': " + stream->getStatus().getErrorMessage());
    return stream;
}

juce::String describeValue (juce::RangedAudioParameter& parameter, float plainValue)
{
    return parameter.getText (parameter.convertTo0to1 (plainValue), 32) + parameter.getLabel().replace ("ms", " ms");
}

void listParametersAndPresets (VellProcessor& processor)
{
    std::cout << "Parameters (--set ID=VALUE, in plain units):\n";
    for (auto* p : processor.getParameters())
    {
        auto& parameter = *dynamic_cast<juce::RangedAudioParameter*> (p);
        const auto& range = parameter.getNormalisableRange();
        const auto id = parameter.getParameterID();
        std::cout << "  " << id.paddedRight (' ', 9) << parameter.getName (32).paddedRight (' ', 10)
                  << (juce::String (range.start) + " .. " + juce::String (range.end)).paddedRight (' ', 13)
                  << "default " << describeValue (parameter, range.convertFrom0to1 (parameter.getDefaultValue()))
                  << "\n";
    }

    std::cout << "Presets (--preset NAME or INDEX):\n";
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        std::cout << "  " << i << "  " << processor.getProgramName (i) << "\n";
}

int findPreset (VellProcessor& processor, const juce::String& nameOrIndex)
{
    if (nameOrIndex.containsOnly ("0123456789") && nameOrIndex.isNotEmpty())
    {
        const int index = nameOrIndex.getIntValue();
        if (nameOrIndex.length() <= 3 && juce::isPositiveAndBelow (index, processor.getNumPrograms()))
            return index;
    }

    for (int i = 0; i < processor.getNumPrograms(); ++i)
        if (processor.getProgramName (i).equalsIgnoreCase (nameOrIndex.trim()))
            return i;

    juce::StringArray names;
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        names.add ("\"" + processor.getProgramName (i) + "\"");
    fail ("unknown preset '" + nameOrIndex + "' (presets: " + names.joinIntoString (", ") + ", or 0 to "
          + juce::String (processor.getNumPrograms() - 1) + ")");
}

// Any bytes may parse as some value tree; a saved state names our parameters.
bool looksLikeSavedState (VellProcessor& processor, const juce::MemoryBlock& data)
{
    if (! SavedState::isWellFormed (data.getData(), data.getSize()))
        return false;
    const auto tree = juce::ValueTree::readFromData (data.getData(), data.getSize());
    for (const auto& child : tree)
        if (processor.apvts.getParameter (child.getProperty ("id").toString()) != nullptr)
            return true;
    return false;
}

void applySettings (VellProcessor& processor, const vell::RenderOptions& options)
{
    if (options.stateFile.isNotEmpty())
    {
        const auto file = resolvePath (options.stateFile);
        juce::MemoryBlock data;
        if (! file.existsAsFile())
            fail ("state file '" + file.getFullPathName() + "' does not exist");
        if (! file.loadFileAsData (data))
            fail ("cannot read state file '" + file.getFullPathName() + "'");
        if (! looksLikeSavedState (processor, data))
            fail ("'" + file.getFullPathName() + "' is not a saved QOR VELL state");

        processor.setStateInformation (data.getData(), (int) data.getSize());
    }

    if (options.preset.isNotEmpty())
        processor.setCurrentProgram (findPreset (processor, options.preset));

    for (const auto& [id, value] : options.settings)
    {
        auto* parameter = processor.apvts.getParameter (id);
        if (parameter == nullptr)
        {
            juce::StringArray ids;
            for (auto* p : processor.getParameters())
                ids.add (dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID());
            fail ("unknown parameter '" + id + "' (parameters: " + ids.joinIntoString (", ") + ")");
        }

        const auto& range = parameter->getNormalisableRange();
        if (value < range.start || value > range.end)
            std::cerr << "vell-render: warning: " << id << "=" << value << " is outside " << range.start << " .. "
                      << range.end << "; using the nearest end\n";

        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) juce::jlimit<double> (range.start, range.end, value)));
    }
}

// Where the audio to process comes from: a file, or the built-in demo.
struct Source
{
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 length = 0;
    std::function<void (juce::AudioBuffer<float>&, juce::int64 position, int numFrames)> read;
    juce::String description;
};

Source openInput (const vell::RenderOptions& options, std::unique_ptr<juce::AudioFormatReader>& reader,
                  juce::AudioBuffer<float>& demo)
{
    Source source;

    if (options.input.isEmpty())
    {
        source.sampleRate = 48000.0;
        demo = vell::makeDemoSignal (source.sampleRate);
        source.numChannels = demo.getNumChannels();
        source.length = demo.getNumSamples();
        source.description = "built-in demo";
        source.read = [&demo] (juce::AudioBuffer<float>& block, juce::int64 position, int numFrames)
        {
            for (int ch = 0; ch < demo.getNumChannels(); ++ch)
                block.copyFrom (ch, 0, demo, ch, (int) position, numFrames);
        };
        return source;
    }

    const auto file = resolvePath (options.input);
    if (! file.existsAsFile())
        fail ("input '" + file.getFullPathName() + "' does not exist");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    reader.reset (formats.createReaderFor (file));

    if (reader == nullptr)
        fail ("cannot read '" + file.getFullPathName() + "': not an audio file in a supported format ("
              + formats.getWildcardForAllFormats() + ")");

    if (reader->numChannels != 1 && reader->numChannels != 2)
        fail ("'" + file.getFullPathName() + "' has " + juce::String (reader->numChannels)
              + " channels; QOR VELL takes mono or stereo");

    if (! std::isfinite (reader->sampleRate) || reader->sampleRate < 1000.0 || reader->sampleRate > 1.0e6)
        fail ("'" + file.getFullPathName() + "' has an unusable sample rate (" + juce::String (reader->sampleRate) + ")");

    // Uncompressed files: the header's data size must fit in the file, or it
    // is truncated or corrupt (the reader would quietly pad with silence).
    const bool uncompressed = reader->getFormatName().containsIgnoreCase ("wav")
                              || reader->getFormatName().containsIgnoreCase ("aiff");
    if (reader->lengthInSamples < 0
        || (uncompressed && reader->lengthInSamples > file.getSize() / juce::jmax (1, (int) (reader->numChannels * reader->bitsPerSample / 8))))
        fail ("'" + file.getFullPathName() + "' is truncated or corrupt: its header promises more audio than the file holds");

    source.sampleRate = reader->sampleRate;
    source.numChannels = (int) reader->numChannels;
    source.length = reader->lengthInSamples;
    source.description = file.getFileName();
    auto* r = reader.get();
    source.read = [r, file] (juce::AudioBuffer<float>& block, juce::int64 position, int numFrames)
    {
        if (! r->read (&block, 0, numFrames, position, true, true))
            fail ("reading '" + file.getFullPathName() + "' failed");
    };
    return source;
}

class ProgressBar
{
public:
    explicit ProgressBar (bool shown) : enabled (shown) {}

    void update (double fraction)
    {
        const int percent = (int) (fraction * 100.0);
        if (! enabled || percent == lastPercent)
            return;
        lastPercent = percent;
        const int filled = percent * 40 / 100;
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (40 - filled), ' ') << "] "
                  << percent << "%" << std::flush;
        if (percent >= 100)
            std::cerr << "\n";
    }

private:
    bool enabled;
    int lastPercent = -1;
};

// Plays the input's first seconds so the meters have something to show,
// then paints the editor into a PNG.
int writeSnapshot (VellProcessor& processor, const Source& source, int blockSize, const juce::File& target)
{
    juce::AudioBuffer<float> block (source.numChannels, blockSize);
    juce::MidiBuffer midi;
    const auto frames = juce::jmin<juce::int64> (source.length, (juce::int64) (1.7 * source.sampleRate));

    for (juce::int64 position = 0; position < frames; position += blockSize)
    {
        const int numFrames = (int) juce::jmin<juce::int64> (blockSize, frames - position);
        block.setSize (source.numChannels, numFrames, false, false, true);
        block.clear();
        source.read (block, position, numFrames);
        processor.processBlock (block, midi);
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    for (auto* child : editor->getChildren())
        if (auto* meter = dynamic_cast<qor::ui::MeterComponent*> (child))
            meter->timerCallback();

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    writeAtomically (target, [&] (const juce::File& file)
    {
        auto stream = openForWriting (file, target);
        juce::PNGImageFormat png;
        if (! png.writeImageToStream (image, *stream))
            fail ("writing '" + target.getFullPathName() + "' failed");
    });

    std::cout << "wrote " << target.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
    return 0;
}

int run (const vell::RenderOptions& options)
{
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    auto& processor = *dynamic_cast<VellProcessor*> (plugin.get());

    if (options.list)
    {
        listParametersAndPresets (processor);
        return 0;
    }

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> demo;
    const auto source = openInput (options, reader, demo);

    applySettings (processor, options);

    if (options.saveStateFile.isNotEmpty())
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        const auto target = resolvePath (options.saveStateFile);
        writeAtomically (target, [&] (const juce::File& file)
        {
            auto stream = openForWriting (file, target);
            if (! stream->write (state.getData(), state.getSize()) || (stream->flush(), ! stream->getStatus().wasOk()))
                fail ("writing '" + target.getFullPathName() + "' failed");
        });
    }

    const auto outputFile = options.output.isNotEmpty() ? resolvePath (options.output)
                            : options.input.isEmpty()   ? resolvePath ("vell-demo.wav")
                                                        : resolvePath (options.input).withFileExtension ("").getFullPathName() + "-vell.wav";

    const auto channelSet = juce::AudioChannelSet::canonicalChannelSet (source.numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);
    if (! processor.setBusesLayout (layout))
        fail ("the plug-in refused a " + channelSet.getDescription() + " layout");

    const int blockSize = options.blockSize;
    processor.setRateAndBufferSizeDetails (source.sampleRate, blockSize);
    processor.prepareToPlay (source.sampleRate, blockSize);

    if (options.snapshotFile.isNotEmpty())
        return writeSnapshot (processor, source, blockSize, resolvePath (options.snapshotFile));

    const double tailSeconds = options.tailSeconds.value_or (processor.getTailLengthSeconds());
    const auto tailFrames = (juce::int64) std::llround (tailSeconds * source.sampleRate);
    const auto totalFrames = source.length + tailFrames;

    float peak = 0.0f;
    writeAtomically (outputFile, [&] (const juce::File& file)
    {
        auto stream = openForWriting (file, outputFile);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), source.sampleRate, (unsigned int) source.numChannels, 32, {}, 0));
        if (writer == nullptr)
            fail ("cannot create a WAV writer for '" + outputFile.getFullPathName() + "'");
        stream.release(); // the writer owns it now
        const auto writeFailed = [&] { fail ("writing '" + outputFile.getFullPathName() + "' failed (disk full?)"); };

        juce::AudioBuffer<float> block (source.numChannels, blockSize);
        juce::MidiBuffer midi;
        ProgressBar progress (! options.quiet && totalFrames > (juce::int64) (20.0 * source.sampleRate));

        for (juce::int64 position = 0; position < totalFrames; position += blockSize)
        {
            const int numFrames = (int) juce::jmin<juce::int64> (blockSize, totalFrames - position);
            block.setSize (source.numChannels, numFrames, false, false, true);
            block.clear();

            if (position < source.length)
                source.read (block, position, (int) juce::jmin<juce::int64> (numFrames, source.length - position));

            processor.processBlock (block, midi);
            peak = juce::jmax (peak, block.getMagnitude (0, numFrames));

            if (! writer->writeFromAudioSampleBuffer (block, 0, numFrames))
                writeFailed();

            progress.update ((double) (position + numFrames) / (double) totalFrames);
        }

        if (! writer->flush())
            writeFailed();
    });

    processor.releaseResources();

    if (! options.quiet)
        std::cout << "wrote " << outputFile.getFullPathName() << " (" << source.description << ", "
                  << source.numChannels << " ch, " << (int) source.sampleRate << " Hz, "
                  << juce::String ((double) totalFrames / source.sampleRate, 2) << " s, " << totalFrames
                  << " frames, peak " << juce::String (peak, 4) << " = "
                  << juce::String (juce::Decibels::gainToDecibels (peak, -200.0f), 1) << " dBFS)\n";
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    vell::RenderOptions options;
    if (const auto error = vell::parseOptions (args, options); error.isNotEmpty())
    {
        std::cerr << "vell-render: error: " << error << "\n";
        return 2;
    }

    if (options.help)
    {
        std::cout << vell::usageText;
        return 0;
    }

    juce::ScopedJuceInitialiser_GUI juce;

    try
    {
        return run (options);
    }
    catch (const RenderError& error)
    {
        std::cerr << "vell-render: error: " << error.message << "\n";
    }
    catch (const std::exception& error)
    {
        std::cerr << "vell-render: error: " << error.what() << "\n";
    }
    return 1;
}
