// The account text that the client leaves in the file "accountinfo".
#pragma once

#include <cstddef>
#include <string>

namespace ketuupdate {

// At most this many bytes of the file are read.
constexpr std::size_t kAccountInfoMaxBytes = 50;

// The bytes of a file up to its first NUL, at most kAccountInfoMaxBytes; empty when the file
// is missing or unreadable.
std::string ReadAccountBytes(const std::string& path);

// "accountinfo" in the working directory, converted from GBK to wide text (KetuUpdate).
std::wstring ReadAccountInfo();
// The same bytes as narrow text, without conversion (LogPorter).
std::string ReadAccountInfoA();

}  // namespace ketuupdate
