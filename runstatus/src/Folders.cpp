/*
 * Builds the folder paths on the local application data folder, asked for anew on each call, and
 * creates folders on demand.
 */
#include "logporter/Folders.h"

#include <filesystem>
#include <system_error>

#include "ketu/os/special_folders.h"

namespace logporter {

namespace {

std::string UnderLocalAppData(const std::string& name) {
    const std::string base = GetLocalAppDataPath();
    // An empty base yields "sensors", not "/sensors" at the file system root.
    return base.empty() ? name : base + "/" + name;
}

}  // namespace

std::string GetLocalAppDataPath() {
    return ketu::os::LocalAppDataFolder();
}

std::string ClientFolder() {
    return UnderLocalAppData("KetuLumaro");
}

std::string LogFolder() {
    return ClientFolder() + "/Log";
}

std::string SensorsFolder() {
    return UnderLocalAppData("sensors");
}

bool EnsureFolder(const std::string& folder) {
    // Parents too: unlike its Windows counterpart, ~/.local/share may not exist yet.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // This check alone decides the result: create_directories also returns false for an existing
    // folder.
    return std::filesystem::is_directory(folder, ec);
}

}  // namespace logporter
