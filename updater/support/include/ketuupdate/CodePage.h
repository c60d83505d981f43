// Conversions between narrow text of a code page and wide (UTF-32) text.
#pragma once

#include <string>

namespace ketuupdate {

// Code page numbers the updater passes around.
constexpr unsigned CP_ACP = 0;    // the active code page (the locale's codeset)
constexpr unsigned CP_GBK = 936;  // iconv "GBK"
constexpr unsigned CP_UTF8 = 65001;

// iconv name of a code page number: CP_ACP -> the active code page, 936 -> "GBK",
// 65001 -> "UTF-8", others -> "CP<n>".
std::string CodePageName(unsigned codePage);

// Text up to its first NUL converted; characters without a form are replaced. Empty text when
// the conversion fails or gives nothing.
std::wstring ToWideString(unsigned codePage, const std::string& text);
std::string ToNarrowString(unsigned codePage, const std::wstring& wideText);

}  // namespace ketuupdate
