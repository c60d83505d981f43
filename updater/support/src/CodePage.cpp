/*
 * Turns a code page number into an iconv name and leaves the conversion itself to ketu::os.
 * Failure and empty input both come back as empty text, so a caller can't tell them apart.
 */
#include "ketuupdate/CodePage.h"

#include <cstring>

#include "ketu/os/codepage.h"

namespace ketuupdate {

std::string CodePageName(unsigned codePage) {
    switch (codePage) {
        case CP_ACP:
            return ketu::os::ActiveCodePage();
        case CP_GBK:
            return "GBK";
        case CP_UTF8:
            return "UTF-8";
        default:
            return "CP" + std::to_string(codePage);
    }
}

std::wstring ToWideString(unsigned codePage, const std::string& text) {
    // Building from c_str() stops at the first NUL: "ab", NUL, "cd" converts as "ab".
    const std::string upToNul(text.c_str());
    std::wstring out;
    if (upToNul.empty() || !ketu::os::MultiByteToWide(CodePageName(codePage), upToNul, out)) {
        return std::wstring();
    }
    return out;
}

std::string ToNarrowString(unsigned codePage, const std::wstring& wideText) {
    const std::wstring upToNul(wideText.c_str());
    std::string out;
    if (upToNul.empty() || !ketu::os::WideToMultiByte(CodePageName(codePage), upToNul, out)) {
        return std::string();
    }
    return out;
}

}  // namespace ketuupdate
