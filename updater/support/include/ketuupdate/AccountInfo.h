// The account text that the client leaves in the file "accountinfo" (the reader itself is
// ketu/os/account_info.h, shared with LogPorter).
#pragma once

#include <cstddef>
#include <string>

#include "ketu/os/account_info.h"

namespace ketuupdate {

using ketu::os::kAccountInfoMaxBytes;

// The bytes of a file up to its first NUL, at most kAccountInfoMaxBytes; empty when the file
// is missing or unreadable.
std::string ReadAccountBytes(const std::string& path);

// "accountinfo" in the working directory, converted from GBK to wide text (KetuUpdate).
std::wstring ReadAccountInfo();
// The same bytes as narrow text, without conversion.
std::string ReadAccountInfoA();

}  // namespace ketuupdate
