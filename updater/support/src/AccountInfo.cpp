#include "ketuupdate/AccountInfo.h"

#include "ketu/os/account_info.h"

namespace ketuupdate {

std::string ReadAccountBytes(const std::string& path) {
    return ketu::os::ReadAccountBytes(path);
}

std::string ReadAccountInfoA() {
    return ketu::os::ReadAccountBytes(ketu::os::kAccountInfoFile);
}

std::wstring ReadAccountInfo() {
    return ketu::os::ReadAccountText();
}

}  // namespace ketuupdate
