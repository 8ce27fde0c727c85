/*
 * Keeps each output format's facts in one static table and answers lookups from it: by enum, by
 * the name --format takes, and in words for messages. rateProblem checks a sample rate against a
 * format's encoder limit and its fixed list of rates, and readableFormats asks the linked
 * libsndfile what it reads.
 */
#include "audio/OutputEncoding.h"

#include <sndfile.h>

namespace vell
{
const std::vector<OutputFormatInfo>& outputFormats()
{
    // Built once, on the first call; each row's bits list puts the default depth first, so WAV
    // defaults to 32-bit float and AIFF to 24.
    static const std::vector<OutputFormatInfo> table {
        // WAV as RF64, which libsndfile writes as a plain RIFF WAV up to 4 GiB.
        { OutputFormat::wav, "wav", "wav", "WAV", { 32, 24, 16 }, {}, SF_FORMAT_RF64 },
        { OutputFormat::aiff, "aiff", "aiff", "AIFF", { 24, 16 }, {}, SF_FORMAT_AIFF },
        { OutputFormat::flac, "flac", "flac", "FLAC", { 24, 16 }, {}, SF_FORMAT_FLAC },
        { OutputFormat::w64, "w64", "w64", "W64", { 32, 24, 16 }, {}, SF_FORMAT_W64 },
        { OutputFormat::caf, "caf", "caf", "CAF", { 32, 24, 16 }, {}, SF_FORMAT_CAF },
        // libvorbis has no setup above 200 kHz.
        { OutputFormat::ogg, "ogg", "ogg", "Ogg Vorbis", {}, {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 200000 },
        { OutputFormat::opus, "opus", "opus", "Opus", {}, { 8000, 12000, 16000, 24000, 48000 }, SF_FORMAT_OGG | SF_FORMAT_OPUS },
        { OutputFormat::mp3,
          "mp3",
          "mp3",
          "MP3",
          {},
          { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 },
          SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III },
    };
    return table;
}

const OutputFormatInfo& infoOf (OutputFormat format)
{
    for (const auto& info : outputFormats())
        if (info.format == format)
            return info;
    // A format with no row gets the first row, WAV.
    return outputFormats().front();
}

std::optional<OutputFormat> outputFormatNamed (const juce::String& name)
{
    // Lowercased first, so "FLAC" matches; besides "aif", only the table's names are compared,
    // which here equal the extensions.
    const auto word = name.toLowerCase();
    if (word == "aif")
        return OutputFormat::aiff;
    for (const auto& info : outputFormats())
        if (word == info.name)
            return info.format;
    return std::nullopt;
}

const char* extensionFor (OutputFormat format) { return infoOf (format).extension; }

const char* nameOf (OutputFormat format) { return infoOf (format).title; }

juce::String rateProblem (OutputFormat format, double sampleRate)
{
    const auto& rates = infoOf (format).rates;
    // The encoder's limit is checked first: Ogg at 250000 Hz gets "Ogg Vorbis holds audio up to
    // 200 kHz, not 250000 Hz".
    if (const auto highest = infoOf (format).highestRate; highest > 0 && sampleRate > highest)
        return juce::String (nameOf (format)) + " holds audio up to " + juce::String (highest / 1000) + " kHz, not "
            + juce::String (sampleRate) + " Hz; write wav or flac";
    // A rate passes only if it is whole and listed, so 48000.5 fails for Opus although (int) makes
    // it 48000.
    if (rates.empty() || (std::find (rates.begin(), rates.end(), (int) sampleRate) != rates.end() && sampleRate == (int) sampleRate))
        return {};
    juce::StringArray kHz;
    for (const auto rate : rates)
        kHz.add (juce::String (rate / 1000.0, rate % 1000 == 0 ? 0 : 3).trimCharactersAtEnd ("0").trimCharactersAtEnd ("."));
    // All but the last joined by commas, then " or " the last: "8, 12, 16, 24 or 48".
    const auto list = kHz.joinIntoString (", ", 0, kHz.size() - 1) + " or " + kHz[kHz.size() - 1];
    return juce::String (nameOf (format)) + " holds " + list + " kHz audio, not " + juce::String (sampleRate)
        + " Hz; write wav, flac or ogg";
}

juce::StringArray readableFormats()
{
    juce::StringArray names;
    int count = 0;
    // libsndfile reports how many major formats it has; each is then asked for by index, and one
    // it rejects is skipped.
    sf_command (nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i)
    {
        SF_FORMAT_INFO info {};
        info.format = i;
        if (sf_command (nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0)
            continue;
        // Headerless audio says nothing about itself: it cannot be told from other bytes.
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW)
            continue;
        names.add (info.name);
    }
    return names;
}
} // namespace vell
