// The folders LogPorter works in, all under the local application data folder.
#pragma once

#include <string>

namespace logporter {

// ketu::os::LocalAppDataFolder(); empty when it is unknown.
std::string GetLocalAppDataPath();
// GetLocalAppDataPath() + "/KetuLumaro". Relative to the working directory when the local
// application data folder is unknown.
std::string ClientFolder();
// ClientFolder() + "/Log".
std::string LogFolder();
// GetLocalAppDataPath() + "/sensors", where the analytics kit stages its records.
std::string SensorsFolder();

// Creates a folder (and its parents) when missing; true when it exists afterwards.
bool EnsureFolder(const std::string& folder);

}  // namespace logporter
