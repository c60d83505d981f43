#include "ketuupdate/app/CommandLine.h"

#include <cctype>
#include <climits>
#include <cstdlib>

#include "ketuupdate/Numbers.h"

namespace ketuupdate {

namespace {

std::string TrimBlanks(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

void AddSegment(const std::string& segment, CommandLineMap* map) {
    const std::size_t equals = segment.find('=');
    if (equals == std::string::npos) {
        return;
    }
    (*map)[TrimBlanks(segment.substr(0, equals))] = TrimBlanks(segment.substr(equals + 1));
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

bool LooksSecret(const std::string& name) {
    static const char* const kWords[] = {"token", "key",  "secret",     "password", "passwd",
                                         "pwd",   "sign", "credential", "auth",     "session"};
    const std::string lower = Lower(name);
    for (const char* word : kWords) {
        if (lower.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

void ParseCommandLine(const std::string& commandLine, CommandLineMap* map) {
    if (map == nullptr) {
        return;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t dashes = commandLine.find("--", start);
        if (dashes == std::string::npos) {
            AddSegment(commandLine.substr(start), map);
            return;
        }
        AddSegment(commandLine.substr(start, dashes - start), map);
        start = dashes + 2;
    }
}

std::string CommandLineValue(const CommandLineMap& map, const std::string& key) {
    const CommandLineMap::const_iterator it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

std::string JoinArguments(int argc, const char* const* argv) {
    std::string line;
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
        if (i > 0) {
            line += ' ';
        }
        line += argv[i];
    }
    return line;
}

int LeadingNumber(const std::string& text) {
    return LeadingInt(text);
}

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
        const std::size_t stop = text.find_first_of("&# ", i);
        if (equals == std::string::npos || (stop != std::string::npos && stop < equals)) {
            continue;
        }
        const std::string name = text.substr(i, equals - i);
        if (!LooksSecret(name)) {
            continue;
        }
        const std::size_t valueEnd = text.find_first_of("&# ", equals + 1);
        out += name;
        out += "=***";
        i = valueEnd == std::string::npos ? text.size() : valueEnd;
    }
    return out;
}

}  // namespace ketuupdate
