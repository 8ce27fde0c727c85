#pragma once

namespace vell
{
// How an output file is written: what the command line chooses and the
// writers carry out.
enum class OutputFormat { wav, aiff, flac };

struct OutputEncoding
{
    OutputFormat format = OutputFormat::wav;
    int bits = 32;      // 32: float (WAV only); 16 or 24: integer samples
    bool dither = true; // TPDF dither before an integer output's rounding
};

const char* extensionFor (OutputFormat format);
const char* nameOf (OutputFormat format);
} // namespace vell
