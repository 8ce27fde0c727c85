/*
 * Works out every file a render reads and writes from the options: inputs and a saved state, then
 * one kind of main output chosen by mode, then the extra outputs. In a batch each input gets its
 * own name beside it or under --out-dir, with --relative rebuilding its folders there; outputs
 * that clash with inputs or each other, and any write overlapping a read, are refused before
 * rendering. settingsState then applies the options, and a state file if given, to the processor.
 */
#include "cli/CommandFiles.h"

#include "audio/InputFiles.h"
#include "cli/Settings.h"
#include "files/ToolError.h"

#include "plugin/PluginProcessor.h"

namespace vell
{
namespace
{
// Saved states are a few hundred bytes; anything much larger is not one.
constexpr size_t largestStateFile = 1 << 20;

// --relative: the folders of INPUT as given ("a/b/" for "a/b/x.wav"),
// which must stay inside the current folder, so that they stay inside
// --out-dir.
std::string relativeFolderOf (const ResolvedPath& input)
{
    const auto given = nameBytes (input.given);
    const auto slash = given.rfind ('/');
    const auto folder = slash == std::string::npos ? std::string() : given.substr (0, slash + 1);
    // A leading "../" or a "/../" inside marks a climb: "../x.wav" and "a/../x.wav" are refused,
    // "a/b/x.wav" gives "a/b/".
    const bool climbs = folder == "../" || folder.rfind ("../", 0) == 0 || folder.find ("/../") != std::string::npos;
    if (input.isStandardStream || given.front() == '/' || climbs)
        failUsage ("--relative keeps each INPUT's folders under --out-dir; " + quoted (input.given)
                   + " is not a path inside the current folder (give it relative, without '..')");
    return folder;
}

// NAME-vell.EXT beside the input as it was named (a symlink's own folder
// and name, not its target's), or in --out-dir.
juce::String outputNameFor (const RenderOptions& options, const ResolvedPath& input)
{
    // With no slash rfind gives npos, and npos + 1 wraps to 0, so the stem is the whole name and
    // the folder kept below is empty.
    const auto slash = input.named.rfind ('/');
    auto stem = input.named.substr (slash + 1);
    // Only the last extension goes, and not a leading dot: "take.1.flac" gives "take.1", ".mix"
    // stays.
    if (const auto dot = stem.rfind ('.'); dot != std::string::npos && dot > 0)
        stem.resize (dot);
    const auto name = argumentText (stem) + "-vell." + extensionFor (options.encoding.format);
    if (options.outDir.isNotEmpty() && options.relative)
        return options.outDir + "/" + argumentText (relativeFolderOf (input)) + name;
    if (options.outDir.isNotEmpty())
        return options.outDir + "/" + name;
    // Without --out-dir, "takes/song.flac" rendered to wav becomes "takes/song-vell.wav".
    return argumentText (input.named.substr (0, slash + 1)) + name;
}

void checkOutDir (const juce::String& outDir)
{
    struct stat info
    {};
    // stat follows symlinks, so a link to a folder is taken as a folder.
    if (::stat (nameBytes (outDir).c_str(), &info) != 0)
        fail ("--out-dir " + quoted (outDir) + " does not exist");
    if (! S_ISDIR (info.st_mode))
        fail ("--out-dir " + quoted (outDir) + " is not a folder");
}

// Two inputs that would write one output, or an output that is an input.
void refuseBatchClashes (const Files& files)
{
    // Each output is compared with every input and with each earlier output, so each pair of
    // outputs is checked once; audio[i] is reported under inputs[i], the input it was named for.
    for (size_t i = 0; i < files.audio.size(); ++i)
    {
        for (const auto& input : files.inputs)
            if (isSameFile (files.audio[i], input))
                failUsage ("the output for '" + files.inputs[i].shownName() + "' ('" + files.audio[i].given + "') is the INPUT '"
                           + input.shownName() + "'; vell-render never writes over what it reads");
        for (size_t j = 0; j < i; ++j)
            if (isSameFile (files.audio[i], files.audio[j]))
                failUsage ("'" + files.inputs[j].shownName() + "' and '" + files.inputs[i].shownName() + "' would both be written to '"
                           + files.audio[i].given + "'");
    }
}
} // namespace

Files resolveFiles (const RenderOptions& options)
{
    Files files;
    for (const auto& input : options.inputs)
        files.inputs.push_back (resolveInput ("INPUT", input));
    if (options.stateFile.isNotEmpty())
        files.state = resolveInput ("--state", options.stateFile);

    // The branches are in priority order: analysis, then --snapshot, then -o, then a demo file
    // when there is no input, and only then one output per input.
    if (options.analyze)
    {
        if (options.output.isNotEmpty())
            files.analysisPicture = resolveOutput ("-o", options.output);
        if (options.jsonFile.isNotEmpty())
            files.analysisJson = resolveOutput ("--json", options.jsonFile);
    }
    else if (options.snapshotFile.isNotEmpty())
        files.snapshot = resolveOutput ("--snapshot", options.snapshotFile);
    else if (options.output.isNotEmpty())
        files.audio.push_back (resolveOutput ("-o", options.output, options.noClobber));
    else if (files.inputs.empty())
        files.audio.push_back (
            resolveOutput ("-o", juce::String ("vell-demo.") + extensionFor (options.encoding.format), options.noClobber));
    else
    {
        if (options.outDir.isNotEmpty())
            checkOutDir (options.outDir);
        for (const auto& input : files.inputs)
        {
            const auto name = outputNameFor (options, input);
            if (options.relative)
            {
                // The input's folders are made under --out-dir, except by a dry run.
                const auto folder = name.upToLastOccurrenceOf ("/", false, false);
                // A dry run makes no folders, so an output whose folder does not yet exist is only
                // planned, not resolved.
                if (options.dryRun && ::access (nameBytes (folder).c_str(), F_OK) != 0)
                {
                    files.audio.push_back (plannedOutput ("--out-dir", name));
                    continue;
                }
                if (! options.dryRun)
                    makeFolders (folder);
            }
            files.audio.push_back (resolveOutput (options.outDir.isNotEmpty() ? "--out-dir" : "-o", name, options.noClobber));
        }
    }

    if (options.saveStateFile.isNotEmpty())
        files.savedState = resolveOutput ("--save-state", options.saveStateFile);
    if (options.recordFile.isNotEmpty())
        files.record = resolveOutput ("--record", options.recordFile);

    if (options.outDir.isNotEmpty())
        refuseBatchClashes (files);

    // Every read and every write, of any kind, goes through one last overlap check.
    std::vector<ResolvedPath> reads (files.inputs), writes (files.audio);
    if (files.state)
        reads.push_back (*files.state);
    for (const auto* write : { &files.savedState, &files.snapshot, &files.analysisPicture, &files.analysisJson, &files.record })
        if (*write)
            writes.push_back (**write);
    refuseOverlaps (reads, writes);
    return files;
}

// Capped at 1 MiB, as a saved state is far smaller.
juce::MemoryBlock readState (const ResolvedPath& file) { return readSmallFile (file, largestStateFile); }

juce::MemoryBlock settingsState (const RenderOptions& options, const Files& files, VellProcessor& processor)
{
    std::optional<juce::MemoryBlock> state;
    if (files.state)
        state = readState (*files.state);
    // The state, when given, is applied together with the options; what is returned is the
    // processor's whole state after both, not the file as read.
    applySettings (processor, options, state ? &*state : nullptr, files.state ? files.state->shownName() : juce::String());

    juce::MemoryBlock settings;
    processor.getStateInformation (settings);
    return settings;
}
} // namespace vell
