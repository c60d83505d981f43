/*
 * Turns object names into text that fits in a file name, either escaped and readable or hashed to
 * a fixed length.
 */
#include "ketu/os/object_names.h"

#include <cstdint>
#include <cstdio>

namespace ketu::os {

namespace {

// '%' and '~' are left out on purpose: a bare '%' would make escapes ambiguous, and '~' marks
// hashed names, so the two forms cannot collide.
bool IsPlainNameChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_' || c == '{' || c == '}';
}

std::uint64_t Fnv1a64(const std::string& text, std::uint64_t seed) {
    std::uint64_t hash = seed;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace

std::string EncodeObjectName(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (IsPlainNameChar(c)) {
            out += static_cast<char>(c);
        } else {
            // "a/b" becomes "a%2Fb".
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string HashObjectName(const std::string& name) {
    // '~', 32 hex digits and the terminator take 34 bytes.
    char text[40];
    std::snprintf(text, sizeof(text), "~%016llx%016llx",
                  static_cast<unsigned long long>(Fnv1a64(name, 0xcbf29ce484222325ull)),
                  static_cast<unsigned long long>(Fnv1a64(name, 0x84222325cbf29ce4ull)));
    return text;
}

}  // namespace ketu::os
