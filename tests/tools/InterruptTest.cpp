// A render interrupted mid-way leaves no temporary file and no output, and
// exits with 128 + the signal's number.

#include "ToolTestHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

using namespace vell::test;

namespace
{
// Waits until the tool has made its first temporary file: it is then
// past reading and setting up, inside the work it must undo.
bool waitForTemporary (const ScratchFolder& folder, size_t entriesBefore)
{
    for (int i = 0; i < 1000; ++i)
    {
        const auto entries = std::filesystem::directory_iterator (folder.path());
        if ((size_t) std::distance (begin (entries), end (entries)) > entriesBefore)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return false;
}

struct InterruptCase
{
    int signal;
    std::vector<std::string> args;
};

TEST (Interrupted, RemovesEveryTemporaryFileAndExitsWithTheSignal)
{
    const InterruptCase cases[] = {
        // An hour of tail: long enough to be caught writing.
        { SIGINT, { "in.wav", "-o", "out.wav", "--save-state", "new.state", "--tail", "3600", "-q" } },
        { SIGTERM, { "in.wav", "-o", "out.wav", "--save-state", "new.state", "--tail", "3600", "-q" } },
        // Waiting for a FIFO's reader that never comes.
        { SIGHUP, { "in.wav", "-o", "fifo", "--save-state", "new.state" } },
        { SIGTERM, { "in.wav", "-o", "fifo", "--save-state", "new.state" } },
    };

    for (const auto& c : cases)
    {
        ScratchFolder folder;
        writeAudio (folder / "in.wav", noise (2, 44100));
        ASSERT_EQ (::mkfifo ((folder / "fifo").c_str(), 0666), 0);
        const auto before = describeFolder (folder.path());

        ToolProcess tool ({ c.args, folder.path() });
        ASSERT_TRUE (waitForTemporary (folder, before.size())) << c.args[2];
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        ::kill (tool.pid(), c.signal);
        const auto run = tool.finish();

        EXPECT_EQ (run.exitCode, 128 + c.signal) << c.args[2] << ": " << run.err;
        EXPECT_NE (run.err.find ("interrupted"), std::string::npos) << run.err;
        EXPECT_EQ (describeFolder (folder.path()), before) << c.args[2] << ", signal " << c.signal;
    }
}
} // namespace
