// The account text that the client leaves in the file "accountinfo".
#pragma once

#include <cstddef>
#include <string>

namespace ketu::hostinfo {

// At most this many bytes of the file are read.
constexpr std::size_t kAccountInfoMaxBytes = 50;

// The bytes of a file up to its first NUL, at most kAccountInfoMaxBytes; empty when the file
// is missing or unreadable.
std::string ReadAccountBytes(const std::string& path);

// "accountinfo" in the working directory, as narrow text without conversion.
std::string ReadAccountInfoA();

}  // namespace ketu::hostinfo
