/*
 * Support for the tool tests: a throwaway folder under /tmp, whole-file byte reads and writes,
 * audio files written and read through libsndfile, a listing of a folder tree by kind and content,
 * and two string checks. Audio is written straight to a path, with its format chosen from the
 * extension. It is read back from bytes already in memory through libsndfile's virtual I/O, so a
 * test can decode captured standard output as easily as a file's contents.
 */
#include "ToolTestHelpers.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace vell::test
{
ScratchFolder::ScratchFolder()
{
    char name[] = "/tmp/vell-tool-test-XXXXXX";
    // mkdtemp fills in the Xs of name in place and returns name itself, which is copied into
    // folder before the array goes out of scope.
    folder = ::mkdtemp (name);
    // Full permissions for everyone, so a tool run as another user can create files here.
    fs::permissions (folder, fs::perms::all);
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    // Owner permissions are put back on every real subfolder first, because a test may have left
    // one unreadable or unwritable, which would stop remove_all. Every error is swallowed so the
    // destructor cannot throw.
    for (const auto& entry : fs::recursive_directory_iterator (folder, ignored))
        if (entry.is_directory (ignored) && ! entry.is_symlink (ignored))
            fs::permissions (entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all (folder, ignored);
}

std::string readBytes (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    // A missing or unreadable file gives an empty string, since the failed stream yields an empty
    // range.
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

void writeBytes (const std::string& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary | std::ios::trunc).write (bytes.data(), (std::streamsize) bytes.size());
}

namespace
{
int soundFileFormat (const std::string& path, int bits)
{
    // After the last dot; with no dot, rfind gives npos, npos + 1 wraps to 0, the whole path is
    // compared, and the file falls through to WAV.
    const auto extension = path.substr (path.rfind ('.') + 1);
    // 16 and 24 bits give PCM and every other value gives float. FLAC, which has no float samples,
    // turns anything but 16 into 24, while Ogg, Opus and MP3 ignore bits.
    const int samples = bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
    if (extension == "aiff" || extension == "aif")
        return SF_FORMAT_AIFF | samples;
    if (extension == "flac")
        return SF_FORMAT_FLAC | (bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    if (extension == "ogg")
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    if (extension == "opus")
        return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    if (extension == "mp3")
        return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    if (extension == "w64")
        return SF_FORMAT_W64 | samples;
    if (extension == "caf")
        return SF_FORMAT_CAF | samples;
    return SF_FORMAT_WAV | samples;
}

// libsndfile reading from memory.
struct MemoryFile
{
    // Only a reference: the bytes must outlive every read through this file.
    const std::string& bytes;
    sf_count_t position = 0;

    static SF_VIRTUAL_IO callbacks;
    static MemoryFile& of (void* self) { return *static_cast<MemoryFile*> (self); }
};

// The callbacks, in libsndfile's order, are length, seek, read, write and tell. Seeks clamp to [0,
// size], so on 100 bytes SEEK_END -10 lands on 90 and SEEK_CUR +500 lands on 100. Writes are
// refused by reporting 0 bytes.
SF_VIRTUAL_IO MemoryFile::callbacks {
    [] (void* self) { return (sf_count_t) of (self).bytes.size(); },
    [] (sf_count_t offset, int whence, void* self)
    {
    auto& f = of (self);
    const auto base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? (sf_count_t) f.bytes.size() : 0;
    return f.position = std::clamp<sf_count_t> (base + offset, 0, (sf_count_t) f.bytes.size());
    },
    [] (void* into, sf_count_t count, void* self)
    {
    auto& f = of (self);
    // Reads are clipped to what remains, so at the end they return 0.
    const auto n = std::min (count, (sf_count_t) f.bytes.size() - f.position);
    std::memcpy (into, f.bytes.data() + f.position, (size_t) n);
    f.position += n;
    return n;
},
    [] (const void*, sf_count_t, void*) { return (sf_count_t) 0; }, [] (void* self) { return of (self).position; },
    };
} // namespace

// Throws runtime_error with libsndfile's last error when the file cannot be opened. The rate is
// truncated to an integer.
void writeAudio (const std::string& path, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    SF_INFO info {};
    info.samplerate = (int) rate;
    info.channels = audio.getNumChannels();
    info.format = soundFileFormat (path, bits);
    auto* file = sf_open (path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        throw std::runtime_error ("cannot write " + path + ": " + sf_strerror (nullptr));
    // Frame i, channel ch goes to i * channels + ch; for stereo, frame 3's right sample lands at
    // 7.
    std::vector<float> interleaved ((size_t) audio.getNumSamples() * (size_t) audio.getNumChannels());
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            interleaved[(size_t) (i * audio.getNumChannels() + ch)] = audio.getSample (ch, i);
    sf_writef_float (file, interleaved.data(), audio.getNumSamples());
    sf_close (file);
}

// Gives an empty buffer when libsndfile cannot make sense of the bytes, and sets *rate only on
// success.
juce::AudioBuffer<float> readAudio (const std::string& bytes, double* rate)
{
    MemoryFile memory { bytes };
    SF_INFO info {};
    auto* file = sf_open_virtual (&MemoryFile::callbacks, SFM_READ, &info, &memory);
    if (file == nullptr)
        return {};
    std::vector<float> interleaved ((size_t) info.frames * (size_t) info.channels);
    const auto frames = (int) sf_readf_float (file, interleaved.data(), info.frames);
    sf_close (file);
    // Sized by the frames actually read, which may be fewer than the header announced.
    juce::AudioBuffer<float> audio (info.channels, frames);
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < info.channels; ++ch)
            audio.setSample (ch, i, interleaved[(size_t) (i * info.channels + ch)]);
    if (rate != nullptr)
        *rate = info.samplerate;
    return audio;
}

// Keys are paths relative to folder, each with its kind. symlink_status describes a link itself
// rather than its target, and character devices show as "device". Files are compared only through
// std::hash of their bytes. Without an error_code, any filesystem error throws.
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

// For example, "writes to stdout!" gives "writes_to_stdout_".
std::string testNameOf (const char* description)
{
    std::string name;
    for (char ch : std::string (description))
        name += std::isalnum ((unsigned char) ch) ? ch : '_';
    return name;
}

// The error prefix must start the text, and the first newline must be its last character.
// "vell-render: error: x\n" passes, while text without a newline or with a second line fails.
bool isOneErrorLine (const std::string& err) { return err.rfind ("vell-render: error: ", 0) == 0 && err.find ('\n') == err.size() - 1; }
} // namespace vell::test
