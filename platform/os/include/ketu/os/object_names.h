// Names of system objects (pipes, windows, mutexes) turned into file names in the runtime
// folder (RuntimeFolder()).
#pragma once

#include <string>

#include "ketu/os/export.h"

namespace ketu::os {

// The name with every byte outside A-Z, a-z, 0-9 and ".-_{}" written as "%XX" (upper-case
// hex). The result holds no "/" and no NUL, and distinct names stay distinct. No length limit:
// each caller has its own rule for long names.
KETU_OS_API std::string EncodeObjectName(const std::string& name);

// "~" and 32 lower-case hex digits: a 128-bit FNV-1a hash of the name (two 64-bit halves of
// different seeds), for names too long to keep as they are.
KETU_OS_API std::string HashObjectName(const std::string& name);

}  // namespace ketu::os
