// The account text that the client leaves in the file "accountinfo" (the reader itself is
// ketu/os/account_info.h, shared with LogPorter).
#pragma once

#include <string>

namespace ketuupdate {

// "accountinfo" in the working directory, converted from GBK to wide text (KetuUpdate).
std::wstring ReadAccountInfo();

}  // namespace ketuupdate
