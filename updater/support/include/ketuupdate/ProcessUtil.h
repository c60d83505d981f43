// Named mutexes and process liveness, on Linux's facilities.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace ketuupdate {

// A named mutex is a lock file in the runtime folder (ketu::os::RuntimeFolder()) held with
// flock: it exists while some process holds it and dies with that process.
//
// create = true: takes the name for the rest of the process; true only when nobody held it
// (a second call for the same name in the same process is false).
// create = false: true when no process holds the name, false while one does.
bool NamedMutexGuard(const std::string& name, bool create);

// The lock file of a name: the name is encoded so that it stays inside the folder.
std::string NamedMutexPath(const std::string& name);

// True while the process exists and is not a zombie. False for ids below 1.
bool IsProcessAlive(std::int64_t pid);

}  // namespace ketuupdate
