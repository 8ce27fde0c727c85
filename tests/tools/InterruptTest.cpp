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
// Stops as batch tools send them: GNU parallel's (TERM, 200 ms, TERM,
// 100 ms, TERM, 50 ms, KILL), two TERMs a quarter of a millisecond apart,
// and a TERM while the first one's cleanup runs. Whichever arrive, the
// tool ends by the first: its one line, 128 + that signal, nothing left.
TEST (Interrupted, AnyNumberOfStopSignalsLeaveNothingBehind)
{
    using namespace std::chrono_literals;
    const struct
    {
        const char* name;
        std::vector<std::pair<int, std::chrono::microseconds>> signals; // each after the pause before it
    } sequences[] = {
        { "GNU parallel's", { { SIGTERM, 0us }, { SIGTERM, 200ms }, { SIGTERM, 100ms }, { SIGKILL, 50ms } } },
        { "two TERMs", { { SIGTERM, 0us }, { SIGTERM, 250us } } },
        { "INT, then HUP and TERM during the cleanup", { { SIGINT, 0us }, { SIGHUP, 1ms }, { SIGTERM, 2ms }, { SIGTERM, 5ms } } },
    };
    for (const auto& sequence : sequences)
        for (int round = 0; round < 5; ++round)
        {
            ScratchFolder folder;
            writeAudio (folder / "in.wav", noise (2, 44100));
            const auto before = describeFolder (folder.path());

            ToolProcess tool ({ { "in.wav", "-o", "out.wav", "--tail", "3600", "-q" }, folder.path() });
            ASSERT_TRUE (waitForTemporary (folder, before.size()));
            std::this_thread::sleep_for (20ms);
            for (const auto& [signal, pause] : sequence.signals)
            {
                std::this_thread::sleep_for (pause);
                ::kill (tool.pid(), signal);
            }
            const auto run = tool.finish();
            const int first = sequence.signals.front().first;
            EXPECT_EQ (run.exitCode, 128 + first) << sequence.name << ": " << run.err;
            EXPECT_NE (run.err.find ("interrupted"), std::string::npos) << sequence.name << ": " << run.err;
            EXPECT_EQ (describeFolder (folder.path()), before) << sequence.name << ", round " << round;
        }
}
} // namespace
