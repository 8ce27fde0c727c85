// vell-render never loses or damages a file: each row runs the real tool in
// a folder of real files (links, a hard link, FIFOs, device nodes made for
// the test, folders, names that are not UTF-8) and compares every entry
// before and after. Permission rows run as "nobody": as root they would
// prove nothing.

#include "ToolProcess.h"
#include "files/FileTargets.h"
#include "ToolTestHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using namespace vell::test;
namespace fs = std::filesystem;

namespace
{
const std::vector<std::string> renderFlags { "--tail", "0.2", "-q" };

const std::string latin1Name = "caf\xe9.wav";                    // not UTF-8
const std::string longestName = std::string (251, 'n') + ".wav"; // 255 bytes, the most a name may have

// Nodes like /dev/zero and /dev/null, made in the folder (only root may);
// the tool is never aimed at the machine's own devices.
bool makeDevice (const std::string& path, unsigned minor) { return ::mknod (path.c_str(), S_IFCHR | 0666, ::makedev (1, minor)) == 0; }

void makeFixture (const ScratchFolder& folder)
{
    writeAudio (folder / "in.wav", noise (2, 4410));
    fs::copy_file (folder / "in.wav", folder / "in.png"); // audio is found by content, whatever the name
    writeAudio (folder / "long.wav", noise (2, 88200, 99));
    fs::permissions (folder / "long.wav", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink ("in.wav", folder / "link-in.wav");
    fs::create_hard_link (folder / "in.wav", folder / "hard.wav");
    fs::create_symlink ("long.wav", folder / "link-long.wav");
    fs::create_symlink ("new.wav", folder / "dangling.wav");
    ASSERT_EQ (::mkfifo ((folder / "fifo").c_str(), 0666), 0);
    ASSERT_EQ (::mkfifo ((folder / "in-fifo").c_str(), 0666), 0);
    fs::copy_file (folder / "in.wav", folder / latin1Name);
    writeAudio (folder / "prot.wav", noise (2, 8820, 7));
    (void) ! ::chown ((folder / "prot.wav").c_str(), 65534, 65534); // nobody's own file, which nobody may not write
    fs::permissions (folder / "prot.wav", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    makeDevice (folder / "zero", 5);
    makeDevice (folder / "null", 3);
    fs::create_directory (folder / "sub");
    fs::create_directory (folder / "ro");
    fs::permissions (folder / "ro",
                     fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                         | fs::perms::others_exec);

    auto processor = makeProcessor();
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    writeBytes (folder / "s.state", std::string (static_cast<const char*> (state.getData()), state.getSize()));
}

// The render and state every successful row must produce, made once.
struct Expected
{
    std::string render, state;
};

const Expected& expected()
{
    static const Expected fresh = []
    {
        ScratchFolder folder;
        makeFixture (folder);
        auto args = std::vector<std::string> { "in.wav", "-o", "fresh.wav", "--save-state", "fresh.state" };
        args.insert (args.end(), renderFlags.begin(), renderFlags.end());
        const auto run = runTool ({ args, folder.path() });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        return Expected { readBytes (folder / "fresh.wav"), readBytes (folder / "fresh.state") };
    }();
    return fresh;
}

enum Feed { noFeed, stdinFeed, stdinFromFile, fifoReader, fifoWriter };

struct SafetyCase
{
    const char* what;
    std::vector<std::string> args; // "{dir}" stands for the folder
    int exitCode;
    const char* errorFragment;        // for failures: part of the one error line
    std::vector<std::string> changed; // entries that must now hold the fresh render (.wav) or state (.state)
    Feed feed = noFeed;
    bool asUnprivilegedUser = false;
    bool wavOnStdout = false;
    bool picture = false;       // --snapshot: the render flags do not apply
    std::vector<int> closed {}; // descriptors the tool starts with closed
};

const SafetyCase safetyCases[] = {
    { "output is the input", { "in.wav", "-o", "in.wav" }, 2, "-o and INPUT name the same file", {} },
    { "output is ./input", { "in.wav", "-o", "./in.wav" }, 2, "-o and INPUT name the same file", {} },
    { "output is the input's absolute path", { "in.wav", "-o", "{dir}/in.wav" }, 2, "-o and INPUT name the same file", {} },
    { "output is a symlink to the input", { "in.wav", "-o", "link-in.wav" }, 2, "-o and INPUT name the same file", {} },
    { "output is a hard link to the input", { "in.wav", "-o", "hard.wav" }, 2, "-o and INPUT name the same file", {} },
    { "saved state over the input", { "in.wav", "--save-state", "in.wav" }, 2, "--save-state and INPUT name the same file", {} },
    { "saved state and output one file",
      { "in.wav", "--save-state", "x.wav", "-o", "x.wav" },
      2,
      "-o and --save-state name the same file",
      {} },
    { "output is the --state file",
      { "in.wav", "--state", "s.state", "-o", "s.state", "--format", "wav" },
      2,
      "-o and --state name the same file",
      {} },
    { "snapshot over the input",
      { "in.png", "--snapshot", "in.png" },
      2,
      "--snapshot and INPUT name the same file",
      {},
      noFeed,
      false,
      false,
      true },
    { "output folder missing, with --save-state",
      { "in.wav", "-o", "nodir/out.wav", "--save-state", "new.state" },
      1,
      "does not exist",
      {} },
    { "output is a folder, with --save-state", { "in.wav", "-o", "sub", "--save-state", "new.state" }, 1, "it is a folder", {} },
    { "read-only output folder, with --save-state",
      { "in.wav", "-o", "ro/out.wav", "--save-state", "new.state" },
      1,
      "Permission denied",
      {},
      noFeed,
      true },
    { "new output and state", { "in.wav", "-o", "out.wav", "--save-state", "new.state" }, 0, "", { "out.wav", "new.state" } },
    { "existing longer output is replaced whole", { "in.wav", "-o", "long.wav" }, 0, "", { "long.wav" } },
    { "symlink output: the link stays, its target is written", { "in.wav", "-o", "link-long.wav" }, 0, "", { "long.wav" } },
    { "dangling symlink output is refused, as cp refuses it",
      { "in.wav", "-o", "dangling.wav" },
      1,
      "not writing through dangling symlink 'dangling.wav'",
      {} },
    { "FIFO output is written into, not replaced", { "in.wav", "-o", "fifo" }, 0, "", {}, fifoReader },
    { "standard output", { "in.wav", "-o", "-" }, 0, "", {}, noFeed, false, true },
    { "standard input to standard output", { "-", "-o", "-" }, 0, "", {}, stdinFeed, false, true },
    { "closed standard output",
      { "in.wav", "-o", "-" },
      1,
      "cannot write standard output: it is closed",
      {},
      noFeed,
      false,
      false,
      false,
      { 1 } },
    { "closed standard input",
      { "-", "-o", "out.wav" },
      1,
      "cannot read standard input: it is closed",
      {},
      noFeed,
      false,
      false,
      false,
      { 0 } },
    { "name with a newline is shown on one line", { "new\nline.wav" }, 1, "input 'new\\x0Aline.wav' does not exist", {} },

    // A file the user may not write is refused before anything is rendered, as cp refuses it; root may, as with cp.
    { "write-protected output", { "in.wav", "-o", "prot.wav" }, 1, "cannot write 'prot.wav': Permission denied", {}, noFeed, true },
    { "another user's file in a shared folder",
      { "in.wav", "-o", "long.wav" },
      1,
      "cannot write 'long.wav': Permission denied",
      {},
      noFeed,
      true },
    { "write-protected saved state",
      { "in.wav", "-o", "out.wav", "--save-state", "prot.wav" },
      1,
      "cannot write 'prot.wav': Permission denied",
      {},
      noFeed,
      true },
    { "root replaces a write-protected file, keeping its mode", { "in.wav", "-o", "prot.wav" }, 0, "", { "prot.wav" } },

    // Outputs named after the input go beside the name as typed; names are bytes.
    { "symlinked input writes beside the link", { "link-in.wav" }, 0, "", { "link-in-vell.wav" } },
    { "input name that is not UTF-8", { latin1Name }, 0, "", { "caf\xe9-vell.wav" } },
    { "missing input name that is not UTF-8 is shown", { "caf\xe9-x.wav" }, 1, "input 'caf\\xE9-x.wav' does not exist", {} },
    { "output name of 255 bytes", { "in.wav", "-o", longestName }, 0, "", { longestName } },
    { "out-dir that is a file", { "in.wav", "-O", "in.png" }, 1, "--out-dir 'in.png' is not a folder", {} },

    // Streams: standard input from a file, a FIFO, devices.
    { "standard input redirected from a file", { "-", "-o", "out.wav" }, 0, "", { "out.wav" }, stdinFromFile },
    { "FIFO input", { "in-fifo", "-o", "out.wav" }, 0, "", { "out.wav" }, fifoWriter },
    { "endless zeros are refused at their first bytes",
      { "zero", "-o", "out.wav" },
      1,
      "cannot read 'zero': it is not audio in a format vell-render reads",
      {} },
    { "state from endless zeros is refused",
      { "in.wav", "--state", "zero", "-o", "out.wav" },
      1,
      "'zero' is not a saved QOR VELL state (more than 1024 KiB)",
      {} },
    { "device output is written into, not replaced", { "in.wav", "-o", "null" }, 0, "", {} },
};

class FileSafety : public ::testing::TestWithParam<SafetyCase>
{};

TEST_P (FileSafety, NothingLostNothingReplacedUnasked)
{
    const auto& c = GetParam();
    const auto& fresh = expected();
    ScratchFolder folder;
    makeFixture (folder);
    const auto before = describeFolder (folder.path());
    std::map<std::string, fs::perms> modesBefore;
    for (const auto& name : c.changed)
        if (fs::exists (folder / name))
            modesBefore[name] = fs::status (folder / name).permissions();

    for (const auto& arg : c.args)
        if ((arg == "zero" || arg == "null") && ! fs::exists (folder / arg))
            GTEST_SKIP() << "device nodes can only be made as root";

    ToolLaunch launch { {}, folder.path() };
    for (auto arg : c.args)
        launch.args.push_back (arg == "{dir}/in.wav" ? folder / "in.wav" : arg);
    if (c.picture)
        launch.args.push_back ("-q");
    else
        launch.args.insert (launch.args.end(), renderFlags.begin(), renderFlags.end());
    const auto inputBytes = readBytes (folder / "in.wav");
    if (c.feed == stdinFeed)
        launch.input = &inputBytes;
    if (c.feed == stdinFromFile)
        launch.stdinFrom = folder / "in.wav";
    launch.asUnprivilegedUser = c.asUnprivilegedUser;
    launch.closed = c.closed;

    std::string fromFifo;
    std::thread reader;
    if (c.feed == fifoReader)
        reader = std::thread ([&] { fromFifo = readBytes (folder / "fifo"); });
    if (c.feed == fifoWriter)
        reader = std::thread ([&] { writeBytes (folder / "in-fifo", inputBytes); });

    const auto run = runTool (launch);
    if (reader.joinable())
        reader.join();

    EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
    if (c.exitCode != 0)
    {
        EXPECT_TRUE (isOneErrorLine (run.err)) << run.err;
        EXPECT_NE (run.err.find (c.errorFragment), std::string::npos) << run.err;
        EXPECT_TRUE (run.out.empty()) << run.out;
    }
    else
    {
        EXPECT_TRUE (run.err.empty()) << run.err;
    }

    if (c.feed == fifoReader)
    {
        EXPECT_TRUE (fromFifo == fresh.render) << fromFifo.size() << " bytes from the FIFO";
    }
    if (c.wavOnStdout)
    {
        EXPECT_TRUE (run.out == fresh.render) << run.out.size() << " bytes on stdout";
    }

    // Every entry as it was, except those the row asked to write; no temporaries left.
    const auto after = describeFolder (folder.path());
    std::set<std::string> names;
    for (const auto* listing : { &before, &after })
        for (const auto& [name, description] : *listing)
            names.insert (name);

    for (const auto& name : names)
    {
        const bool changed = std::find (c.changed.begin(), c.changed.end(), name) != c.changed.end();
        if (! changed)
        {
            EXPECT_EQ (after.count (name) ? after.at (name) : "(absent)", before.count (name) ? before.at (name) : "(absent)") << name;
            continue;
        }
        ASSERT_TRUE (after.count (name)) << name << " was not written";
        EXPECT_EQ (after.at (name).substr (0, 5), "file:") << name;
        const auto& wanted = juce::String (name).endsWith (".state") ? fresh.state : fresh.render;
        EXPECT_TRUE (readBytes (folder / name) == wanted) << name << " differs from a fresh render";
        if (modesBefore.count (name))
        {
            EXPECT_EQ (fs::status (folder / name).permissions(), modesBefore[name]) << name << "'s mode";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rows, FileSafety, ::testing::ValuesIn (safetyCases),
                          [] (const auto& row) { return testNameOf (row.param.what); });
// An input another program cuts short while it is being rendered: an error
// naming it, not a render that goes silent from the cut on; nothing left
// behind. The tool is stopped once it has the file open, the file cut to a
// tenth, and the tool let go on.
TEST (FileSafety, AnInputCutWhileItIsReadIsAnErrorAndLeavesNothing)
{
    ScratchFolder folder;
    writeAudio (folder / "big.wav", noise (2, 48000 * 40, 5));
    const auto size = fs::file_size (folder / "big.wav");
    ToolProcess tool ({ { "big.wav", "-o", "out.wav", "--tail", "0", "-q" }, folder.path() });

    bool open = false;
    for (int wait = 0; wait < 20000 && ! open; ++wait)
    {
        std::error_code error;
        for (const auto& fd : fs::directory_iterator ("/proc/" + std::to_string (tool.pid()) + "/fd", error))
            open = open || fs::read_symlink (fd.path(), error).filename() == "big.wav";
        if (! open)
            std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
    ASSERT_TRUE (open) << "the tool never opened its input";
    ::kill (tool.pid(), SIGSTOP);
    fs::resize_file (folder / "big.wav", size / 10);
    ::kill (tool.pid(), SIGCONT);
    const auto run = tool.finish();

    // The cut lands while the audio is read, or (on a slow machine, an
    // emulator) before its header was checked: either way an error that
    // names the file and says it is short.
    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_TRUE (run.err == "vell-render: error: cannot read 'big.wav': it ended early (shortened while it was being read)\n"
                 || run.err.rfind ("vell-render: error: 'big.wav' is truncated: its header promises 1920000 frames, the file holds ", 0)
                     == 0)
        << run.err;
    EXPECT_TRUE (isOneErrorLine (run.err)) << run.err;
    EXPECT_FALSE (fs::exists (folder / "out.wav"));
    EXPECT_EQ (std::distance (fs::directory_iterator (folder.path()), fs::directory_iterator()), 1) << "a temporary file was left";
}

// With --no-clobber an output that appears while it is rendered (another
// run got there first) is not replaced: the render is dropped whole.
TEST (FileSafety, NoClobberNeverReplacesAFileThatAppearedMeanwhile)
{
    ScratchFolder folder;
    const auto target = vell::resolveOutput ("-o", folder / "out.wav", true);
    ASSERT_FALSE (target.keep);
    {
        vell::OutputFile output (target);
        output.write ("ours", 4);
        writeBytes (folder / "out.wav", "theirs");
        output.finish();
        output.commit();
        EXPECT_TRUE (output.keptExisting());
    }
    EXPECT_EQ (readBytes (folder / "out.wav"), "theirs");
    EXPECT_EQ (describeFolder (folder.path()).size(), 1u) << "the temporary file stayed";
}
} // namespace

namespace
{
// A power cut after a render must not leave a complete name on a short
// file: the output and the state are synced before they are renamed into
// place, and their folder after. Read from the system calls themselves.
TEST (FileSafety, OutputsAreOnTheDiskBeforeTheyGetTheirNames)
{
    ScratchFolder folder;
    writeAudio (folder / "in.wav", noise (2, 4800));
    const auto command = "cd '" + folder.path() + "' && strace -f -qq -e trace=fsync,rename,renameat,renameat2 -o trace.txt "
        + "env ASAN_OPTIONS=detect_leaks=0 " // LeakSanitizer cannot run under strace
        + VELL_RENDER_PATH + " in.wav -o out.wav --save-state new.state --tail 0 -q";
    ASSERT_EQ (std::system (command.c_str()), 0) << "needs strace";

    std::vector<std::string> calls;
    std::istringstream trace (readBytes (folder / "trace.txt"));
    for (std::string line; std::getline (trace, line);)
        calls.push_back (line.substr (std::min (line.size(), line.find_first_not_of ("0123456789 ")))); // without a thread's number
    const auto indexOf = [&calls] (const std::string& what, size_t from = 0)
    {
        for (size_t i = from; i < calls.size(); ++i)
            if (calls[i].find (what) != std::string::npos)
                return i;
        return calls.size();
    };
    const auto firstRename = indexOf ("rename"); // rename, renameat or renameat2, as the C library or an emulator calls it
    ASSERT_LT (firstRename, calls.size()) << readBytes (folder / "trace.txt");
    size_t syncsBefore = 0;
    for (size_t i = 0; i < firstRename; ++i)
        syncsBefore += calls[i].rfind ("fsync(", 0) == 0 && calls[i].find ("= 0") != std::string::npos;
    EXPECT_EQ (syncsBefore, 2u) << "the audio and the state, each synced before any rename:\n" << readBytes (folder / "trace.txt");
    EXPECT_LT (indexOf ("fsync(", firstRename + 1), calls.size()) << "the folder synced after the renames";
    EXPECT_TRUE (fs::exists (folder / "out.wav") && fs::exists (folder / "new.state"));
}
} // namespace
