// The operating system's version numbers and names, on Linux's numbers: the kernel release
// from uname (major, minor, patch) stands where the NT version numbers stood.
#pragma once

#include <string>

namespace ketu::hostinfo {

// Kernel release numbers; the patch number keeps its low 16 bits. All 0 when uname fails.
void GetNtVersionNumbers(unsigned& major, unsigned& minor, unsigned& build);

// "6.1.0-18-amd64" -> 6, 1, 0; "6.8" -> 6, 8, 0. False (outputs 0) when no major number leads.
bool ParseKernelRelease(const std::string& release, unsigned& major, unsigned& minor,
                        unsigned& build);

// Short name of a kernel version: "linux" + major + "_" + minor ("linux6_1"), or "linux" when
// the numbers are unknown (major 0).
std::string OsShortNameFor(unsigned major, unsigned minor, unsigned build);
// This machine's short name, in wide text and narrow text.
std::wstring GetOsShortName();
std::string GetOsShortNameA();

// Kernel version (major, minor, patch) >= (major, minor, servicePack), compared in that order.
bool IsOsAtLeast(unsigned major, unsigned minor, unsigned servicePack);

// "major.minor.build" of the kernel, computed once per process; "0.0.111" when unknown.
std::string GetOsVersionString();
// The rule behind it, for given numbers.
std::string FormatOsVersion(unsigned major, unsigned minor, unsigned build);

// "linux".
std::string GetPlatformName();

}  // namespace ketu::hostinfo
