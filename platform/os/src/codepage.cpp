/*
 * Converts between byte encodings and wchar_t with iconv, opening a descriptor for each non-empty
 * conversion. MultiByteToWide and WideToMultiByte both feed Run, the one loop that handles full
 * buffers and bad input; the other helpers are built on these two, with wide text as the pivot
 * between ANSI and UTF-8. "ANSI" means the override when one is set, else the codeset of the
 * environment's locale.
 */
#include "ketu/os/codepage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ketu::os {
namespace {

// The tests' override; one per process, as the platform library is.
std::mutex g_overrideMutex;
// Guarded by g_overrideMutex; empty means that no override is in force.
std::string g_override;

// glibc's name for the wchar_t encoding (UTF-32 in host order).
constexpr const char* kWideName = "WCHAR_T";

// Worked out once, on first use, so later changes to the locale variables go unnoticed. Falls back
// to glibc's name for plain ASCII.
std::string LocaleCodeset() {
    static const std::string codeset = [] {
        // newlocale leaves the process's own locale alone.
        locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
        if (loc == static_cast<locale_t>(0)) return std::string("ANSI_X3.4-1968");
        std::string name = nl_langinfo_l(CODESET, loc);
        freelocale(loc);
        return name.empty() ? std::string("ANSI_X3.4-1968") : name;
    }();
    return codeset;
}

// Owns one descriptor and can't be copied, so iconv_close runs once. Check ok() before get() or
// reset().
class Iconv {
public:
    Iconv(const std::string& to, const std::string& from)
        : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }
    void reset() const { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t cd_;
};

// Converts in one go; on an invalid or incomplete sequence calls onInvalid, which either
// appends a substitute and says how many input bytes to skip, or returns 0 to fail.
template <typename OnInvalid>
bool Run(const Iconv& cd, const char* in, size_t inLeft, std::string& out, OnInvalid onInvalid) {
    out.clear();
    char buffer[4096];
    char* src = const_cast<char*>(in);
    while (inLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        // iconv moves src and inLeft past what it consumed, so the next round resumes there.
        const size_t r = iconv(cd.get(), &src, &inLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (r != static_cast<size_t>(-1)) continue;
        // The buffer is full but already saved in out; go on with an empty one.
        if (errno == E2BIG) continue;
        if (errno != EILSEQ && errno != EINVAL) return false;
        // EILSEQ is an invalid sequence, EINVAL one cut off at the end of the input. For UTF-8
        // "A\xFF", A is already in out and inLeft is 1; a skip of 1 ends the loop.
        const size_t skip = onInvalid(out, inLeft);
        if (skip == 0) return false;
        src += skip;
        inLeft -= skip;
        // Input after the gap must not be read in a shift state left from before it.
        cd.reset();
    }
    // Flush any shift state.
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    iconv(cd.get(), nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    return true;
}

}  // namespace

std::string ActiveCodePage() {
    {
        std::lock_guard<std::mutex> lock(g_overrideMutex);
        if (!g_override.empty()) return g_override;
    }
    return LocaleCodeset();
}

// Takes effect from the next ActiveCodePage call; an empty name brings the locale's codeset back.
void SetActiveCodePage(const std::string& iconvName) {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    g_override = iconvName;
}

// On failure out stays empty. Empty input succeeds before codePage is looked at, so an unknown
// name goes unnoticed there.
bool MultiByteToWide(const std::string& codePage, const std::string& in, std::wstring& out,
                     InvalidInput mode) {
    out.clear();
    if (in.empty()) return true;
    Iconv cd(kWideName, codePage);
    if (!cd.ok()) return false;
    std::string bytes;
    const bool ok = Run(cd, in.data(), in.size(), bytes, [mode](std::string& o, size_t) {
        if (mode == InvalidInput::Fail) return size_t{0};
        const wchar_t replacement = 0xFFFD;
        // Run collects raw bytes, so the substitute goes in as the bytes of one wchar_t.
        o.append(reinterpret_cast<const char*>(&replacement), sizeof replacement);
        return size_t{1};
    });
    if (!ok) return false;
    // From bytes to characters: with a 4-byte wchar_t, 8 bytes make 2.
    out.resize(bytes.size() / sizeof(wchar_t));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(wchar_t));
    return true;
}

// When Run fails part way, out keeps what was converted before the bad character.
bool WideToMultiByte(const std::string& codePage, const std::wstring& in, std::string& out,
                     InvalidInput mode) {
    out.clear();
    if (in.empty()) return true;
    Iconv cd(codePage, kWideName);
    if (!cd.ok()) return false;
    return Run(cd, reinterpret_cast<const char*>(in.data()), in.size() * sizeof(wchar_t), out,
               [mode](std::string& o, size_t) {
                   if (mode == InvalidInput::Fail) return size_t{0};
                   o.push_back('?');  // the code page's default character
                   // The skip is counted in input bytes, so one whole wide character is passed
                   // over.
                   return sizeof(wchar_t);
               });
}

std::wstring AnsiToWide(const std::string& in) {
    std::wstring out;
    MultiByteToWide(ActiveCodePage(), in, out);
    return out;
}

std::string WideToAnsi(const std::wstring& in) {
    std::string out;
    WideToMultiByte(ActiveCodePage(), in, out);
    return out;
}

std::wstring Utf8ToWide(const std::string& in) {
    std::wstring out;
    MultiByteToWide("UTF-8", in, out);
    return out;
}

std::string WideToUtf8(const std::wstring& in) {
    std::string out;
    WideToMultiByte("UTF-8", in, out);
    return out;
}

std::string AnsiToUtf8(const std::string& in) {
    return WideToUtf8(AnsiToWide(in));
}

std::string Utf8ToAnsi(const std::string& in) {
    return WideToAnsi(Utf8ToWide(in));
}

}  // namespace ketu::os
