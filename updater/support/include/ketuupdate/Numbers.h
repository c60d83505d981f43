// Numbers in texts from peers (queue messages, release notes, the command line).
#pragma once

#include <climits>
#include <cstdlib>
#include <string>

namespace ketuupdate {

// atoi of a peer's text without its undefined behaviour on overflow: leading blanks, a sign,
// digits; 0 when there is no number, clamped to int.
inline int LeadingInt(const std::string& text) {
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str()) {
        return 0;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

}  // namespace ketuupdate
