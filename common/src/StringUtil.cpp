/*
 * Text helpers without shared state: formatting, code page conversion, splitting and replacing,
 * URL handling, MD5 and Base64. Conversions between the active code page and UTF-8 go through wide
 * text. Splitting and replacing are written once as templates and reached through narrow and wide
 * methods. Where a conversion, a format call or a decoder fails, the methods that return a string
 * give an empty one, so a caller cannot tell this from an empty result. The variants that write to
 * a buffer return false instead.
 */
#include "PwCommon/StringUtil.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "Md5.h"
#include "ketu/os/codepage.h"
#include "ketu/os/guid.h"

namespace ZRPW {

StringUtil& StringUtil::operator=(const StringUtil&) = default;
StringUtil& StringUtil::operator=(StringUtil&&) = default;

namespace {

const char kUtf8[] = "UTF-8";

// Wide formatting gives up beyond this many characters (vswprintf cannot measure).
constexpr std::size_t kMaxWideFormatChars = std::size_t{1} << 24;

// A replacement that keeps re-creating the searched text from its surroundings without
// containing it stops after this many replacements at most.
constexpr std::size_t kMaxCascadeReplacements = std::size_t{1} << 20;

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kBase64Invalid = 0xFF;

// Maps a byte to its 6-bit value. Valid entries are below 64, so bit 0x80 is set in invalid ones
// only; Base64Decode relies on that. The constructor is constexpr, and the table is ready before
// any code runs.
struct Base64ReverseTable {
    unsigned char value[256];
    constexpr Base64ReverseTable() : value() {
        for (int i = 0; i < 256; ++i) value[i] = kBase64Invalid;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
    }
};
constexpr Base64ReverseTable kBase64Reverse;

const char kHexLower[] = "0123456789abcdef";
const char kHexUpper[] = "0123456789ABCDEF";

// Marks the bytes that UrlEncode copies unchanged. The ranges are spelled out so that the choice
// does not depend on the locale, as isalnum would.
struct UrlSafeTable {
    bool keep[256];
    constexpr UrlSafeTable() : keep() {
        for (int c = 0; c < 256; ++c) {
            keep[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
        }
    }
};
constexpr UrlSafeTable kUrlSafe;

std::string VFormatA(const char* format, va_list args) {
    va_list measure;
    // vsnprintf uses up the argument list it is given. Measuring works on a copy so that args is
    // still fresh for the second call.
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return std::string();

    // The measured length leaves out the terminating NUL, hence the extra character.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<std::size_t>(length) + 1]());
    if (!buffer) return std::string();
    int written = std::vsnprintf(buffer.get(), static_cast<std::size_t>(length) + 1, format, args);
    if (written < 0) return std::string();
    // Built from a C string, so the result ends at the first NUL, for example one written by "%c"
    // with 0.
    return std::string(buffer.get());
}

std::wstring VFormatW(const wchar_t* format, va_list args) {
    // glibc's vswprintf has no counting mode: it fails when the buffer is too small, so the
    // buffer grows until the text fits. An encoding error fails at any size and ends at once.
    for (std::size_t size = 256; size <= kMaxWideFormatChars; size *= 2) {
        // A text of 300 characters fails at 256 and fits at 512. A new buffer and a new copy of
        // the arguments are needed for each attempt.
        std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[size]());
        if (!buffer) return std::wstring();
        va_list attempt;
        va_copy(attempt, args);
        // Cleared because a value left by an earlier call could be taken for an encoding error and
        // end the loop too soon.
        errno = 0;
        int written = std::vswprintf(buffer.get(), size, format, attempt);
        // Saved at once, before another call can change errno.
        int error = errno;
        va_end(attempt);
        if (written >= 0) return std::wstring(buffer.get());
        if (error == EILSEQ || error == EINVAL) return std::wstring();
    }
    return std::wstring();
}

// Hands each part to a store function, with the container passed as void*, so that one loop serves
// vectors and sets. "a,,b" gives a and b when keepEmpty is 0, otherwise a, an empty part and b.
template <typename String>
void SplitInto(const String& text, typename String::value_type separator, int keepEmpty,
               void (*store)(void*, String&&), void* out) {
    std::size_t partBegin = 0;
    // The index goes one past the last character, and the end of the text acts as a separator.
    // Without this the last part would be lost. Empty text gives one empty part when keepEmpty is
    // set and none otherwise.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i != text.size() && text[i] != separator) continue;
        if (keepEmpty != 0 || i > partBegin) store(out, text.substr(partBegin, i - partBegin));
        partBegin = i + 1;
    }
}

template <typename String>
void PushToVector(void* out, String&& part) {
    // out must point to a vector of exactly this String type; the cast cannot check it.
    static_cast<std::vector<String>*>(out)->push_back(std::move(part));
}

// The set sorts the parts and drops duplicates.
void InsertToSet(void* out, std::string&& part) {
    static_cast<std::set<std::string>*>(out)->insert(std::move(part));
}

// True when replacing some occurrence of oldText by newText can form an occurrence that
// overlaps the inserted text without lying wholly inside it, whatever surrounds it.
template <typename String>
bool CanRecreate(const String& oldText, const String& newText) {
    // Signed, because the offset d below can be negative.
    const long oldLength = static_cast<long>(oldText.size());
    const long newLength = static_cast<long>(newText.size());
    // d is where an occurrence of oldText would begin, counted from the start of the inserted
    // text. Only characters inside the inserted text are compared; those outside are assumed to
    // match. With "ab" replaced by "b", d = -1 lines up both b's and gives true: "aab" turns into
    // "ab", a new match.
    for (long d = 1 - oldLength; d < newLength; ++d) {
        if (d >= 0 && d + oldLength <= newLength) continue;  // wholly inside the inserted text
        // The overlap of both texts. For an empty newText it has no characters and nothing can
        // disagree, so removing a text of two or more characters always counts as able to create a
        // new match.
        const long from = std::max(0L, d);
        const long to = std::min(newLength, d + oldLength);
        bool matches = true;
        for (long i = from; i < to && matches; ++i) matches = newText[i] == oldText[i - d];
        if (matches) return true;
    }
    return false;
}

// Every search begins again at `start`, so text formed by a replacement is searched again.
// The rescan only needs to look back old.size() - 1 characters before the last replacement,
// which keeps the result identical while making it linear. Two inputs that would never end
// are made finite: an empty searched text does nothing, and a replacement that contains the
// searched text continues behind the inserted text.
template <typename String>
String& ReplaceAllImpl(String& text, const String& oldText, const String& newText,
                       unsigned int start) {
    // Either case would find a match again and again without changing the text.
    if (oldText == newText || oldText.empty()) return text;

    const bool containsOld = newText.find(oldText) != String::npos;
    const bool cascades = !containsOld && CanRecreate(oldText, newText);
    // The budget is the square of the text size plus one, capped at kMaxCascadeReplacements. Nine
    // characters allow 100 replacements; 2000 reach the cap. Comparing with a quotient first
    // avoids overflow in the product.
    const std::size_t initial = text.size() + 1;
    const std::size_t budget = (initial > kMaxCascadeReplacements / initial)
                                   ? kMaxCascadeReplacements
                                   : std::min(kMaxCascadeReplacements, initial * initial);

    // A start behind the end of the text finds nothing and leaves the text as it is.
    std::size_t searchFrom = start;
    for (std::size_t replaced = 0;; ++replaced) {
        std::size_t found = text.find(oldText, searchFrom);
        if (found == String::npos) break;
        if (cascades && replaced >= budget) break;
        text.replace(found, oldText.size(), newText);
        if (cascades) {
            const std::size_t back = oldText.size() - 1;
            // A new match can begin at most back characters before the inserted text. In "aab",
            // replacing "ab" by "b" at 1 gives "ab"; the search resumes at 0, finds it and ends
            // with "b". It never goes back before start.
            searchFrom = (found >= start + back) ? found - back : start;
        } else {
            // Nothing new can form across the edges here, or the replacement holds the searched
            // text itself. Turning "a" into "aa" would otherwise never end.
            searchFrom = found + newText.size();
        }
    }
    return text;
}

// A single pass that never looks at inserted text again. Replacing "ab" by "b" in "aab" gives "ab"
// here, whereas ReplaceAll goes on to "b".
template <typename String>
String& ReplaceAllDistinctImpl(String& text, const String& oldText, const String& newText) {
    if (oldText.empty()) return text;
    std::size_t position = 0;
    while ((position = text.find(oldText, position)) != String::npos) {
        text.replace(position, oldText.size(), newText);
        position += newText.size();
    }
    return text;
}

// Accepts letters beyond F as well, so values run up to 35 for z; -1 marks any other character.
int UrlDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return 10 + (c - 'A');
    if (c >= 'a' && c <= 'z') return 10 + (c - 'a');
    return -1;
}

// Text that names no scheme is treated as plain http.
const char* SchemeOf(const std::string& url) {
    return url.find("https") != std::string::npos ? "https://" : "http://";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Formatting and numbers

std::string StringUtil::StdFormatA(const char* format, ...) {
    if (format == nullptr) return std::string();
    va_list args;
    va_start(args, format);
    std::string result = VFormatA(format, args);
    va_end(args);
    return result;
}

std::wstring StringUtil::StdFormatW(const wchar_t* format, ...) {
    if (format == nullptr) return std::wstring();
    va_list args;
    va_start(args, format);
    std::wstring result = VFormatW(format, args);
    va_end(args);
    return result;
}

std::string StringUtil::Int2String(int value) {
    return StdFormatA("%d", value);
}

std::string StringUtil::Int642String(long long value) {
    return StdFormatA("%lld", value);
}

// Two decimals, rounded: 3.14159 gives "3.14".
std::string StringUtil::Float2String(double value) {
    return StdFormatA("%0.2f", value);
}

// Reads from the right and stops at the first character that is no digit. "ab120" gives 0 + 2 * 10
// + 1 * 100 = 120, while "12x" gives 0. Values beyond 32 bits wrap, so "4294967296" gives 0.
unsigned int StringUtil::String2UnsignInt(std::string text) {
    unsigned int value = 0;
    unsigned int scale = 1;
    for (std::size_t i = text.size(); i > 0; --i) {
        const char c = text[i - 1];
        if (c < '0' || c > '9') break;
        value += static_cast<unsigned int>(c - '0') * scale;
        scale *= 10;
    }
    return value;
}

std::string StringUtil::GetGuid() {
    ketu::os::Guid guid{};
    if (!ketu::os::CreateGuid(guid)) return std::string();
    // Gives 32 upper-case hex digits without braces or dashes: 8 + 4 + 4 from the first three
    // fields and 16 from the eight bytes.
    return StdFormatA("%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", guid.data1, guid.data2,
                      guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3],
                      guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
}

std::string StringUtil::Hex2String(unsigned char* data, unsigned int length) {
    if (data == nullptr || length == 0) return std::string();
    // Each byte takes two digits, the high half first: 0x3F becomes "3f".
    std::string result(static_cast<std::size_t>(length) * 2, '\0');
    for (unsigned int i = 0; i < length; ++i) {
        result[i * 2] = kHexLower[data[i] >> 4];
        result[i * 2 + 1] = kHexLower[data[i] & 0x0F];
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Code-page conversions

std::wstring StringUtil::Asci2Unicode(const std::string& text) {
    if (text.empty()) return std::wstring();
    std::wstring wide;
    // Going through c_str() cuts the input at its first NUL. Asci2Utf8 and Utf82Asci convert the
    // whole text, NULs included. Unicode2Asci cuts in the same way as this method.
    if (!ketu::os::MultiByteToWide(ketu::os::ActiveCodePage(), std::string(text.c_str()), wide))
        return std::wstring();
    return std::wstring(wide.c_str());
}

std::string StringUtil::Asci2Utf8(const std::string& text) {
    if (text.empty()) return std::string();
    std::wstring wide;
    std::string utf8;
    if (!ketu::os::MultiByteToWide(ketu::os::ActiveCodePage(), text, wide) ||
        !ketu::os::WideToMultiByte(kUtf8, wide, utf8))
        return std::string();
    return utf8;
}

std::string StringUtil::Utf82Asci(const std::string& text) {
    if (text.empty()) return std::string();
    std::wstring wide;
    std::string ansi;
    if (!ketu::os::MultiByteToWide(kUtf8, text, wide) ||
        !ketu::os::WideToMultiByte(ketu::os::ActiveCodePage(), wide, ansi))
        return std::string();
    return ansi;
}

std::string StringUtil::Unicode2Asci(const std::wstring& text) {
    if (text.empty()) return std::string();
    std::string ansi;
    if (!ketu::os::WideToMultiByte(ketu::os::ActiveCodePage(), std::wstring(text.c_str()), ansi))
        return std::string();
    return std::string(ansi.c_str());
}

std::string StringUtil::Unicode2Utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    std::string utf8;
    if (!ketu::os::WideToMultiByte(kUtf8, text, utf8)) return std::string();
    return utf8;
}

std::string StringUtil::Unicode2Utf8(const wchar_t* text) {
    if (text == nullptr) return std::string();
    return Unicode2Utf8(std::wstring(text));
}

// length is the buffer size in bytes on entry and the text length without the NUL on return. When
// the method fails, out and length keep their contents.
bool StringUtil::Unicode2Utf8(const std::wstring& text, char* out, unsigned long* length) {
    if (out == nullptr || length == nullptr) return false;
    // A wide character is one UTF-32 unit here and may need four UTF-8 bytes, plus the NUL.
    const unsigned long needed = 4UL * text.size() + 1;
    // The check uses the worst case, not the actual text: three ASCII letters ask for 13 bytes
    // although they fill only 4 with the NUL.
    if (*length < needed) return false;

    std::string utf8;
    if (!text.empty() && !ketu::os::WideToMultiByte(kUtf8, text, utf8)) return false;
    if (utf8.size() + 1 > *length) return false;

    // Clearing the whole buffer also supplies the terminating NUL, as the copy below leaves it
    // out.
    std::memset(out, 0, *length);
    std::memcpy(out, utf8.data(), utf8.size());
    *length = static_cast<unsigned long>(utf8.size());
    return true;
}

std::wstring StringUtil::Utf82Unicode(const std::string& text) {
    if (text.empty()) return std::wstring();
    std::wstring wide;
    if (!ketu::os::MultiByteToWide(kUtf8, text, wide)) return std::wstring();
    return wide;
}

std::wstring StringUtil::Utf82Unicode(const char* text) {
    if (text == nullptr || *text == '\0') return std::wstring();
    return Utf82Unicode(std::string(text));
}

// Works like the Unicode2Utf8 that fills a buffer, but length counts wide characters, not bytes.
bool StringUtil::Utf82Unicode(const std::string& text, wchar_t* out, unsigned long* length) {
    if (out == nullptr || length == nullptr) return false;
    // Every wide character takes at least one UTF-8 byte, so input length + 1 always fits.
    if (*length < text.size() + 1) return false;

    std::wstring wide;
    if (!text.empty() && !ketu::os::MultiByteToWide(kUtf8, text, wide)) return false;
    // Checks the real size again before the copy, with room for the NUL.
    if (wide.size() + 1 > *length) return false;

    std::wmemset(out, L'\0', *length);
    std::wmemcpy(out, wide.data(), wide.size());
    *length = static_cast<unsigned long>(wide.size());
    return true;
}

bool StringUtil::IsvalidAsci(const std::string& text) {
    if (text.empty()) return true;
    const std::string codePage = ketu::os::ActiveCodePage();
    std::wstring wide;
    // The strict conversion decides the normal case. When it fails, a second one that replaces bad
    // bytes tells the reasons apart: if that succeeds, the bytes were at fault and the result is
    // false.
    if (ketu::os::MultiByteToWide(codePage, text, wide, ketu::os::InvalidInput::Fail)) return true;
    // Only invalid bytes count; a code page that cannot be used at all is not the text's fault.
    return !ketu::os::MultiByteToWide(codePage, text, wide, ketu::os::InvalidInput::Replace);
}

// Changes the argument itself and returns a copy of it.
std::string StringUtil::ToLower(std::string& text) {
    // tolower is undefined for negative values other than EOF, and a plain char above 0x7F may be
    // negative, hence the cast to unsigned char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string StringUtil::ToUpper(std::string& text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// ---------------------------------------------------------------------------------------------
// Splitting, replacing, cutting

void StringUtil::SplitStringA(const std::string& text, char separator,
                              std::vector<std::string>& out, int keepEmpty) {
    SplitInto<std::string>(text, separator, keepEmpty, &PushToVector<std::string>, &out);
}

void StringUtil::SplitStringA(const std::string& text, char separator, std::set<std::string>& out,
                              int keepEmpty) {
    // Adds to what the set already holds; the container is not cleared first.
    SplitInto<std::string>(text, separator, keepEmpty, &InsertToSet, &out);
}

void StringUtil::SplitStringW(const std::wstring& text, wchar_t separator,
                              std::vector<std::wstring>& out, int keepEmpty) {
    SplitInto<std::wstring>(text, separator, keepEmpty, &PushToVector<std::wstring>, &out);
}

std::string& StringUtil::ReplaceAll(std::string& text, std::string oldText, std::string newText,
                                    unsigned int start) {
    // The old and new text were passed by value, so they cannot change along with text.
    return ReplaceAllImpl(text, oldText, newText, start);
}

std::wstring& StringUtil::ReplaceAll(std::wstring& text, std::wstring& oldText,
                                     std::wstring& newText, unsigned int start) {
    // Copies guard against old or new aliasing the text being changed.
    const std::wstring oldCopy = oldText;
    const std::wstring newCopy = newText;
    return ReplaceAllImpl(text, oldCopy, newCopy, start);
}

std::string& StringUtil::ReplaceAllDistinct(std::string& text, const std::string& oldText,
                                            const std::string& newText) {
    const std::string oldCopy = oldText;
    const std::string newCopy = newText;
    return ReplaceAllDistinctImpl(text, oldCopy, newCopy);
}

std::wstring& StringUtil::ReplaceAllDistinct(std::wstring& text, const std::wstring& oldText,
                                             const std::wstring& newText) {
    const std::wstring oldCopy = oldText;
    const std::wstring newCopy = newText;
    return ReplaceAllDistinctImpl(text, oldCopy, newCopy);
}

std::string StringUtil::SubString(std::string text, std::string begin, std::string end) {
    if (text.empty() || begin.empty() || end.empty()) return std::string();
    const std::size_t found = text.find(begin);
    if (found == std::string::npos) return std::string();
    // Cutting between "[" and "]", the text "a[bc]d" gives "bc". At least one character is taken:
    // in "[]x]" the first "]" is passed over and the result is "]x".
    const std::size_t from = found + begin.size();
    // The end marker is looked for one character past the start marker.
    const std::size_t to = text.find(end, from + 1);
    if (to == std::string::npos) return std::string();
    return text.substr(from, to - from);
}

// The argument stays unchanged and the cut text is returned. Only spaces count; tabs and line ends
// stay.
std::string StringUtil::Trim(std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return text;
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// ---------------------------------------------------------------------------------------------
// URL helpers

std::string StringUtil::Url2Domain(const std::string& url) {
    std::string host = url;
    ReplaceAll(host, SchemeOf(url), "", 0);
    // Everything from the first slash behind the scheme is cut off. A port stays: "host:80/a/b"
    // leaves "host:80".
    const std::size_t slash = host.find('/');
    if (slash != std::string::npos) host.erase(slash);
    return host;
}

std::string StringUtil::Url2DomainHasHttpType(const std::string& url) {
    // The result carries a scheme even when the URL had none.
    return SchemeOf(url) + Url2Domain(url);
}

std::string StringUtil::UrlDeleteHttpHead(const std::string& url) {
    std::string result = url;
    ReplaceAll(result, SchemeOf(url), "", 0);
    return result;
}

std::map<std::string, std::string> StringUtil::Url2Params(std::string url) {
    std::map<std::string, std::string> params;
    const std::size_t mark = url.find('?');
    // Text without a question mark is taken as a bare query string.
    const std::string query = (mark == std::string::npos) ? url : url.substr(mark + 1);
    if (query.empty()) return params;

    std::vector<std::string> pairs;
    SplitStringA(query, '&', pairs, 1);
    for (const std::string& pair : pairs) {
        std::vector<std::string> fields;
        // Empty fields are kept so that "a=" still splits in two and is stored with an empty
        // value.
        SplitStringA(pair, '=', fields, 1);
        // Pairs without "=" or with more than one are left out. For a repeated name emplace keeps
        // the first value. Names and values are stored as they stand, without decoding.
        if (fields.size() == 2) params.emplace(fields[0], fields[1]);
    }
    return params;
}

std::string StringUtil::UrlEncode(const std::string& text) {
    // Sized for the worst case, in which every byte becomes "%" and two digits; the unused rest is
    // cut off at the end. "a b/" needs 6 of its 12 characters: "a+b%2F".
    std::string result(text.size() * 3, '\0');
    char* out = &result[0];
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (kUrlSafe.keep[byte]) {
            *out++ = c;
        } else if (c == ' ') {
            *out++ = '+';
        } else {
            *out++ = '%';
            *out++ = kHexUpper[byte >> 4];
            *out++ = kHexUpper[byte & 0x0F];
        }
    }
    result.resize(static_cast<std::size_t>(out - result.data()));
    return result;
}

std::string StringUtil::UrlDecode(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == '+') {
            result.push_back(' ');
            continue;
        }
        // Two more characters must follow. The comparison adds to i instead of subtracting from
        // size, which would wrap for short text.
        if (c == '%' && i + 2 < size) {
            const int high = UrlDigitValue(text[i + 1]);
            const int low = UrlDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // The mask keeps the low 8 bits, since letters beyond F can exceed a byte: "%zz"
                // is 35 * 16 + 35 = 595, which leaves 83, the letter S.
                result.push_back(static_cast<char>((high * 16 + low) & 0xFF));
                // Skips the two digits; the loop itself steps over the "%".
                i += 2;
                continue;
            }
        }
        // A "%" without two digits or letters behind it stays as it stands.
        result.push_back(c);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Digests and Base64

void StringUtil::String2Md5(const std::string& text, unsigned char* out16) {
    // out16 must have room for 16 bytes. With a null target nothing is computed.
    if (out16 == nullptr) return;
    internal::Md5::Digest(text.data(), text.size(), out16);
}

void StringUtil::String2Md5(const char* text, unsigned char* out16) {
    if (out16 == nullptr) return;
    // Null is hashed like empty text, so the target is filled in either case.
    if (text == nullptr) text = "";
    internal::Md5::Digest(text, std::strlen(text), out16);
}

void StringUtil::Buffer2Md5(unsigned char* data, unsigned int length, unsigned char* out16) {
    if (out16 == nullptr) return;
    // With a length of zero Md5::Update returns before it touches data, which makes null
    // acceptable.
    if (data == nullptr) length = 0;
    internal::Md5::Digest(data, length, out16);
}

unsigned int StringUtil::Buffer2Md5(unsigned char* data, unsigned int length) {
    unsigned char digest[internal::Md5::kDigestSize];
    Buffer2Md5(data, length, digest);
    // Takes only the first four digest bytes, lowest first: 01 02 03 04 give 0x04030201. Different
    // data can therefore share a value more easily than with the full digest.
    return static_cast<unsigned int>(digest[0]) | (static_cast<unsigned int>(digest[1]) << 8) |
           (static_cast<unsigned int>(digest[2]) << 16) |
           (static_cast<unsigned int>(digest[3]) << 24);
}

std::string StringUtil::Base64Encode(const std::string& data) {
    if (data.empty()) return std::string();
    const std::size_t size = data.size();
    // Three bytes become four characters, rounded up to whole groups: 4 bytes give 8 characters.
    // Filling with "=" puts the padding in place, so the code below writes only the data
    // characters.
    std::string result((size + 2) / 3 * 4, '=');
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    char* out = &result[0];

    std::size_t i = 0;
    for (; i + 2 < size; i += 3) {
        // "Man" is 0x4D616E; its 6-bit pieces 19, 22, 5 and 46 give "TWFu".
        const unsigned int triple = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        *out++ = kBase64Alphabet[(triple >> 18) & 0x3F];
        *out++ = kBase64Alphabet[(triple >> 12) & 0x3F];
        *out++ = kBase64Alphabet[(triple >> 6) & 0x3F];
        *out++ = kBase64Alphabet[triple & 0x3F];
    }
    const std::size_t rest = size - i;
    if (rest > 0) {
        // Missing bytes count as zero. A single "M" is 0x4D0000 with the pieces 19 and 16, so "TQ"
        // is written and "==" remains from the fill.
        const unsigned int triple = (in[i] << 16) | (rest == 2 ? (in[i + 1] << 8) : 0);
        *out++ = kBase64Alphabet[(triple >> 18) & 0x3F];
        *out++ = kBase64Alphabet[(triple >> 12) & 0x3F];
        if (rest == 2) *out++ = kBase64Alphabet[(triple >> 6) & 0x3F];
    }
    return result;
}

std::string StringUtil::Base64Decode(const std::string& text) {
    const std::size_t size = text.size();
    // Whole groups of four are required, without line breaks or spaces. This also makes the reads
    // up to three characters before the end valid.
    if (size == 0 || size % 4 != 0) return std::string();

    std::size_t padding = 0;
    if (text[size - 1] == '=') padding = (text[size - 2] == '=') ? 2 : 1;
    // "=" is only allowed as the padding at the very end; the group "x===" is not Base64.
    if (padding == 2 && text[size - 3] == '=') return std::string();

    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* table = kBase64Reverse.value;
    // Each "=" stands for one missing byte: "TQ==" gives 1 * 3 - 2 = 1 byte.
    std::string result(size / 4 * 3 - padding, '\0');
    char* out = &result[0];
    // Invalid characters map to 0xFF; any of them leaves the high bit set in `seen`.
    unsigned int seen = 0;
    // A padded last group is left to the code behind the loop, since the table marks "=" as
    // invalid. A "=" anywhere earlier is rejected through that same mark.
    const std::size_t fullGroups = (padding == 0) ? size / 4 : size / 4 - 1;
    std::size_t i = 0;
    for (std::size_t group = 0; group < fullGroups; ++group, i += 4) {
        const unsigned int a = table[in[i]], b = table[in[i + 1]];
        const unsigned int c = table[in[i + 2]], d = table[in[i + 3]];
        // Errors are only collected here and tested once at the end, which keeps the loop free of
        // branches.
        seen |= a | b | c | d;
        const unsigned int quad = (a << 18) | (b << 12) | (c << 6) | d;
        *out++ = static_cast<char>(quad >> 16);
        *out++ = static_cast<char>(quad >> 8);
        *out++ = static_cast<char>(quad);
    }
    if (padding > 0) {
        const unsigned int a = table[in[i]], b = table[in[i + 1]];
        // With two padding characters the third one is "=" and must not go through the table, or
        // valid text would be rejected.
        const unsigned int c = (padding == 1) ? table[in[i + 2]] : 0;
        seen |= a | b | c;
        const unsigned int quad = (a << 18) | (b << 12) | (c << 6);
        *out++ = static_cast<char>(quad >> 16);
        if (padding == 1) *out++ = static_cast<char>(quad >> 8);
    }
    // One invalid character discards the whole result, including the groups decoded before it.
    if (seen & 0x80) return std::string();
    return result;
}

}  // namespace ZRPW
