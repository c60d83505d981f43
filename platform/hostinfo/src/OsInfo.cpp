/*
 * Derives version numbers and names from the kernel release that uname reports.
 * GetNtVersionNumbers asks the kernel and ParseKernelRelease splits the text; the name, version
 * and comparison functions build on those three numbers. A major number of 0 stands for unknown
 * throughout.
 */
#include "ketu/hostinfo/OsInfo.h"

#include <sys/utsname.h>

#include <cctype>
#include <tuple>

namespace ketu::hostinfo {

namespace {

// Reads decimal digits at pos; false when none stand there.
bool ReadNumber(const std::string& text, std::size_t& pos, unsigned& value) {
    const std::size_t begin = pos;
    unsigned long long number = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        // Growth stops once the value reaches the 32-bit limit, but the digits are still consumed:
        // "99999999999" stops at 9999999999 and comes out as 0xFFFFFFFF.
        if (number < 0xFFFFFFFFull) number = number * 10 + static_cast<unsigned>(text[pos] - '0');
        ++pos;
    }
    if (pos == begin) return false;
    value = number > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(number);
    return true;
}

// The version's fallback marker for a build number nobody could read.
constexpr unsigned kUnknownBuild = 111;

}  // namespace

bool ParseKernelRelease(const std::string& release, unsigned& major, unsigned& minor,
                        unsigned& build) {
    major = minor = build = 0;
    std::size_t pos = 0;
    unsigned parts[3] = {0, 0, 0};
    if (!ReadNumber(release, pos, parts[0])) return false;
    for (int i = 1; i < 3; ++i) {
        // Missing parts stay 0: "6.8-rc1" stops at the dash and gives 6, 8, 0.
        if (pos >= release.size() || release[pos] != '.') break;
        ++pos;
        if (!ReadNumber(release, pos, parts[i])) break;
    }
    major = parts[0];
    minor = parts[1];
    // Keeps the low 16 bits, so a patch number of 65537 becomes 1.
    build = parts[2] & 0xFFFFu;
    return true;
}

void GetNtVersionNumbers(unsigned& major, unsigned& minor, unsigned& build) {
    major = minor = build = 0;
    struct utsname name;
    if (::uname(&name) != 0) return;
    // The result can be ignored, as a failed parse leaves all three at 0.
    ParseKernelRelease(name.release, major, minor, build);
}

std::string OsShortNameFor(unsigned major, unsigned minor, unsigned /*build*/) {
    if (major == 0) return "linux";
    return "linux" + std::to_string(major) + "_" + std::to_string(minor);
}

std::string GetOsShortNameA() {
    unsigned major, minor, build;
    GetNtVersionNumbers(major, minor, build);
    return OsShortNameFor(major, minor, build);
}

std::wstring GetOsShortName() {
    const std::string narrow = GetOsShortNameA();  // ASCII only
    return std::wstring(narrow.begin(), narrow.end());
}

bool IsOsAtLeast(unsigned major, unsigned minor, unsigned servicePack) {
    unsigned haveMajor, haveMinor, haveBuild;
    GetNtVersionNumbers(haveMajor, haveMinor, haveBuild);
    // Tuples compare left to right: 6.1.0 is at least 5.15.0 because the major number decides. An
    // unknown version, 0.0.0, passes only against 0, 0, 0.
    return std::tie(haveMajor, haveMinor, haveBuild) >= std::tie(major, minor, servicePack);
}

std::string FormatOsVersion(unsigned major, unsigned minor, unsigned build) {
    // Nothing answered: keep 0.0 and mark the build as unknown.
    if (major == 0) build = kUnknownBuild;
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

std::string GetOsVersionString() {
    // A function-local static is initialised once even when several threads call first; later
    // calls return copies.
    static const std::string version = [] {
        unsigned major, minor, build;
        GetNtVersionNumbers(major, minor, build);
        return FormatOsVersion(major, minor, build);
    }();
    return version;
}

std::string GetPlatformName() {
    return "linux";
}

}  // namespace ketu::hostinfo
