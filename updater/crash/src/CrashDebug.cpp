/*
 * Writes the crash library's debug lines to standard error, behind one atomic flag that starts
 * switched off. CrashDebugPrint is for ordinary code and may allocate while it formats and
 * converts. CrashSignalSafePrint is for signal handlers and joins ready-made parts in a stack
 * buffer, with FormatIntSignalSafe supplying numbers as text. Both finish in WriteAllToStderr.
 */
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cwchar>
#include <string>

#include "CrashInternal.h"
#include "ketu/os/codepage.h"
#include "ketuupdate/crash/CrashReporter.h"

namespace ketuupdate {

namespace {

std::atomic<bool> g_debugPrint{false};

constexpr std::size_t kFormatCapacity = 1024;
constexpr char kPrefix[] = "Update:";

void WriteAllToStderr(const char* data, std::size_t size) {
    // write may accept only part of the data, so pointer and size advance by n until nothing is
    // left. EINTR retries; any other error drops the rest.
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void EnableDebugPrint(bool enable) {
    g_debugPrint.store(enable);
}

bool IsDebugPrintEnabled() {
    return g_debugPrint.load();
}

void CrashDebugPrint(const wchar_t* format, ...) {
    if (!g_debugPrint.load() || format == nullptr) return;
    wchar_t buffer[kFormatCapacity];
    va_list args;
    va_start(args, format);
    // A text longer than the buffer is cut (vswprintf reports it with -1).
    std::vswprintf(buffer, kFormatCapacity, format, args);
    va_end(args);
    buffer[kFormatCapacity - 1] = L'\0';

    std::string line = kPrefix + ketu::os::WideToAnsi(buffer);
    // One line per print, even for the texts that bring no line end of their own.
    if (line.empty() || line.back() != '\n') line += '\n';
    WriteAllToStderr(line.data(), line.size());
}

// Only write(2) and stack memory: this runs inside the signal handler of a crashing process.
void CrashSignalSafePrint(const char* const* parts, std::size_t count) {
    if (!g_debugPrint.load(std::memory_order_relaxed)) return;
    // 1024 bytes plus 8 for the prefix and its NUL make 1032. append stops once 1030 are used, so
    // the line end added below still fits.
    char buffer[kFormatCapacity + sizeof(kPrefix)];
    std::size_t used = 0;
    auto append = [&](const char* text) {
        for (; text != nullptr && *text != '\0' && used + 2 < sizeof(buffer); ++text)
            buffer[used++] = *text;
    };
    append(kPrefix);
    for (std::size_t i = 0; i < count; ++i) append(parts[i]);
    if (used == 0 || buffer[used - 1] != '\n') buffer[used++] = '\n';
    WriteAllToStderr(buffer, used);
}

void FormatIntSignalSafe(long long value, char* out, std::size_t size) {
    if (size == 0) return;
    char digits[24];
    std::size_t n = 0;
    const bool negative = value < 0;
    // Subtracting as unsigned gives the right magnitude even for the most negative value, whose
    // signed negation would overflow.
    unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value)
                                            : static_cast<unsigned long long>(value);
    // Digits come out lowest first, so -120 is stored as 0, 2, 1 and read backwards below. Testing
    // at the end gives the value 0 its one digit.
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 && n < sizeof(digits));
    std::size_t used = 0;
    // One byte is kept for the NUL, so a short buffer loses the last digits: 1234 with size 4
    // becomes "123".
    if (negative && used + 1 < size) out[used++] = '-';
    while (n > 0 && used + 1 < size) out[used++] = digits[--n];
    out[used] = '\0';
}

}  // namespace ketuupdate
