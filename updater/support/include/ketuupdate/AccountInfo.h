// The account text that the client leaves in the file "accountinfo", as KetuUpdate reads it.
#pragma once

#include <string>

#include "ketu/hostinfo/AccountInfo.h"

namespace ketuupdate {

// "accountinfo" in the working directory, converted from GBK to wide text.
std::wstring ReadAccountInfo();

}  // namespace ketuupdate
