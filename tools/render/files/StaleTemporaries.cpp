/*
 * Finds and deletes the temporary files that writers killed outright left beside an output, and
 * gives live writers the lock that protects theirs. removeStaleTemporaries lists a folder once per
 * run under a mutex, keeping in listedFolders only the names targetNameOf accepts, grouped by the
 * target they stand for. Each call takes and erases its target's group, so a leftover is looked at
 * once and a file made after the listing is never seen. removeIfStale deletes a candidate only
 * when it can take its flock, which holdAsLiveTemporary keeps a live writer's file from giving.
 */
#include "files/StaleTemporaries.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vell
{
namespace
{
constexpr const char* marker = ".vell-";
constexpr const char* ending = ".part";
constexpr size_t randomDigits = 8;

// Callers pass only ranges that end inside text, so the loop indexes without a bound check.
bool hexDigitsAt (const std::string& text, size_t from, size_t count)
{
    for (size_t i = from; i < from + count; ++i)
        if (! std::isxdigit ((unsigned char) text[i]))
            return false;
    return true;
}

// The NAME of ".NAME.vell-HHHHHHHH-XXXXXXXX.part" written on this machine,
// or of ".NAME.vell-XXXXXXXX.part" (named before machines were told apart);
// "" for any other file name, another machine's temporaries included.
std::string targetNameOf (const std::string& entry)
{
    const size_t markerSize = std::char_traits<char>::length (marker), endingSize = std::char_traits<char>::length (ending);
    if (entry.empty() || entry[0] != '.' || entry.size() < endingSize || entry.compare (entry.size() - endingSize, endingSize, ending) != 0)
        return {};
    // Worked example: markerSize 6, endingSize 5, so taggedTail is 6 + 8 + 1 + 8 + 5 = 28;
    // ".song.wav.vell-1a2b3c4d-0f0f0f0f.part" is 37 bytes, tail is 9, and substr (1, 8) gives
    // "song.wav".
    const size_t taggedTail = markerSize + randomDigits + 1 + randomDigits + endingSize;
    if (entry.size() >= 1 + taggedTail + 1)
    {
        const auto tail = entry.size() - taggedTail;
        // A tagged name from another machine returns empty here instead of falling through to the
        // untagged check.
        if (entry.compare (tail, markerSize, marker) == 0 && hexDigitsAt (entry, tail + markerSize, randomDigits)
            && entry[tail + markerSize + randomDigits] == '-' && hexDigitsAt (entry, tail + markerSize + randomDigits + 1, randomDigits))
            return entry.compare (tail + markerSize, randomDigits, machineTag()) == 0 ? entry.substr (1, tail - 1) : std::string();
    }
    const size_t untaggedTail = markerSize + randomDigits + endingSize;
    // The untagged tail is 19 bytes, so a name needs at least 21: the leading dot, one byte of
    // target and the tail.
    if (entry.size() < 1 + untaggedTail + 1)
        return {};
    const auto tail = entry.size() - untaggedTail;
    if (entry.compare (tail, markerSize, marker) != 0 || ! hexDigitsAt (entry, tail + markerSize, randomDigits))
        return {};
    return entry.substr (1, tail - 1);
}

// Each folder's temporaries as the run first saw them, by the name they stand for.
std::mutex listedLock;
// Keyed by folder, then by target name to the entry names standing for it; a multimap, since one
// target may have several leftovers.
std::map<std::string, std::multimap<std::string, std::string>> listedFolders;

void removeIfStale (const std::string& path)
{
    // O_NOFOLLOW refuses a symlink under the name, and O_NONBLOCK keeps a FIFO under the name from
    // blocking the open.
    const int fd = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened
    {
    }, named {};
    // Only a regular file owned by this user whose lock is free is removed, and only if the name
    // still leads to the opened file, so a file put under the name since the open stays.
    if (::fstat (fd, &opened) == 0 && S_ISREG (opened.st_mode) && opened.st_uid == ::geteuid() && ::flock (fd, LOCK_EX | LOCK_NB) == 0
        && ::lstat (path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
        ::unlink (path.c_str());
    ::close (fd); // a file system without locks (flock fails) keeps every temporary
}
} // namespace

// The result is ignored: on a file system without locks the file simply stays unlocked.
void holdAsLiveTemporary (int fd) { (void) ::flock (fd, LOCK_EX | LOCK_NB); }

const std::string& machineTag()
{
    static const std::string tag = []
    {
        // gethostname gets one byte less than the buffer, so a truncated name still ends in the
        // zeroed last byte.
        char host[256] {};
        ::gethostname (host, sizeof host - 1);
        uint32_t hash = 2166136261u; // FNV-1a
        for (const char* c = host; *c != 0; ++c)
            hash = (hash ^ (uint8_t) *c) * 16777619u;
        char hex[9];
        std::snprintf (hex, sizeof hex, "%08x", hash);
        return std::string (hex);
    }();
    return tag;
}

// Candidates are collected under the lock and removed after it is released, so other threads
// listing folders do not wait on the file operations.
void removeStaleTemporaries (const std::string& folder, const std::string& name)
{
    std::vector<std::string> candidates;
    {
        const std::lock_guard<std::mutex> lock (listedLock);
        auto listed = listedFolders.find (folder);
        if (listed == listedFolders.end())
        {
            listed = listedFolders.emplace (folder, std::multimap<std::string, std::string> {}).first;
            if (DIR* dir = ::opendir (folder.c_str()))
            {
                while (const dirent* entry = ::readdir (dir))
                    if (const auto target = targetNameOf (entry->d_name); ! target.empty())
                        listed->second.emplace (target, entry->d_name);
                ::closedir (dir);
            }
        }
        const auto range = listed->second.equal_range (name);
        for (auto it = range.first; it != range.second; ++it)
            candidates.push_back (folder + "/" + it->second);
        // Erased once handed out, so a later call for the same name in this folder finds nothing
        // to retry.
        listed->second.erase (range.first, range.second);
    }
    for (const auto& path : candidates)
        removeIfStale (path);
}
} // namespace vell
