// The account file "accountinfo" that the classroom client leaves for its helper programs:
// the user's account text in GBK, as the client writes it. KetuUpdate's crash reports and
// LogPorter's run-status events both read it here.
#pragma once

#include <cstddef>
#include <string>

#include "ketu/os/export.h"

namespace ketu::os {

// The file's name; relative, so it resolves in the reader's working directory.
constexpr char kAccountInfoFile[] = "accountinfo";
// At most this many bytes of the file are read.
constexpr std::size_t kAccountInfoMaxBytes = 50;

// The bytes of a file up to its first NUL, at most kAccountInfoMaxBytes; empty when the file
// is missing or unreadable.
KETU_OS_API std::string ReadAccountBytes(const std::string& path);

// The account text of a file converted from GBK (a character cut off by the byte limit, or
// bytes that are not GBK, become U+FFFD); empty when there is none.
KETU_OS_API std::wstring ReadAccountText(const std::string& path = kAccountInfoFile);
KETU_OS_API std::string ReadAccountTextUtf8(const std::string& path = kAccountInfoFile);

}  // namespace ketu::os
