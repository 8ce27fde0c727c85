// A render interrupted mid-way leaves no temporary file and no output, and
// exits with 128 + the signal's number.

#include "ToolTestHelpers.h"

#include "files/FileTargets.h"
#include "files/Interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>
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

// Kills a render of in.wav to out.wav outright (SIGKILL) once it has made
// its temporary file; the name of what it left, or "" when it left nothing.
std::string killedRendersLeftover (const ScratchFolder& folder)
{
    const auto before = describeFolder (folder.path());
    ToolProcess killed ({ { "in.wav", "-o", "out.wav", "--tail", "3600", "-q" }, folder.path() });
    if (! waitForTemporary (folder, before.size()))
        return {};
    ::kill (killed.pid(), SIGKILL);
    if (killed.finish().exitCode != 128 + SIGKILL)
        return {};
    for (const auto& [name, kind] : describeFolder (folder.path()))
        if (before.count (name) == 0)
            return name;
    return {};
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
            // The first delivered: on a loaded machine signals sent a
            // millisecond apart can all be pending at once, and the kernel
            // delivers them in its own order. A later one ending the run by
            // its default action would give no line.
            std::set<int> codes;
            for (const auto& [signal, pause] : sequence.signals)
                if (signal != SIGKILL)
                    codes.insert (128 + signal);
            EXPECT_EQ (codes.count (run.exitCode), 1u) << sequence.name << ": exit " << run.exitCode << ", " << run.err;
            EXPECT_NE (run.err.find ("interrupted"), std::string::npos) << sequence.name << ": " << run.err;
            EXPECT_EQ (describeFolder (folder.path()), before) << sequence.name << ", round " << round;
        }
}

// A batch stopped as a scheduler stops it: every worker's temporary goes.
TEST (Interrupted, ABatchLeavesNoWorkersTemporary)
{
    using namespace std::chrono_literals;
    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
    {
        ScratchFolder folder;
        writeAudio (folder / "a.wav", noise (2, 44100, 1));
        writeAudio (folder / "b.wav", noise (2, 44100, 2));
        std::filesystem::create_directory (folder / "wet");
        const auto before = describeFolder (folder.path());

        ToolProcess tool ({ { "a.wav", "b.wav", "-O", "wet", "-j", "2", "--tail", "3600", "-q" }, folder.path() });
        for (int i = 0; i < 1000 && std::distance (std::filesystem::directory_iterator (folder / "wet"), {}) < 2; ++i)
            std::this_thread::sleep_for (5ms);
        ASSERT_EQ (std::distance (std::filesystem::directory_iterator (folder / "wet"), {}), 2) << "both workers writing";
        for (const auto pause : { 0ms, 200ms, 100ms })
        {
            std::this_thread::sleep_for (pause);
            ::kill (tool.pid(), signal);
        }
        const auto run = tool.finish();
        EXPECT_EQ (run.exitCode, 128 + signal) << run.err;
        EXPECT_EQ (describeFolder (folder.path()), before) << "signal " << signal;
    }
}

// SIGKILL cannot be caught: a job killed outright leaves its temporary
// file. The next run over that output removes it, because no process
// holds it any more; a temporary a running writer holds, and another
// user's, stay.
TEST (Interrupted, ATemporaryAKilledJobLeftGoesWithTheNextRun)
{
    using namespace std::chrono_literals;
    ScratchFolder folder;
    writeAudio (folder / "in.wav", noise (2, 44100));
    const auto before = describeFolder (folder.path());

    const auto leftover = killedRendersLeftover (folder);
    ASSERT_FALSE (leftover.empty()) << "SIGKILL left no file to clean";

    // Another user's leftover of the same name pattern stays theirs.
    const auto foreign = folder / ".out.wav.vell-0000beef.part";
    writeBytes (foreign, "theirs");
    ASSERT_EQ (std::system (("chown nobody '" + foreign + "'").c_str()), 0);

    // A run over the same output removes the killed job's file as it starts.
    ToolProcess live ({ { "in.wav", "-o", "out.wav", "--tail", "3600", "-q" }, folder.path() });
    // Names only: the live file grows by hundreds of megabytes a second.
    const auto names = [&folder]
    {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator (folder.path()))
            found.insert (entry.path().filename().string());
        return found;
    };
    const auto withForeign = names();
    auto whileLive = withForeign;
    const auto liveTemporaryMade = [&]
    {
        for (const auto& name : whileLive)
            if (withForeign.count (name) == 0)
                return true;
        return false;
    };
    for (int i = 0; i < 1000 && ! liveTemporaryMade(); ++i)
    {
        std::this_thread::sleep_for (1ms);
        whileLive = names();
    }
    ::kill (live.pid(), SIGSTOP); // alive, holding its file, however long the rest takes
    EXPECT_EQ (whileLive.count (leftover), 0u) << leftover << ": the killed job's temporary stayed";
    ASSERT_EQ (whileLive.size(), before.size() + 2) << "the live writer's and the other user's temporaries";

    const auto rerun = runTool ({ { "in.wav", "-o", "out.wav", "--tail", "0.5", "-q" }, folder.path() });
    EXPECT_EQ (rerun.exitCode, 0) << rerun.err;
    const auto after = describeFolder (folder.path());
    for (const auto& name : whileLive)
    {
        if (name.find (".part") != std::string::npos)
        {
            EXPECT_EQ (after.count (name), 1u) << name << ": a live writer's or another user's temporary was removed";
        }
    }
    EXPECT_EQ (after.count ("out.wav"), 1u);

    ::kill (live.pid(), SIGTERM);
    ::kill (live.pid(), SIGCONT);
    live.finish();
}

// The first signal itself removes the temporary, before the tool has
// unwound: a supervisor's KILL that follows its TERM within a few hundred
// milliseconds (GNU parallel over ssh) then finds nothing left to leave,
// however slowly a loaded machine lets the tool unwind. Checked in a child
// process, with the output still open, right after the signal's handler ran.
TEST (Interrupted, TheSignalItselfRemovesTheTemporary)
{
    ScratchFolder folder;
    const auto count = [&folder] { return std::distance (std::filesystem::directory_iterator (folder.path()), {}); };
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        vell::installInterruptHandlers();
        vell::OutputFile output (vell::resolveOutput ("-o", juce::String (folder / "out.wav")));
        output.write ("abc", 3);
        if (count() != 1)
            ::_exit (2); // no temporary made
        ::raise (SIGTERM);
        ::_exit (count() == 0 && vell::pendingInterrupt() == SIGTERM ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << (WEXITSTATUS (status) == 2 ? "no temporary was made" : "the temporary outlived the signal");
    EXPECT_EQ (count(), 0);
}

// A killed job's leftover goes with the next run over that output even when
// that run keeps the output as it is (-n): nothing else would remove it.
TEST (Interrupted, ATemporaryAKilledJobLeftGoesWhenTheOutputIsKept)
{
    ScratchFolder folder;
    writeAudio (folder / "in.wav", noise (2, 4410));
    ASSERT_EQ (runTool ({ { "in.wav", "-o", "out.wav", "--tail", "0", "-q" }, folder.path() }).exitCode, 0);
    const auto rendered = readBytes (folder / "out.wav");
    const auto before = describeFolder (folder.path());

    ASSERT_FALSE (killedRendersLeftover (folder).empty()) << "SIGKILL left no file to clean";

    const auto kept = runTool ({ { "in.wav", "-o", "out.wav", "-n" }, folder.path() });
    EXPECT_EQ (kept.exitCode, 0) << kept.err;
    EXPECT_EQ (describeFolder (folder.path()), before) << "the killed job's temporary stayed";
    EXPECT_EQ (readBytes (folder / "out.wav"), rendered);
}
} // namespace

namespace
{
// On a folder shared over the network whose locks are per client (sshfs),
// another machine's live writer holds a lock this machine cannot see: a
// run removes only its own machine's leftovers (its tag in the name), and
// leaves another's, however unheld its file looks from here.
TEST (Interrupted, OnlyThisMachinesLeftoversAreRemoved)
{
    ScratchFolder folder;
    writeAudio (folder / "in.wav", noise (2, 4410));
    const auto ours = killedRendersLeftover (folder);
    // ".out.wav.vell-TTTTTTTT-RRRRRRRR.part": this machine's tag, then random.
    ASSERT_EQ (ours.size(), std::string (".out.wav.vell-").size() + 8 + 1 + 8 + 5) << ours;
    const auto tag = ours.substr (14, 8);
    auto theirs = ours;
    theirs.replace (14, 8, tag == "0badcafe" ? "0badcaff" : "0badcafe");
    writeBytes (folder / theirs, "another machine's live render");

    const auto rerun = runTool ({ { "in.wav", "-o", "out.wav", "--tail", "0", "-q" }, folder.path() });
    EXPECT_EQ (rerun.exitCode, 0) << rerun.err;
    const auto after = describeFolder (folder.path());
    EXPECT_EQ (after.count (ours), 0u) << "this machine's leftover stayed";
    EXPECT_EQ (after.count (theirs), 1u) << "another machine's temporary was removed";
}
} // namespace
