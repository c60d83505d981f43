/*
 * Reads a small account file in steps: raw bytes up to the first NUL, those bytes decoded as GBK,
 * then UTF-8. An unreadable file or a failed decoding shows only as an empty string.
 */
#include "ketu/os/account_info.h"

#include <cstdio>
#include <cstring>

#include "ketu/os/codepage.h"

namespace ketu::os {

std::string ReadAccountBytes(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return std::string();
    char buffer[kAccountInfoMaxBytes];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    // Looks no further than n, as the rest of buffer is uninitialised: "ab\0cd" gives n = 5,
    // length 2.
    const void* nul = std::memchr(buffer, '\0', n);
    const std::size_t length = nul ? static_cast<const char*>(nul) - buffer : n;
    return std::string(buffer, length);
}

std::wstring ReadAccountText(const std::string& path) {
    // iconv names GBK directly, so the process-wide locale is left alone.
    std::wstring text;
    if (!MultiByteToWide("GBK", ReadAccountBytes(path), text)) return std::wstring();
    return text;
}

std::string ReadAccountTextUtf8(const std::string& path) {
    return WideToUtf8(ReadAccountText(path));
}

}  // namespace ketu::os
