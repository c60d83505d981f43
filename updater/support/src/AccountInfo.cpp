/*
 * Passes the request for the account text on to ketu::os.
 */
#include "ketuupdate/AccountInfo.h"

#include "ketu/os/account_info.h"

namespace ketuupdate {

std::wstring ReadAccountInfo() {
    return ketu::os::ReadAccountText();
}

}  // namespace ketuupdate
