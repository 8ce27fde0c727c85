#pragma once

#include <string>

namespace vell
{
// An output's temporary file is named ".NAME.vell-XXXXXXXX.part" and held
// under an advisory lock (flock) for as long as its writer lives; the
// system drops the lock when the writer ends in any way, SIGKILL included.
// A temporary nobody holds was left by a writer that was killed outright.

// Takes the lock a live writer holds on its temporary file.
void holdAsLiveTemporary (int fd);

// Removes the temporaries for `name` in `folder` that a killed writer left:
// regular files of ours, matching the pattern, that no process holds
// (their lock can be taken). A writer locks its file before naming it (or,
// where the file system has no unnamed files, right after making it). A
// file system without locks keeps every temporary. The folder is listed
// once per run; what this run creates is never looked at.
void removeStaleTemporaries (const std::string& folder, const std::string& name);
} // namespace vell
