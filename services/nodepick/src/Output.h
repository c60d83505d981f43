// Diagnostics of the library: whole texts on standard output, one write each, so that lines of
// concurrent pool threads do not interleave.
#pragma once

#include <string>

namespace nodepick {

void Print(const std::string& text);
// Print(text + "\n")
void PrintLine(const std::string& text);
// printf-style, for the console-tool texts of the ping.
void PrintFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace nodepick
