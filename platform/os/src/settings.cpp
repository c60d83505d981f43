/*
 * Looks up key=value settings in a text file that is opened and read again on every call, so edits
 * take effect without a restart. The path comes from the environment or else lies next to the
 * program.
 */
#include "ketu/os/settings.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "ketu/os/module.h"

namespace ketu::os {
namespace {

std::string Trimmed(const std::string& text) {
    // Including '\r' lets files with CRLF line ends work.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string SettingsFilePath() {
    const char* forced = std::getenv("KETU_SETTINGS_FILE");
    if (forced && *forced) return forced;
    const std::string program = ModulePath();
    const auto slash = program.rfind('/');
    if (slash == std::string::npos) return "ketu.ini";
    return program.substr(0, slash) + "/ketu.ini";
}

std::string GetSetting(const std::string& key, const std::string& fallback) {
    std::ifstream in(SettingsFilePath());
    if (!in) return fallback;
    std::string line;
    while (std::getline(in, line)) {
        const std::string text = Trimmed(line);
        if (text.empty() || text[0] == '#' || text[0] == ';') continue;
        const auto eq = text.find('=');
        if (eq == std::string::npos) continue;
        // The first match wins. The split is at the first '=', so "k = a=b" gives "a=b", and an
        // empty value is returned as such, not replaced by the fallback.
        if (Trimmed(text.substr(0, eq)) == key) return Trimmed(text.substr(eq + 1));
    }
    return fallback;
}

long long GetIntSetting(const std::string& key, long long fallback, long long minimum,
                        long long maximum) {
    const std::string text = GetSetting(key, "");
    if (text.empty()) return fallback;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // "12x", an overflow or a value out of range gives the fallback; nothing is clamped.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < minimum || value > maximum)
        return fallback;
    return value;
}

}  // namespace ketu::os
