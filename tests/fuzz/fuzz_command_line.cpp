// KetuUpdate's command line is whatever its starter passes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ketuupdate/app/CommandLine.h"

// Parses the raw bytes as one line, then checks rules that must hold for each entry whatever the
// input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    ketuupdate::CommandLineMap map;
    ketuupdate::ParseCommandLine(line, &map);
    for (const auto& entry : map) {
        for (const std::string* text : {&entry.first, &entry.second}) {
            // The empty test comes first because front() and back() are undefined on an empty
            // string.
            if (!text->empty() && (text->front() == ' ' || text->back() == ' ')) {
                __builtin_trap();  // blanks are trimmed
            }
        }
        // Only the key is checked, since a value may hold "=": "--a=b=c" gives key "a" and value
        // "b=c".
        if (entry.first.find('=') != std::string::npos) {
            __builtin_trap();  // a key ends at the first "="
        }
        if (entry.first.find("--") != std::string::npos ||
            entry.second.find("--") != std::string::npos) {
            __builtin_trap();  // "--" always splits
        }
    }
    // The results are dropped; "pid" may be absent or not a number.
    ketuupdate::LeadingNumber(ketuupdate::CommandLineValue(map, "pid"));
    ketuupdate::RedactSecrets(line);
    return 0;
}
