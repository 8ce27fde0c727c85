#include "files/StaleTemporaries.h"

#include <cerrno>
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

// The NAME of ".NAME.vell-XXXXXXXX.part", or "" for any other file name.
std::string targetNameOf (const std::string& entry)
{
    const size_t tailSize = std::char_traits<char>::length (marker) + randomDigits + std::char_traits<char>::length (ending);
    if (entry.size() < 1 + tailSize + 1 || entry[0] != '.' || entry.compare (entry.size() - 5, 5, ending) != 0)
        return {};
    const auto tail = entry.size() - tailSize;
    if (entry.compare (tail, 6, marker) != 0)
        return {};
    for (size_t i = tail + 6; i < tail + 6 + randomDigits; ++i)
        if (! std::isxdigit ((unsigned char) entry[i]))
            return {};
    return entry.substr (1, tail - 1);
}

// Each folder's temporaries as the run first saw them, by the name they stand for.
std::mutex listedLock;
std::map<std::string, std::multimap<std::string, std::string>> listedFolders;

void removeIfStale (const std::string& path)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened
    {
    }, named {};
    if (::fstat (fd, &opened) == 0 && S_ISREG (opened.st_mode) && opened.st_uid == ::geteuid() && ::flock (fd, LOCK_EX | LOCK_NB) == 0
        && ::lstat (path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
        ::unlink (path.c_str());
    ::close (fd); // a file system without locks (flock fails) keeps every temporary
}
} // namespace

void holdAsLiveTemporary (int fd) { (void) ::flock (fd, LOCK_EX | LOCK_NB); }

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
        listed->second.erase (range.first, range.second);
    }
    for (const auto& path : candidates)
        removeIfStale (path);
}
} // namespace vell
