// Processes by id.
#pragma once

#include <sys/types.h>

#include "ketu/os/export.h"

namespace ketu::os {

// True while the process exists and has not ended: a zombie (state Z, X or x in
// /proc/<pid>/stat) counts as gone. A process of another user counts too. False for ids below
// 1, which kill() would take as process groups.
KETU_OS_API bool IsProcessAlive(pid_t pid);

}  // namespace ketu::os
