#pragma once

#include "common/TestHelpers.h"
#include "ToolProcess.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <map>
#include <string>

namespace vell::test
{
// A fresh folder under /tmp, open to every user (a row may run the tool as
// "nobody"), removed with its contents afterwards.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::string& path() const noexcept { return folder; }
    std::string operator/ (const std::string& name) const { return folder + "/" + name; }

private:
    std::string folder;
};

std::string readBytes (const std::string& path);
void writeBytes (const std::string& path, const std::string& bytes);

// Audio written through libsndfile in the format its extension names
// (32 bits: float; FLAC then 24).
void writeAudio (const std::string& path, const juce::AudioBuffer<float>& audio, double rate = 44100.0, int bits = 32);
juce::AudioBuffer<float> readAudio (const std::string& bytes, double* rate = nullptr);

// Every entry under a folder (links not followed): its kind and content
// ("file:<bytes hash>", "link:<target>", "fifo", "folder").
std::map<std::string, std::string> describeFolder (const std::string& folder);

// A test name from a table row's description: letters and digits, '_' for the rest.
std::string testNameOf (const char* description);

// An error run prints exactly one line on stderr, "vell-render: error: …".
bool isOneErrorLine (const std::string& err);
} // namespace vell::test
