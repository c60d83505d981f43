// Deployment settings: "key=value" lines in one file shared by all our programs and libraries.
// The file is the one named by $KETU_SETTINGS_FILE, else "ketu.ini" beside the program.
#pragma once

#include <string>

#include "ketu/os/export.h"

namespace ketu::os {

// Path of the settings file in force (it need not exist).
KETU_OS_API std::string SettingsFilePath();

// The value of a key, or fallback when the file or the key is missing. The file is read on
// each call, so a test can point $KETU_SETTINGS_FILE elsewhere at any time.
KETU_OS_API std::string GetSetting(const std::string& key, const std::string& fallback);

// A whole decimal number in [minimum, maximum]; fallback when the key is missing or its value
// is anything else.
KETU_OS_API long long GetIntSetting(const std::string& key, long long fallback, long long minimum,
                        long long maximum);

}  // namespace ketu::os
