// Many files at once: each on its own processor, outcomes printed in input
// order, a bad file failing alone, clashes refused before anything is written.

#include "ToolTestHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace vell::test;
namespace fs = std::filesystem;

namespace
{
// Splits on newlines with getline, so a final newline adds no empty last entry, a last line
// without one is still kept, and empty text gives no lines.
std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream stream (text);
    for (std::string line; std::getline (stream, line);)
        lines.push_back (line);
    return lines;
}

TEST (Batch, ADamagedFileFailsAloneAndTheRestRenderInOrder)
{
    ScratchFolder folder;
    writeAudio (folder / "a.wav", noise (2, 4800, 1), 48000.0);
    writeAudio (folder / "b.wav", noise (2, 4800, 2), 48000.0);
    // Rewriting b.wav with its own first 2000 bytes keeps a header that promises more audio than
    // follows, which is the case the "is truncated" message below names.
    writeBytes (folder / "b.wav", readBytes (folder / "b.wav").substr (0, 2000)); // cut inside its audio
    writeAudio (folder / "c.wav", noise (1, 4800, 3), 48000.0);
    fs::create_directory (folder / "wet");

    // Two workers take the three files, so the order of the printed lines cannot come from the
    // order in which renders finish.
    const auto run = runTool ({ { "a.wav", "b.wav", "c.wav", "-O", "wet", "--tail", "0.1", "-j", "2" }, folder.path() });
    EXPECT_EQ (run.exitCode, 1);

    const auto out = linesOf (run.out);
    // ASSERT rather than EXPECT, since the checks below index out[0] to out[2] and would read past
    // the vector if fewer lines arrived.
    ASSERT_EQ (out.size(), 3u) << run.out;
    EXPECT_NE (out[0].find ("wet/a-vell.wav (a.wav"), std::string::npos) << out[0];
    // The second line belongs to c, because b prints nothing on stdout. Its "1 ch" shows that each
    // line describes its own input, as c alone is mono.
    EXPECT_NE (out[1].find ("wet/c-vell.wav (c.wav, 1 ch"), std::string::npos) << out[1];
    EXPECT_EQ (out[2], "2 rendered, 1 failed");

    EXPECT_TRUE (isOneErrorLine (run.err)) << run.err;
    EXPECT_NE (run.err.find ("'b.wav' is truncated"), std::string::npos) << run.err;

    EXPECT_TRUE (fs::exists (folder / "wet/a-vell.wav"));
    EXPECT_TRUE (fs::exists (folder / "wet/c-vell.wav"));
    // Exactly two entries means that neither b's output nor any partial or temporary file was left
    // in wet.
    EXPECT_EQ (std::distance (fs::directory_iterator (folder / "wet"), fs::directory_iterator()), 2); // no b, no temporaries
}

TEST (Batch, ClashesAreRefusedBeforeAnythingIsWritten)
{
    ScratchFolder folder;
    fs::create_directory (folder / "x");
    fs::create_directory (folder / "y");
    fs::create_directory (folder / "wet");
    // With -O ".", a.wav would be written to ./a-vell.wav, which is also given as an input. The
    // third case relies on this.
    for (const auto* name : { "x/in.wav", "y/in.wav", "a.wav", "a-vell.wav" })
        writeAudio (folder / name, noise (2, 1000), 48000.0);
    // Every case must leave the folder exactly as this snapshot describes it, so a refusal that
    // wrote or created anything fails here.
    const auto before = describeFolder (folder.path());

    const struct
    {
        std::vector<std::string> args;
        const char* mentions;
    } cases[] = {
        { { "x/in.wav", "y/in.wav", "-O", "wet" }, "'x/in.wav' and 'y/in.wav' would both be written to 'wet/in-vell.wav'" },
        { { "x/in.wav", "x/in.wav", "-O", "wet" }, "would both be written" },
        { { "a.wav", "a-vell.wav", "-O", "." }, "is the INPUT 'a-vell.wav'" },
        { { "x/in.wav", "a.wav", "-O", "missing" }, "does not exist" },
    };
    for (const auto& c : cases)
    {
        const auto run = runTool ({ c.args, folder.path() });
        // Only a non-zero exit is required here. The exact code is not checked.
        EXPECT_NE (run.exitCode, 0) << c.mentions;
        EXPECT_TRUE (isOneErrorLine (run.err)) << run.err;
        EXPECT_NE (run.err.find (c.mentions), std::string::npos) << run.err;
        EXPECT_EQ (describeFolder (folder.path()), before) << c.mentions;
    }
}

TEST (Batch, OutputsAreTheSameWhateverTheNumberOfWorkers)
{
    ScratchFolder folder;
    std::vector<std::string> inputs;
    for (int i = 0; i < 5; ++i)
    {
        const auto name = "in" + std::to_string (i) + ".wav";
        // Channels alternate 1, 2, 1, 2, 1 and lengths run from 3000 to 7000 frames, so the two
        // workers get files of different shape and size.
        writeAudio (folder / name, noise (i % 2 + 1, 3000 + 1000 * i, i), 44100.0);
        inputs.push_back (name);
    }

    // Filled on the -j 1 pass. On the -j 2 pass, each file is compared with its entry here before
    // the entry is overwritten.
    std::map<std::string, std::string> first;
    for (const auto* jobs : { "1", "2" })
    {
        // The folders are "out1" and "out2", one for each worker count.
        const std::string out = std::string ("out") + jobs;
        fs::create_directory (folder / out);
        auto args = inputs;
        args.insert (args.end(), { "-O", out, "-j", jobs, "--preset", "Big Hall", "--format", "flac", "-q" });
        const auto run = runTool ({ args, folder.path() });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (run.out.empty()) << run.out; // -q: warnings and errors only

        for (int i = 0; i < 5; ++i)
        {
            const auto name = "in" + std::to_string (i) + "-vell.flac";
            const auto bytes = readBytes (folder / (out + "/" + name));
            ASSERT_FALSE (bytes.empty()) << name;
            if (first.count (name))
            {
                EXPECT_TRUE (bytes == first[name]) << name << " differs between -j 1 and -j 2";
            }
            first[name] = bytes;
        }
    }
}

TEST (Batch, ProgressIsDrawnOnlyWhereSomeoneWatches)
{
    ScratchFolder folder;
    writeAudio (folder / "in.wav", noise (2, 48000), 48000.0);

    // stderr is a pipe here: no bar, no carriage return, every line ended.
    const auto plain = runTool ({ { "in.wav", "-o", "out.wav", "--tail", "30" }, folder.path() });
    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    EXPECT_EQ (plain.err.find ('\r'), std::string::npos);
    EXPECT_EQ (plain.out.back(), '\n');

    const auto forced = runTool ({ { "in.wav", "-o", "out2.wav", "--tail", "30", "--progress" }, folder.path() });
    ASSERT_EQ (forced.exitCode, 0) << forced.err;
    // A carriage return followed by "[" means the bar is redrawn in place. The "100%" shows it
    // reached the end.
    EXPECT_NE (forced.err.find ("\r["), std::string::npos);
    EXPECT_NE (forced.err.find ("100%"), std::string::npos) << forced.err;

    // -q outweighs --progress: nothing at all appears on either stream.
    const auto quiet = runTool ({ { "in.wav", "-o", "out3.wav", "--tail", "1", "-q", "--progress" }, folder.path() });
    EXPECT_TRUE (quiet.err.empty() && quiet.out.empty()) << quiet.err << quiet.out;
}
} // namespace

namespace
{
// A rerun with -n renders only what is missing, however the outputs are
// named (-o, -O) and whatever -j is; an existing output is left byte for
// byte, even one its owner may not write, and counted as skipped.
TEST (Batch, NoClobberRendersOnlyWhatIsMissing)
{
    // The same batch under both spellings of the option, with -j given as a separate word and
    // joined as "-j2".
    const struct
    {
        const char* how;
        std::vector<std::string> args;
    } runs[] = {
        { "-O -j 1", { "a.wav", "b.wav", "c.wav", "-O", "wet", "-n", "-j", "1", "--tail", "0.1" } },
        { "-O -j 2", { "a.wav", "b.wav", "c.wav", "--no-clobber", "-O", "wet", "-j2", "--tail", "0.1" } },
    };
    for (const auto& run : runs)
    {
        ScratchFolder folder;
        fs::create_directory (folder / "wet");
        for (const auto* name : { "a", "b", "c" })
            writeAudio (folder / (std::string (name) + ".wav"), noise (2, 2400, name[0]), 48000.0);
        // An existing output is not read or checked. Even text that is not audio counts as
        // present.
        writeBytes (folder / "wet/a-vell.wav", "not even audio: kept as it is");
        writeBytes (folder / "wet/c-vell.wav", "read-only, kept");
        // With only owner read permission, c's output could not be rewritten. The run must still
        // exit 0 and skip it.
        fs::permissions (folder / "wet/c-vell.wav", fs::perms::owner_read);

        const auto result = runTool ({ run.args, folder.path() });
        EXPECT_EQ (result.exitCode, 0) << run.how << ": " << result.err;
        const auto out = linesOf (result.out);
        // a is skipped, b is written, c is skipped (its line is not checked), and the fourth line
        // is the summary.
        ASSERT_EQ (out.size(), 4u) << result.out;
        EXPECT_NE (out[0].find ("skipped "), std::string::npos) << out[0];
        EXPECT_NE (out[1].find ("wrote "), std::string::npos) << out[1];
        EXPECT_EQ (out[3], "1 rendered, 2 skipped, 0 failed") << run.how;
        EXPECT_EQ (readBytes (folder / "wet/a-vell.wav"), "not even audio: kept as it is") << run.how;
        EXPECT_EQ (readBytes (folder / "wet/c-vell.wav"), "read-only, kept") << run.how;
        // 2400 input frames plus a 0.1 s tail at 48000 Hz (4800 frames) gives 7200.
        EXPECT_EQ (readAudio (readBytes (folder / "wet/b-vell.wav")).getNumSamples(), 2400 + 4800) << run.how;
        // Three entries: the two kept files and b's new output.
        EXPECT_EQ (std::distance (fs::directory_iterator (folder / "wet"), fs::directory_iterator()), 3) << run.how;
    }

    // One output, named: kept without reading the input (here, no audio at all).
    ScratchFolder folder;
    writeBytes (folder / "notes.txt", "words");
    writeBytes (folder / "out.wav", "mine");
    // notes.txt holds no audio, so success shows that the existing out.wav was kept without the
    // input being decoded.
    const auto one = runTool ({ { "notes.txt", "-o", "out.wav", "-n" }, folder.path() });
    EXPECT_EQ (one.exitCode, 0) << one.err;
    EXPECT_NE (one.out.find ("skipped "), std::string::npos) << one.out;
    EXPECT_EQ (readBytes (folder / "out.wav"), "mine");
}
} // namespace

namespace
{
// A pipeline's view of a batch: a dry run that lists the plan and renders
// nothing, a JSON line per file whatever became of it (its frames those
// written), and under -q the count whenever a file failed.
TEST (Batch, ARecordAccountsForEveryFileAndADryRunRendersNothing)
{
    ScratchFolder folder;
    writeAudio (folder / "a.wav", noise (2, 4800, 1), 48000.0);
    // The space in the name is checked later to come through unchanged in the record's input
    // field.
    writeAudio (folder / "b c.wav", noise (1, 2400, 2), 48000.0);
    writeBytes (folder / "bad.wav", "not audio at all");
    fs::create_directory (folder / "wet");
    const std::vector<std::string> inputs { "a.wav", "b c.wav", "bad.wav" };
    // Every run writes to the same record.jsonl. outcomesAndFrames expects exactly three lines
    // after each run, so each run must replace the record rather than append to it.
    const auto batch = [&] (std::vector<std::string> more)
    {
        auto args = inputs;
        for (const auto& word : { "-O", "wet", "--tail", "0.1", "-q", "--record", "record.jsonl" })
            args.push_back (word);
        args.insert (args.end(), more.begin(), more.end());
        return runTool ({ args, folder.path() });
    };
    const auto outcomesAndFrames = [&]
    {
        std::vector<std::string> found;
        for (const auto& line : linesOf (readBytes (folder / "record.jsonl")))
        {
            const auto field = [&line] (const std::string& name)
            {
                // Skips the quoted name and the colon (name.size() + 3 characters) and takes the
                // value up to the next comma or brace. String values keep their quotes: for
                // {"outcome":"failed","frames":0} the result is "\"failed\" 0".
                const auto at = line.find ("\"" + name + "\":") + name.size() + 3;
                return line.substr (at, line.find_first_of (",}", at) - at);
            };
            found.push_back (field ("outcome") + " " + field ("frames"));
        }
        return found;
    };

    const auto plan = batch ({ "--dry-run" });
    EXPECT_EQ (plan.exitCode, 0) << plan.err;
    EXPECT_TRUE (fs::is_empty (folder / "wet")) << "a dry run rendered";
    // bad.wav is "planned", not "failed", so a dry run does not decode its inputs.
    EXPECT_EQ (outcomesAndFrames(), (std::vector<std::string> { "\"planned\" 0", "\"planned\" 0", "\"planned\" 0" }));

    const auto run = batch ({});
    EXPECT_EQ (run.exitCode, 1);
    // With -q, the count still appears on stderr, under the tool's name, because a file failed.
    EXPECT_NE (run.err.find ("vell-render: 2 rendered, 1 failed"), std::string::npos) << run.err;
    const auto frames = [&] (const std::string& name)
    { return std::to_string (readAudio (readBytes (folder / ("wet/" + name))).getNumSamples()); };
    // Each rendered file's frame count in the record matches the frames actually written. A failed
    // file records 0.
    EXPECT_EQ (outcomesAndFrames(),
               (std::vector<std::string> { "\"rendered\" " + frames ("a-vell.wav"), "\"rendered\" " + frames ("b c-vell.wav"),
                                           "\"failed\" 0" }));
    // The record names the input by its path under the scratch folder, with the space kept as it
    // is.
    EXPECT_NE (readBytes (folder / "record.jsonl").find ("\"input\":\"" + folder / "b c.wav" + "\""), std::string::npos);
    EXPECT_NE (readBytes (folder / "record.jsonl").find ("it is not audio"), std::string::npos) << "the failure's reason";

    // Skipped files still each get a line. bad.wav is tried again and fails again, so the exit
    // stays 1.
    const auto rerun = batch ({ "-n" });
    EXPECT_EQ (rerun.exitCode, 1);
    EXPECT_EQ (outcomesAndFrames(), (std::vector<std::string> { "\"skipped\" 0", "\"skipped\" 0", "\"failed\" 0" }));
}
} // namespace

namespace
{
// Nested folders with the same file name: written into one folder they
// clash, which is an error before anything is written; --relative keeps
// each input's folders under the output folder (made as needed, not by a
// dry run), and refuses a path that would leave it.
TEST (Batch, RelativeKeepsEachInputsFoldersAndASameNameIsAnError)
{
    ScratchFolder folder;
    for (const auto* sub : { "lib", "lib/a", "lib/b", "wet" })
        fs::create_directory (folder / sub);
    writeAudio (folder / "lib/a/take 1.wav", noise (2, 2400, 1), 48000.0);
    writeAudio (folder / "lib/b/take 1.wav", noise (1, 2400, 2), 48000.0);
    const std::vector<std::string> inputs { "lib/a/take 1.wav", "lib/b/take 1.wav" };
    const auto batch = [&] (std::vector<std::string> more)
    {
        auto args = inputs;
        for (const auto& word : { "-O", "wet", "--tail", "0.1", "-q" })
            args.push_back (word);
        args.insert (args.end(), more.begin(), more.end());
        return runTool ({ args, folder.path() });
    };

    // Both inputs end in "take 1.wav", so writing them flat collides. This is a usage error, exit
    // 2, and wet stays empty.
    const auto flat = batch ({});
    EXPECT_EQ (flat.exitCode, 2);
    EXPECT_NE (flat.err.find ("would both be written to 'wet/take 1-vell.wav'"), std::string::npos) << flat.err;
    EXPECT_TRUE (fs::is_empty (folder / "wet"));

    // -R is the short spelling of --relative, used in the next run. With --dry-run it must not
    // create wet/lib/a or wet/lib/b.
    EXPECT_EQ (batch ({ "-R", "--dry-run" }).exitCode, 0);
    EXPECT_TRUE (fs::is_empty (folder / "wet")) << "a dry run made folders";

    const auto kept = batch ({ "--relative" });
    ASSERT_EQ (kept.exitCode, 0) << kept.err;
    for (const auto* name : { "a", "b" })
    {
        const auto input = std::string ("lib/") + name + "/take 1.wav";
        // Each nested output must match a plain single-file render of the same input, byte for
        // byte.
        ASSERT_EQ (runTool ({ { input, "-o", std::string ("direct-") + name + ".wav", "--tail", "0.1", "-q" }, folder.path() }).exitCode,
                   0);
        EXPECT_EQ (readBytes (folder / ("wet/lib/" + std::string (name) + "/take 1-vell.wav")),
                   readBytes (folder / ("direct-" + std::string (name) + ".wav")))
            << input;
    }

    writeAudio (folder / "outside.wav", noise (1, 2400, 3), 48000.0);
    // The path climbs out of the working folder and comes back into it by name. It is refused,
    // with exit 2, because it is spelled through "..", even though it ends at a file inside the
    // folder.
    const auto climbing = runTool (
        { { "../" + fs::path (folder.path()).filename().string() + "/outside.wav", "-R", "-O", "wet" }, folder.path() });
    EXPECT_EQ (climbing.exitCode, 2);
    EXPECT_NE (climbing.err.find ("is not a path inside the current folder"), std::string::npos) << climbing.err;
}
} // namespace
