// Processes by id, and starting one that may outlive its caller.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "ketu/os/export.h"

namespace ketu::os {

// True while the process exists and has not ended: a zombie (state Z, X or x in
// /proc/<pid>/stat) counts as gone. A process of another user counts too. False for ids below
// 1, which kill() would take as process groups.
KETU_OS_API bool IsProcessAlive(pid_t pid);

// Starts args[0] (a path, not looked up on PATH) with args as its argument vector, in a session of
// its own, with default signal handling and nothing blocked whatever the caller's threads have set
// up, so that it may outlive the caller. It gets the caller's working folder and environment and
// only the descriptors not marked close-on-exec. posix_spawn, not fork: the caller's page tables
// are not copied. Does not wait, and the caller stays the parent: reap the child (waitpid or
// ReapInBackground). 0 with *pid set (when pid is given), else the error (EINVAL for no args,
// ENOENT, EACCES, ...), *pid untouched.
KETU_OS_API int SpawnDetached(const std::vector<std::string>& args, pid_t* pid);

// Waits for the child on a detached thread, so that it never stays a zombie once it ends.
KETU_OS_API void ReapInBackground(pid_t pid);

}  // namespace ketu::os
