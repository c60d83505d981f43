// String, encoding, URL, digest and Base64 helpers.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "PwCommon/PwCommonExport.h"

namespace ZRPW {

class PWCOMMON_EXPORT StringUtil {
public:
    StringUtil& operator=(const StringUtil&);
    // Declaring move assignment deletes the implicit copy constructor: a StringUtil can be
    // assigned but not copy-constructed.
    StringUtil& operator=(StringUtil&&);

    // Formatting and numbers.
    static std::string StdFormatA(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Has no format attribute, unlike the narrow version, so the compiler does not check the
    // arguments here. Pass c_str(), never a std::wstring object.
    static std::wstring StdFormatW(const wchar_t* format, ...);
    static std::string Int2String(int value);
    static std::string Int642String(long long value);
    static std::string Float2String(double value);
    static unsigned int String2UnsignInt(std::string text);
    static std::string GetGuid();
    static std::string Hex2String(unsigned char* data, unsigned int length);

    // Code-page conversions ("Asci" is the active ANSI code page; wide text is UTF-32 here).
    static std::wstring Asci2Unicode(const std::string& text);
    // ANSI and UTF-8 text share the type std::string, so the compiler cannot catch text converted
    // twice or in the wrong direction.
    static std::string Asci2Utf8(const std::string& text);
    static std::string Utf82Asci(const std::string& text);
    static std::string Unicode2Asci(const std::wstring& text);
    static std::string Unicode2Utf8(const std::wstring& text);
    static std::string Unicode2Utf8(const wchar_t* text);
    // One character takes up to 4 bytes in UTF-8, so 10 wide characters may need 40 bytes, besides
    // any terminator.
    static bool Unicode2Utf8(const std::wstring& text, char* out, unsigned long* length);
    static std::wstring Utf82Unicode(const std::string& text);
    static std::wstring Utf82Unicode(const char* text);
    static bool Utf82Unicode(const std::string& text, wchar_t* out, unsigned long* length);
    static bool IsvalidAsci(const std::string& text);
    static std::string ToLower(std::string& text);
    static std::string ToUpper(std::string& text);

    // Splitting, replacing, cutting.
    static void SplitStringA(const std::string& text, char separator,
                             std::vector<std::string>& out, int keepEmpty);
    // The set sorts the pieces and drops repeats: b, a, b ends up as a, b. Use the vector form
    // where position matters.
    static void SplitStringA(const std::string& text, char separator, std::set<std::string>& out,
                             int keepEmpty);
    static void SplitStringW(const std::wstring& text, wchar_t separator,
                             std::vector<std::wstring>& out, int keepEmpty);
    // oldText and newText are copies, so they may safely be taken from text itself.
    static std::string& ReplaceAll(std::string& text, std::string oldText, std::string newText,
                                   unsigned int start);
    static std::wstring& ReplaceAll(std::wstring& text, std::wstring& oldText,
                                    std::wstring& newText, unsigned int start);
    // Both patterns are references here; passing text itself as one of them would let the
    // replacement alter its own pattern.
    static std::string& ReplaceAllDistinct(std::string& text, const std::string& oldText,
                                           const std::string& newText);
    static std::wstring& ReplaceAllDistinct(std::wstring& text, const std::wstring& oldText,
                                            const std::wstring& newText);
    static std::string SubString(std::string text, std::string begin, std::string end);
    static std::string Trim(std::string& text);

    // URL helpers.
    static std::string Url2Domain(const std::string& url);
    static std::string Url2DomainHasHttpType(const std::string& url);
    static std::string UrlDeleteHttpHead(const std::string& url);
    // A map keeps one value per key, so a query such as a=1&a=2 cannot come back complete.
    static std::map<std::string, std::string> Url2Params(std::string url);
    static std::string UrlEncode(const std::string& text);
    static std::string UrlDecode(const std::string& text);

    // Digests and Base64.
    static void String2Md5(const std::string& text, unsigned char* out16);
    // A bare pointer carries no length, so the text ends at its first NUL: of the five bytes a, b,
    // NUL, c, d only two count. Use the std::string overload for binary data.
    static void String2Md5(const char* text, unsigned char* out16);
    // out16 must have room for 16 bytes, the size of an MD5 digest; the pointer type does not
    // enforce it.
    static void Buffer2Md5(unsigned char* data, unsigned int length, unsigned char* out16);
    // The 32-bit result cannot hold a whole digest, so different buffers share a value far more
    // often than with the full 16 bytes.
    static unsigned int Buffer2Md5(unsigned char* data, unsigned int length);
    static std::string Base64Encode(const std::string& data);
    // Decoded data may contain NUL bytes; take its length from size(), not from c_str().
    static std::string Base64Decode(const std::string& text);
};

}  // namespace ZRPW
