#pragma once

#include <string>

namespace vell
{
// An output's temporary file is named ".NAME.vell-HHHHHHHH-XXXXXXXX.part"
// (H: the writing machine's tag, X: random) and held under an advisory
// lock (flock) for as long as its writer lives; the system drops the lock
// when the writer ends in any way, SIGKILL included. A temporary nobody
// holds was left by a writer that was killed outright, but only a machine
// can tell that of its own: a file system shared over the network may keep
// locks per client (sshfs, SMB), where another machine's live writer looks
// like a dead one. So a run removes only its own machine's leftovers (and
// those named before machines were told apart, ".NAME.vell-XXXXXXXX.part").

// This machine's tag: 8 hex digits from its host name.
const std::string& machineTag();

// The bytes a temporary's name adds to its target's.
constexpr size_t temporaryNameExtra = 29;

// Takes the lock a live writer holds on its temporary file.
void holdAsLiveTemporary (int fd);

// Removes the temporaries for `name` in `folder` that a killed writer left:
// regular files of ours, matching the pattern, of this machine, that no
// process holds
// (their lock can be taken). A writer locks its file before naming it (or,
// where the file system has no unnamed files, right after making it). A
// file system without locks keeps every temporary. The folder is listed
// once per run; what this run creates is never looked at.
void removeStaleTemporaries (const std::string& folder, const std::string& name);
} // namespace vell
