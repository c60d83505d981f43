// Where the running program and our libraries live.
#pragma once

#include <string>

#include "ketu/os/export.h"

namespace ketu::os {

// Full path of the running program (readlink of /proc/self/exe); empty on failure.
KETU_OS_API std::string ModulePath();

// Full path of the binary (program or shared library) that contains the given address.
KETU_OS_API std::string ModulePathOf(const void* address);

}  // namespace ketu::os
