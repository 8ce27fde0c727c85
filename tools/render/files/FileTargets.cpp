#include "files/FileTargets.h"

#include "files/ByteNames.h"
#include "files/Descriptors.h"
#include "files/Interrupt.h"
#include "files/StaleTemporaries.h"
#include "files/ToolError.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vell
{
namespace
{

std::string directoryOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == 0 ? "/" : path.substr (0, slash);
}

std::string nameOf (const std::string& path) { return path.substr (path.rfind ('/') + 1); }

// Absolute, but not tidied: "link/../x" means what the kernel says it means.
std::string absolutePath (const juce::String& given)
{
    const auto path = nameBytes (given);
    if (path.front() == '/')
        return path;
    char folder[PATH_MAX];
    if (::getcwd (folder, sizeof folder) == nullptr)
        fail ("cannot find the current folder: " + systemError (errno));
    return std::string (folder) + "/" + path;
}

std::optional<std::string> realPath (const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath (path.c_str(), resolved) == nullptr)
        return std::nullopt;
    return std::string (resolved);
}

ResolvedPath standardStream (const juce::String& option, const juce::String& given, int fd)
{
    ResolvedPath resolved { option, given, true, {}, {}, false, {} };
    resolved.exists = ::fstat (fd, &resolved.info) == 0;
    return resolved;
}

juce::String describeKind (const juce::String& option)
{
    return option == "INPUT" ? "input" : option == "--state" ? "state file" : option + " file";
}
} // namespace

juce::String ResolvedPath::shownName() const
{
    if (isStandardStream)
        return option == "INPUT" ? "standard input" : "standard output";
    return given;
}

ResolvedPath resolveInput (const juce::String& option, const juce::String& given)
{
    if (given == "-")
    {
        if (wasClosedAtStart (STDIN_FILENO))
            fail ("cannot read standard input: it is closed");
        if (::isatty (STDIN_FILENO))
            failUsage ("INPUT '-' reads an audio file from standard input, which is a terminal here; pipe a file into it");
        return standardStream (option, given, STDIN_FILENO);
    }

    ResolvedPath resolved { option, given, false, absolutePath (given), {}, false, {} };
    resolved.named = resolved.path;
    if (::stat (resolved.path.c_str(), &resolved.info) != 0)
    {
        if (errno == ENOENT || errno == ENOTDIR)
            fail (describeKind (option) + " " + quoted (given) + " does not exist");
        fail ("cannot read " + quoted (given) + ": " + systemError (errno));
    }
    if (S_ISDIR (resolved.info.st_mode))
        fail (describeKind (option) + " " + quoted (given) + " is a folder, not a file");

    resolved.exists = true;
    resolved.path = realPath (resolved.path).value_or (resolved.path);
    return resolved;
}

namespace
{
// Whether a path names the file standard output already is (/dev/stdout,
// /dev/fd/1, or the file or pipe it was redirected to): written as "-" is,
// so the summary does not go into the audio.
bool namesStandardOutput (const juce::String& given)
{
    struct stat named
    {
    }, standardOutput {};
    return ::fstat (STDOUT_FILENO, &standardOutput) == 0 && ::stat (given.toRawUTF8(), &named) == 0 && named.st_dev == standardOutput.st_dev
        && named.st_ino == standardOutput.st_ino;
}
} // namespace

ResolvedPath resolveOutput (const juce::String& option, const juce::String& given, bool keepExisting)
{
    if (given == "-" || namesStandardOutput (given))
    {
        if (wasClosedAtStart (STDOUT_FILENO))
            fail ("cannot write standard output: it is closed");
        if (::isatty (STDOUT_FILENO))
            failUsage (option + " - writes to standard output, which is a terminal here; redirect it to a file or a pipe");
        return standardStream (option, "-", STDOUT_FILENO);
    }

    // What exists is found by the kernel, which also follows the magic links
    // of /dev/stdout and /proc/self/fd. A regular file is then named by its
    // real path, so its temporary file goes beside it; anything else is
    // opened by the name it was given.
    ResolvedPath resolved { option, given, false, absolutePath (given), {}, false };
    resolved.named = resolved.path;
    resolved.noClobber = keepExisting;
    if (::stat (resolved.path.c_str(), &resolved.info) == 0)
    {
        if (S_ISDIR (resolved.info.st_mode))
            fail ("cannot write " + quoted (given) + ": it is a folder");
        resolved.exists = true;
        if (S_ISREG (resolved.info.st_mode))
        {
            resolved.path = realPath (resolved.path).value_or (resolved.path);
            resolved.keep = keepExisting;
            if (resolved.keep)
                return resolved;
            // Asked as the running user (root keeps root's rights), before anything is rendered.
            if (::faccessat (AT_FDCWD, resolved.path.c_str(), W_OK, AT_EACCESS) != 0)
                fail ("cannot write " + quoted (given) + ": " + systemError (errno));
        }
        return resolved;
    }

    // A link to nothing is not written through (cp refuses too): the file it
    // would create may be anywhere, and the name may be a leftover.
    struct stat linkInfo
    {};
    if (::lstat (resolved.path.c_str(), &linkInfo) == 0 && S_ISLNK (linkInfo.st_mode))
        fail ("not writing through dangling symlink " + quoted (given));
    const auto folder = directoryOf (resolved.path);
    const auto realFolder = realPath (folder);
    struct stat folderInfo
    {};
    if (! realFolder || ::stat (realFolder->c_str(), &folderInfo) != 0 || ! S_ISDIR (folderInfo.st_mode))
        fail ("cannot write " + quoted (given) + ": folder " + quoted (juce::String (folder)) + " does not exist");

    resolved.path = (*realFolder == "/" ? "" : *realFolder) + "/" + nameOf (resolved.path);
    return resolved;
}

ResolvedPath plannedOutput (const juce::String& option, const juce::String& given)
{
    ResolvedPath planned { option, given, false, absolutePath (given), {}, false };
    planned.named = planned.path;
    return planned;
}

void makeFolders (const juce::String& folder)
{
    const auto path = nameBytes (folder);
    for (size_t end = path.find ('/', 1);; end = path.find ('/', end + 1))
    {
        const auto part = path.substr (0, end);
        struct stat info
        {};
        if (::mkdir (part.c_str(), 0777) != 0 && ! (errno == EEXIST && ::stat (part.c_str(), &info) == 0 && S_ISDIR (info.st_mode)))
            fail ("cannot make the folder " + quoted (argumentText (part)) + ": " + systemError (errno == EEXIST ? ENOTDIR : errno));
        if (end == std::string::npos)
            break;
    }
}

bool isSameFile (const ResolvedPath& a, const ResolvedPath& b)
{
    if (a.exists && b.exists)
        return a.info.st_dev == b.info.st_dev && a.info.st_ino == b.info.st_ino;
    return ! a.exists && ! b.exists && ! a.path.empty() && a.path == b.path;
}

void refuseOverlaps (const std::vector<ResolvedPath>& inputs, const std::vector<ResolvedPath>& outputs)
{
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        for (const auto& input : inputs)
            if (isSameFile (outputs[i], input))
                failUsage (outputs[i].option + " and " + input.option + " name the same file (" + quoted (outputs[i].shownName())
                           + "); vell-render never writes over what it reads");

        for (size_t j = 0; j < i; ++j)
            if (isSameFile (outputs[i], outputs[j]))
                failUsage (outputs[j].option + " and " + outputs[i].option + " name the same file (" + quoted (outputs[i].shownName())
                           + ")");
    }
}

namespace
{
int openDirect (const ResolvedPath& target)
{
    if (S_ISSOCK (target.info.st_mode))
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (fd < 0 || target.path.size() >= sizeof address.sun_path)
            return -1;
        std::memcpy (address.sun_path, target.path.c_str(), target.path.size() + 1);
        while (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof address) != 0)
        {
            if (errno != EINTR)
            {
                const int error = errno;
                ::close (fd);
                errno = error;
                return -1;
            }
            throwIfInterrupted();
        }
        return fd;
    }

    return openWaiting (target.path.c_str(), O_WRONLY); // a FIFO's open waits for its reader
}

// The target's folder, and the name its temporaries stand for: a temporary
// name adds temporaryNameExtra bytes, so a target name near the system's
// limit keeps only its start in it.
std::pair<std::string, std::string> temporaryStem (const ResolvedPath& target)
{
    const auto folder = directoryOf (target.path);
    auto name = nameOf (target.path);
    const auto longestName = (size_t) juce::jmax (32L, ::pathconf (folder.c_str(), _PC_NAME_MAX));
    if (name.size() + temporaryNameExtra > longestName)
        name.resize (longestName - temporaryNameExtra);
    return { folder, name };
}

// A new hidden file beside the target, with the mode a new file gets (or
// the replaced file's mode and owner).
int createTemporary (const ResolvedPath& target, std::string& temporaryPath)
{
    const auto [folder, name] = temporaryStem (target);
    removeStaleTemporaries (folder, name);

    // Made unnamed and locked first, then given its name, so that no other
    // run ever sees it unlocked; where the file system cannot, it is locked
    // right after it is made.
    const int unnamed = ::open (folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (unnamed >= 0)
        holdAsLiveTemporary (unnamed);
    const auto procPath = "/proc/self/fd/" + std::to_string (unnamed);

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        temporaryPath = folder + "/." + name + ".vell-" + machineTag() + "-"
            + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).paddedLeft ('0', 8).toStdString() + ".part";
        int fd = -1;
        if (unnamed >= 0 && ::linkat (AT_FDCWD, procPath.c_str(), AT_FDCWD, temporaryPath.c_str(), AT_SYMLINK_FOLLOW) == 0)
            fd = unnamed;
        else if (unnamed >= 0 && errno == EEXIST)
            continue;
        else if ((fd = ::open (temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)) >= 0)
            holdAsLiveTemporary (fd);

        if (fd >= 0)
        {
            if (fd != unnamed && unnamed >= 0)
                ::close (unnamed);
            if (target.exists)
            {
                ::fchmod (fd, target.info.st_mode & 07777);
                if (::geteuid() == 0)
                    (void) ! ::fchown (fd, target.info.st_uid, target.info.st_gid);
            }
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    if (unnamed >= 0)
        ::close (unnamed);
    temporaryPath.clear();
    return -1;
}
} // namespace

void removeTemporariesLeftFor (const ResolvedPath& target)
{
    if (target.isRegularFile())
    {
        const auto [folder, name] = temporaryStem (target);
        removeStaleTemporaries (folder, name);
    }
}

OutputFile::OutputFile (const ResolvedPath& target) : where (target)
{
    if (target.isStandardStream)
    {
        fd = STDOUT_FILENO;
        ownsDescriptor = false;
    }
    else
    {
        fd = target.exists && ! S_ISREG (target.info.st_mode) ? openDirect (target) : createTemporary (target, temporaryPath);
        removedOnInterrupt = RemovedOnInterrupt (temporaryPath);
        // A signal that came while the file was being made found nothing to
        // remove: it goes now, as it would have then.
        if (pendingInterrupt() != 0)
            removeRegisteredOnInterrupt();
    }

    if (fd < 0)
        fail ("cannot write " + quoted (target.shownName()) + ": " + systemError (errno));

    buffer.reserve (1 << 20);
}

OutputFile::~OutputFile()
{
    removedOnInterrupt.withdraw();
    if (fd >= 0 && ownsDescriptor)
        ::close (fd);
    if (! temporaryPath.empty())
        ::unlink (temporaryPath.c_str());
}

void OutputFile::write (const void* data, size_t size)
{
    logicalPosition += (juce::int64) size;
    const auto* bytes = static_cast<const char*> (data);
    if (buffer.size() + size > buffer.capacity())
        flushBuffer();
    if (size >= buffer.capacity())
        writeAll (bytes, size);
    else
        buffer.insert (buffer.end(), bytes, bytes + size);
}

void OutputFile::seek (juce::int64 offset)
{
    jassert (canSeek());
    flushBuffer();
    if (::lseek (fd, (off_t) offset, SEEK_SET) != (off_t) offset)
        fail ("writing " + quoted (where.shownName()) + " failed: " + systemError (errno));
    logicalPosition = offset;
}

void OutputFile::flushBuffer()
{
    writeAll (buffer.data(), buffer.size());
    buffer.clear();
}

void OutputFile::writeAll (const char* data, size_t size)
{
    if (const int error = writeFully (fd, data, size); error != 0)
        throw ToolError { "writing " + quoted (where.shownName()) + " failed: " + systemError (error), exitFileError, error == EPIPE };
}

void OutputFile::finish()
{
    if (finished)
        return;
    finished = true;
    flushBuffer();
    if (temporaryPath.empty())
        return;

    // On the disk before it gets its name: after a power cut a complete
    // name never holds a short file (which -n would then keep).
    if (::fsync (fd) != 0 && errno != EINVAL)
    {
        const int error = errno;
        ::close (fd);
        fd = -1;
        fail ("writing " + quoted (where.shownName()) + " failed: " + systemError (error));
    }
    if (::close (fd) != 0)
    {
        fd = -1;
        fail ("writing " + quoted (where.shownName()) + " failed: " + systemError (errno));
    }
    fd = -1;
}

void OutputFile::commit()
{
    if (temporaryPath.empty())
        return;
    if (where.noClobber)
    {
        // Never over a file, even one that appeared since the run began:
        // renameat2's no-replace, or where the file system has none (NFS)
        // a hard link, which fails on an existing name just the same.
        int moved = ::renameat2 (AT_FDCWD, temporaryPath.c_str(), AT_FDCWD, where.path.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && errno != EEXIST && (moved = ::link (temporaryPath.c_str(), where.path.c_str())) == 0)
            ::unlink (temporaryPath.c_str());
        if (moved != 0 && errno == EEXIST)
        {
            appearedMeanwhile = true;
            ::unlink (temporaryPath.c_str());
        }
        else if (moved != 0)
            fail ("cannot write " + quoted (where.shownName()) + ": " + systemError (errno));
    }
    else if (::rename (temporaryPath.c_str(), where.path.c_str()) != 0)
        fail ("cannot write " + quoted (where.shownName()) + ": " + systemError (errno));
    temporaryPath.clear();
}

void commitTogether (const std::vector<OutputFile*>& outputs)
{
    for (auto* output : outputs)
        output->finish();

    // Taken back from the interrupt handler first: on this thread signals
    // are held back, but another worker's thread may still take one.
    const InterruptsDeferred deferred;
    for (auto* output : outputs)
        output->withdrawFromInterrupt();
    throwIfInterrupted();
    // The names too are made durable: each folder that gets one is synced once.
    std::vector<std::string> folders;
    for (auto* output : outputs)
        if (! output->isDirect())
            folders.push_back (directoryOf (output->target().path));
    for (auto* output : outputs)
        output->commit();
    std::sort (folders.begin(), folders.end());
    folders.erase (std::unique (folders.begin(), folders.end()), folders.end());
    for (const auto& folder : folders)
        if (const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0)
        {
            (void) ::fsync (fd); // some file systems cannot sync a folder; the file itself is on the disk
            ::close (fd);
        }
}
} // namespace vell
