#include "ToolTestHelpers.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace vell::test
{
ScratchFolder::ScratchFolder()
{
    char name[] = "/tmp/vell-tool-test-XXXXXX";
    folder = ::mkdtemp (name);
    fs::permissions (folder, fs::perms::all);
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator (folder, ignored))
        if (entry.is_directory (ignored) && ! entry.is_symlink (ignored))
            fs::permissions (entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all (folder, ignored);
}

std::string readBytes (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

void writeBytes (const std::string& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary | std::ios::trunc).write (bytes.data(), (std::streamsize) bytes.size());
}

void writeAudio (const std::string& path, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const juce::File file (path);
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (file.createOutputStream().release(), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> readAudio (const std::string& bytes, double* rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (bytes.data(), bytes.size(), true)));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    if (rate != nullptr)
        *rate = reader->sampleRate;
    return audio;
}

std::map<std::string, std::string> describeFolder (const std::string& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator (folder))
    {
        const auto name = entry.path().lexically_relative (folder).string();
        const auto status = entry.symlink_status();
        if (fs::is_symlink (status))
            entries[name] = "link:" + fs::read_symlink (entry.path()).string();
        else if (fs::is_fifo (status))
            entries[name] = "fifo";
        else if (fs::is_character_file (status))
            entries[name] = "device";
        else if (fs::is_directory (status))
            entries[name] = "folder";
        else
            entries[name] = "file:" + std::to_string (std::hash<std::string>() (readBytes (entry.path().string())));
    }
    return entries;
}

std::string testNameOf (const char* description)
{
    std::string name;
    for (char ch : std::string (description))
        name += std::isalnum ((unsigned char) ch) ? ch : '_';
    return name;
}

bool isOneErrorLine (const std::string& err) { return err.rfind ("vell-render: error: ", 0) == 0 && err.find ('\n') == err.size() - 1; }
} // namespace vell::test
