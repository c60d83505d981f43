// The process's active ("ANSI") code page and conversions between it, UTF-8 and wide text.
// Wide text is UTF-32 in std::wstring (wchar_t is 32 bits here).
#pragma once

#include <string>

#include "ketu/os/export.h"

namespace ketu::os {

// iconv name of the active code page: the override set for tests, else the codeset of the
// user's LC_CTYPE locale (normally "UTF-8"). Code page 936 is "GBK".
KETU_OS_API std::string ActiveCodePage();

// Switches the active code page for the whole process (all libraries); empty restores the
// locale's codeset. Meant for tests.
KETU_OS_API void SetActiveCodePage(const std::string& iconvName);

// How a conversion treats input that has no form in the target.
enum class InvalidInput {
    Replace,  // substitute (U+FFFD in wide text, the code page's default character '?')
    Fail,     // give up and report failure
};

// Each returns false (and leaves out empty) when the conversion is refused; with
// InvalidInput::Replace only an unknown code page fails.
KETU_OS_API bool MultiByteToWide(const std::string& codePage, const std::string& in,
                                 std::wstring& out, InvalidInput mode = InvalidInput::Replace);
KETU_OS_API bool WideToMultiByte(const std::string& codePage, const std::wstring& in,
                                 std::string& out, InvalidInput mode = InvalidInput::Replace);

// Convenience forms on the active code page and UTF-8.
KETU_OS_API std::wstring AnsiToWide(const std::string& in);
KETU_OS_API std::string WideToAnsi(const std::wstring& in);
KETU_OS_API std::wstring Utf8ToWide(const std::string& in);
KETU_OS_API std::string WideToUtf8(const std::wstring& in);
KETU_OS_API std::string AnsiToUtf8(const std::string& in);
KETU_OS_API std::string Utf8ToAnsi(const std::string& in);

}  // namespace ketu::os
