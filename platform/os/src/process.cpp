#include "ketu/os/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

namespace ketu::os {

bool IsProcessAlive(pid_t pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // Gone meanwhile, unless there is no /proc to ask at all.
    if (!stat) return ::access("/proc/self/stat", F_OK) != 0;
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "pid (comm) S ...": the command may hold ")" itself, so take the last one.
    const std::size_t close = content.rfind(')');
    if (close == std::string::npos || close + 2 >= content.size()) return true;
    const char state = content[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

}  // namespace ketu::os
