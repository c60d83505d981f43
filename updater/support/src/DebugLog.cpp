/*
 * Filters, formats and writes log messages to standard error. Setup stores a tag and a minimum
 * level in one process-wide state. Log checks the level first, formats into a fixed buffer, and
 * then gives up if the tag is still empty, which keeps it silent before Setup. What is left is
 * split into lines, each built by FormatLine and written by WriteAll.
 */
#include "ketuupdate/DebugLog.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ketuupdate/FileUtil.h"

namespace ketuupdate {

namespace {

constexpr std::size_t kMessageBytes = 1024;

class LogState {
public:
    static LogState& Get() {
        static LogState state;
        return state;
    }

    void Set(int minLevel, const std::string& tag) {
        std::lock_guard<std::mutex> guard(mutex_);
        tag_ = tag;
        minLevel_.store(minLevel);
    }
    std::string tag() {
        std::lock_guard<std::mutex> guard(mutex_);
        return tag_;
    }
    int minLevel() const { return minLevel_.load(); }

private:
    std::mutex mutex_;
    std::string tag_;
    // Atomic so that Log can turn down a message without taking the mutex, which guards only the
    // tag.
    std::atomic<int> minLevel_{0};
};

// A cut at the buffer's end may split a UTF-8 sequence; drop its incomplete tail.
void TrimPartialUtf8(std::string& text) {
    // Steps back over at most three continuation bytes to reach the lead byte, which tells how
    // many should follow. Text ending in E4 BD has one of the two that E4 needs, so both bytes go;
    // E4 BD A0 is complete and stays.
    std::size_t i = text.size();
    std::size_t continuation = 0;
    while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80 && continuation < 3) {
        --i;
        ++continuation;
    }
    if (i == 0) return;
    const unsigned char lead = static_cast<unsigned char>(text[i - 1]);
    std::size_t need = 0;
    if ((lead & 0xE0) == 0xC0) {
        need = 1;
    } else if ((lead & 0xF0) == 0xE0) {
        need = 2;
    } else if ((lead & 0xF8) == 0xF0) {
        need = 3;
    } else {
        return;
    }
    if (continuation < need) text.resize(i - 1);
}

void WriteAll(const std::string& line) {
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0 && errno == EINTR) continue;
        // A failed write drops the rest of the line, since a log has nowhere to report its own
        // errors.
        if (n <= 0) return;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void DebugLog::Setup(int minLevel) {
    Setup(minLevel, GetExeFileName());
}

void DebugLog::Setup(int minLevel, const std::string& tag) {
    LogState::Get().Set(minLevel, tag);
}

int DebugLog::MinLevelForDebugSwitch(const std::string& value) {
    return value == "true" ? kDetail : kError;
}

int DebugLog::MinLevel() {
    return LogState::Get().minLevel();
}

std::string DebugLog::Tag() {
    return LogState::Get().tag();
}

std::string DebugLog::FormatLine(const std::string& tag, const char* timeText, int level,
                                 const char* function, int line, const std::string& text) {
    std::string out;
    out.reserve(tag.size() + text.size() + 64);
    out += '[';
    out += tag;
    out += "][";
    out += timeText;
    out += "][";
    out += std::to_string(level);
    out += ']';
    out += function ? function : "";
    out += '(';
    out += std::to_string(line);
    out += "): ";
    out += text;
    return out;
}

void DebugLog::Log(const char* function, int line, int level, const char* format, ...) {
    LogState& state = LogState::Get();
    if (level < state.minLevel() || format == nullptr) return;

    char buffer[kMessageBytes];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written < 0) return;
    std::string message(buffer);
    // vsnprintf returns the length the full text would have had, so 1024 or more means that only
    // the first 1023 bytes were kept.
    if (static_cast<std::size_t>(written) >= sizeof buffer) TrimPartialUtf8(message);

    const std::string tag = state.tag();
    if (tag.empty()) return;

    char timeText[16];
    const time_t now = ::time(nullptr);
    struct tm local;
    if (::localtime_r(&now, &local) == nullptr ||
        std::strftime(timeText, sizeof timeText, "%H:%M:%S", &local) == 0) {
        std::strcpy(timeText, "00:00:00");
    }

    std::size_t start = 0;
    // An empty line in the middle is still written, but a final line feed adds none: "a\n\nb\n"
    // gives three lines, the second with no text.
    while (start < message.size()) {
        std::size_t end = message.find('\n', start);
        if (end == std::string::npos) end = message.size();
        std::string text = message.substr(start, end - start);
        const std::size_t cr = text.find('\r');
        if (cr != std::string::npos) text.resize(cr);
        // One write per line keeps lines of different threads apart.
        WriteAll(FormatLine(tag, timeText, level, function, line, text) + '\n');
        start = end + 1;
    }
}

}  // namespace ketuupdate
