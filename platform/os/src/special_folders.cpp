/*
 * Maps the folder kinds of Windows to XDG and home locations, and prepares the private folder that
 * holds runtime files. Environment variables come first, with fixed places below the home folder
 * as defaults. Only RuntimeFolder creates anything; the others return paths that may not exist.
 */
#include "ketu/os/special_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace ketu::os {
namespace {

std::string FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // XDG says relative values are to be ignored.
    return value && value[0] == '/' ? std::string(value) : std::string();
}

// The argument goes unquoted into a shell command, so it must be a plain word such as DESKTOP.
std::string UserDirFromTool(const char* which) {
    const std::string command = std::string("xdg-user-dir ") + which + " 2>/dev/null";
    // The deleter is pclose, which also waits for the child on each way out.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return {};
    char buffer[4096];
    std::string out;
    while (fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

bool SafeOwnFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat does not follow a symlink, so a link to a directory is refused, as is a folder of
    // another user.
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        return false;
    }
    // An existing folder with mode 0755 has 055 set for others and is narrowed to 0700.
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

}  // namespace

std::string HomeFolder() {
    std::string home = FromEnvironment("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string DesktopFolder() {
    const std::string fromTool = UserDirFromTool("DESKTOP");
    // xdg-user-dir answers $HOME itself when no desktop folder is configured.
    if (!fromTool.empty() && fromTool != HomeFolder()) return fromTool;
    return HomeFolder() + "/Desktop";
}

std::string LocalAppDataFolder() {
    const std::string value = FromEnvironment("XDG_DATA_HOME");
    return value.empty() ? HomeFolder() + "/.local/share" : value;
}

std::string AppDataFolder() {
    const std::string value = FromEnvironment("XDG_CONFIG_HOME");
    return value.empty() ? HomeFolder() + "/.config" : value;
}

std::string SpecialFolder(unsigned csidl) {
    switch (csidl) {
        case CSIDL_DESKTOP:
        case CSIDL_DESKTOPDIRECTORY:
            return DesktopFolder();
        case CSIDL_APPDATA:
            return AppDataFolder();
        case CSIDL_LOCAL_APPDATA:
            return LocalAppDataFolder();
        case CSIDL_PROFILE:
            return HomeFolder();
        default:
            return {};
    }
}

std::string RuntimeFolder() {
    const std::string xdg = FromEnvironment("XDG_RUNTIME_DIR");
    // /tmp is shared, so the name carries the uid to keep users apart.
    const std::string folder =
        xdg.empty() ? "/tmp/ketu-" + std::to_string(geteuid()) : xdg + "/ketu";
    // An empty result means no usable folder, and NamedPipePath then fails too.
    return SafeOwnFolder(folder) ? folder : std::string();
}

}  // namespace ketu::os
