// The updater's debug log: one line per line of message text on standard error.
//
//   [KetuUpdate][14:03:59][0]zhttp::HttpDownLoader::_DownloadFull(123): text
//
// Nothing is written before Setup. Never pass a token, key or password to it.
#pragma once

#include <string>

namespace ketuupdate {

class DebugLog {
public:
    enum Level : int {
        kDetail = 0,  // step detail, written only with --debug=true
        kNotable = 1,
        kWarning = 2,
        kError = 3,  // always written
    };

    // Tag = the program's file name, minimum level = minLevel. Program entry calls it once.
    static void Setup(int minLevel);
    // Same with an explicit tag (for programs and tests that want their own).
    static void Setup(int minLevel, const std::string& tag);

    // The minimum level for the value of the "--debug" switch: 0 for exactly "true", else 3.
    static int MinLevelForDebugSwitch(const std::string& value);

    // function: the caller's qualified name as a literal ("Installer::UnZip"); line: its source
    // line. The message is formatted into 1024 bytes (longer text is cut), split at line feeds
    // (each line cut at its first carriage return) and each line is written with one write(2).
    static void Log(const char* function, int line, int level, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    static int MinLevel();
    static std::string Tag();
    // The lines Log would write for a message, without the trailing newline each one gets.
    static std::string FormatLine(const std::string& tag, const char* timeText, int level,
                                  const char* function, int line, const std::string& text);
};

}  // namespace ketuupdate

// KETU_DEBUG_LOG("Installer::UnZip", 0, "entry %s", name) — fills in the source line.
#define KETU_DEBUG_LOG(function, level, ...) \
    ::ketuupdate::DebugLog::Log(function, __LINE__, level, __VA_ARGS__)
