/*
 * Masks the values of URL query parameters whose names suggest a credential, leaving the rest of
 * the text as it is. RedactSecrets copies in one forward pass, looks ahead after a "?" or "&", and
 * lets LooksSecret judge the name.
 */
#include "ketuupdate/Redact.h"

#include <cctype>

namespace ketuupdate {

namespace {

// Where a query parameter's name or value ends.
constexpr char kValueEnd[] = "&# \t\r\n\"'\\";

std::string Lower(std::string text) {
    for (char& c : text) {
        // tolower is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

bool LooksSecret(const std::string& name) {
    static const char* const kWords[] = {"token", "key",  "secret",     "password", "passwd",
                                         "pwd",   "sign", "credential", "auth",     "session"};
    const std::string lower = Lower(name);
    for (const char* word : kWords) {
        // Matches anywhere in the name, so "access_token" is masked and so is "keyword".
        if (lower.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string RedactSecrets(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        out += c;
        ++i;
        if (c != '?' && c != '&') {
            continue;
        }
        // A query parameter: name up to "=", value up to the next separator.
        const std::size_t equals = text.find('=', i);
        const std::size_t stop = text.find_first_of(kValueEnd, i);
        // A separator before the "=" means no name=value pair starts here, as in "ready? a=1".
        if (equals == std::string::npos || (stop != std::string::npos && stop < equals)) {
            continue;
        }
        const std::string name = text.substr(i, equals - i);
        if (!LooksSecret(name)) {
            continue;
        }
        const std::size_t valueEnd = text.find_first_of(kValueEnd, equals + 1);
        out += name;
        out += "=***";
        // Resumes on the separator itself, so its "&" opens the next parameter: "?token=x&key=y"
        // becomes "?token=***&key=***".
        i = valueEnd == std::string::npos ? text.size() : valueEnd;
    }
    return out;
}

}  // namespace ketuupdate
