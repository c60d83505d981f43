/*
 * Writes text to standard output: PrintLine and PrintFormat build the whole text first and hand it
 * to Print, which writes and flushes it.
 */
#include "Output.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace nodepick {

void Print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void PrintLine(const std::string& text) {
    Print(text + "\n");
}

void PrintFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its va_list, so it gets a copy and args stays fresh for the
    // formatting pass.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        Print(std::string(buffer.data(), static_cast<size_t>(length)));
    }
    va_end(args);
}

}  // namespace nodepick
