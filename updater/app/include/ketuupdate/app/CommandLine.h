// KetuUpdate's command line: "--key=value" words.
#pragma once

#include <map>
#include <string>

#include "ketuupdate/Redact.h"  // RedactSecrets, for the command line's log line

namespace ketuupdate {

using CommandLineMap = std::map<std::string, std::string>;

// Splits the whole command line at every "--"; a segment with "=" gives key (before the first
// "=") and value (after it), both trimmed of blanks; a later key replaces an earlier one.
// Quotes are kept; a value cannot hold "--".
void ParseCommandLine(const std::string& commandLine, CommandLineMap* map);

// The value of a key; empty when the command line does not give it.
std::string CommandLineValue(const CommandLineMap& map, const std::string& key);

// The command line as one text: the arguments joined with single blanks, program path first.
std::string JoinArguments(int argc, const char* const* argv);

// The leading decimal number of a text as atoi reads it ("12ab" -> 12), clamped to int.
int LeadingNumber(const std::string& text);

}  // namespace ketuupdate
