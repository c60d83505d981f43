/*
 * Finds the file behind the running program through /proc, and the file behind a code address
 * through the dynamic loader; an empty string means it could not be found.
 */
#include "ketu/os/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace ketu::os {

std::string ModulePath() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink cuts silently and adds no terminator, so a full buffer counts as failure.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved)) return info.dli_fname;
    return resolved;
}

}  // namespace ketu::os
