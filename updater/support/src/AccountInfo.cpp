#include "ketuupdate/AccountInfo.h"

#include "ketuupdate/CodePage.h"

namespace ketuupdate {

std::wstring ReadAccountInfo() {
    // iconv names GBK directly, so the process-wide locale is left alone.
    return ToWideString(CP_GBK, ketu::hostinfo::ReadAccountInfoA());
}

}  // namespace ketuupdate
