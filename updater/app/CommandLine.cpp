/*
 * Joins the program's arguments into one text and turns that text into a key/value map.
 * JoinArguments puts the words in a row, ParseCommandLine cuts the row at each "--" and passes the
 * pieces to AddSegment, and CommandLineValue looks keys up without telling a missing one from an
 * empty one.
 */
#include "ketuupdate/app/CommandLine.h"

#include <climits>
#include <cstdlib>

#include "ketuupdate/Numbers.h"

namespace ketuupdate {

namespace {

std::string TrimBlanks(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    // Without this exit a text of blanks alone would make substr throw, since npos lies past its
    // end.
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
        // "p --a=1 --b=2" gives the pieces "p ", "a=1 " and "b=2": the first has no "=" and is
        // dropped, and the blank before the next "--" is why AddSegment trims.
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

}  // namespace ketuupdate
