/*
 * Reads the short account text from the start of a file, as raw bytes without conversion.
 */
#include "ketu/hostinfo/AccountInfo.h"

#include <cstdio>
#include <cstring>

namespace ketu::hostinfo {

namespace {
constexpr char kAccountFile[] = "accountinfo";
}

std::string ReadAccountBytes(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return std::string();
    char buffer[kAccountInfoMaxBytes];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    // The search is limited to the n bytes read, since the buffer has no terminator of its own; an
    // empty file gives n = 0 and empty text.
    const void* nul = std::memchr(buffer, '\0', n);
    const std::size_t length = nul ? static_cast<const char*>(nul) - buffer : n;
    return std::string(buffer, length);
}

std::string ReadAccountInfoA() {
    return ReadAccountBytes(kAccountFile);
}

}  // namespace ketu::hostinfo
