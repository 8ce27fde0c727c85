#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace vell
{
// How an output file is written: what the command line chooses and the
// writer carries out.
enum class OutputFormat { wav, aiff, flac, w64, caf, ogg, opus, mp3 };

struct OutputEncoding
{
    OutputFormat format = OutputFormat::wav;
    int bits = 32;                 // 32: float; 16 or 24: integer samples; 0: a lossy codec's own
    bool dither = true;            // TPDF dither before an integer output's rounding
    std::optional<double> quality; // lossy formats: 0 (smallest) to 10 (best); unset: the codec's default

    bool isFloat() const noexcept { return bits == 32; }
};

// What each output format is and takes, from one table.
struct OutputFormatInfo
{
    OutputFormat format;
    const char* name;       // as --format takes it: "wav"
    const char* extension;  // what outputs named after their input get
    const char* title;      // for messages: "WAV"
    std::vector<int> bits;  // --bits it takes, the default first; empty: lossy
    std::vector<int> rates; // the only sample rates it holds; empty: any
    int soundFileType;      // libsndfile's format: the container, and the codec for a lossy one
    int highestRate = 0;    // the encoder's limit; 0: none
};

const std::vector<OutputFormatInfo>& outputFormats();
const OutputFormatInfo& infoOf (OutputFormat format);

// By a name or an extension ("aif" too); nothing for anything else.
std::optional<OutputFormat> outputFormatNamed (const juce::String& name);

const char* extensionFor (OutputFormat format);
const char* nameOf (OutputFormat format);

// Why this format cannot hold audio at this rate ("Opus holds 8, 12, 16, 24
// or 48 kHz…"), or an empty string.
juce::String rateProblem (OutputFormat format, double sampleRate);

// The input formats the linked libsndfile reads, as it names them.
juce::StringArray readableFormats();
} // namespace vell
