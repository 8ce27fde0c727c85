#pragma once

#include "files/RemovedOnInterrupt.h"

#include <juce_core/juce_core.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace vell
{
// A path from the command line and the file it really names: links
// followed, and for a file that exists its device and inode, so that "x",
// "./x", "/abs/x", a symlink to x and a hard link to x are all one file.
// "-" stands for standard input or output.
struct ResolvedPath
{
    juce::String option;           // the option that named it: "INPUT", "-o", "--state" …
    juce::String given;            // as typed
    bool isStandardStream = false; // "-"
    std::string path;              // absolute, links followed; empty for "-"
    std::string named;             // absolute as typed, links not followed: where outputs named after it go
    bool exists = false;
    bool noClobber = false; // never replace a file here (--no-clobber)
    bool keep = false;      // noClobber, and a file exists: left as it is, not rendered
    struct stat info
    {}; // of what it names, when it exists

    bool isRegularFile() const { return exists && S_ISREG (info.st_mode); }
    juce::String shownName() const; // for messages: the path as typed, or "standard input/output"
};

// An input must exist and be a file (or a device or pipe); "-" is standard input.
ResolvedPath resolveInput (const juce::String& option, const juce::String& given);

// An output's folder must exist and the output itself must not be a folder;
// an existing file must be one the user may write, as cp asks (a rename
// over it would not ask); "-" is standard output. With keepExisting (cp -n),
// a regular file that exists is marked to be kept instead, whoever may
// write it.
ResolvedPath resolveOutput (const juce::String& option, const juce::String& given, bool keepExisting = false);

// An output a dry run names in a folder not made yet: the path, unchecked.
ResolvedPath plannedOutput (const juce::String& option, const juce::String& given);

// Makes the folder and those above it that are missing (mkdir -p).
void makeFolders (const juce::String& folder);

bool isSameFile (const ResolvedPath& a, const ResolvedPath& b);

// Removes what killed writers left beside an existing file that is kept
// (--no-clobber), as a render over it would.
void removeTemporariesLeftFor (const ResolvedPath& target);

// A usage error naming both options when an output is one of the inputs or
// two outputs are one file.
void refuseOverlaps (const std::vector<ResolvedPath>& inputs, const std::vector<ResolvedPath>& outputs);

// One output of a run. A regular file (or a symlink to one, or a new name)
// is written to a temporary file beside the file it resolves to, which
// commit() renames over it: a symlink stays a symlink, and nothing appears
// until the run succeeded. Anything else that exists (a device, FIFO or
// socket), and standard output, is written straight into and never replaced.
// A temporary file that was not committed is removed on destruction.
class OutputFile
{
public:
    explicit OutputFile (const ResolvedPath& target);
    ~OutputFile();

    void write (const void* data, size_t size);

    // Random access, for headers written last. Only a temporary file (the
    // output will be a regular file) can seek; a device or pipe cannot.
    bool canSeek() const noexcept { return ! temporaryPath.empty(); }
    juce::int64 position() const noexcept { return logicalPosition; }
    void seek (juce::int64 offset);

    // Writes out what is buffered, syncs a temporary file to the disk and
    // closes it; once. The sync keeps a power cut from leaving a complete
    // name on a short file, which a rerun with -n would keep.
    void finish();

    // Moves a finished temporary file into place; nothing for a direct target.
    // An output to be kept is never replaced, not even by a file that
    // appeared while it was rendered: the render is dropped (keptExisting()).
    void commit();
    bool keptExisting() const noexcept { return appearedMeanwhile; }

    // Takes the temporary file back from the interrupt handler before it is
    // moved into place; false when an interrupt has removed it already.
    bool withdrawFromInterrupt() { return removedOnInterrupt.withdraw(); }

    const ResolvedPath& target() const noexcept { return where; }
    bool isDirect() const noexcept { return temporaryPath.empty(); }

private:
    bool appearedMeanwhile = false;
    void flushBuffer();
    void writeAll (const char* data, size_t size);

    ResolvedPath where;
    std::string temporaryPath;
    RemovedOnInterrupt removedOnInterrupt;
    int fd = -1;
    bool ownsDescriptor = true;
    std::vector<char> buffer;
    juce::int64 logicalPosition = 0;
    bool finished = false;

    JUCE_DECLARE_NON_COPYABLE (OutputFile)
};

// Finishes every output, then moves them into place with interrupts held
// back, so they appear together or (on any failure before) not at all, and
// syncs the folders that got them.
void commitTogether (const std::vector<OutputFile*>& outputs);
} // namespace vell
