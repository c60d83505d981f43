// Lays out a crash snapshot as a minidump file.
#pragma once

#include <string>
#include <vector>

#include "ProcessSnapshot.h"
#include "ketu/crashkit/ClientInfo.h"

namespace ketu::crashkit {

// The bytes of the minidump for the snapshot.
std::string BuildMinidump(const CrashSnapshot& snapshot,
                          const std::vector<CustomInfoEntry>& customInfo);

// Creates path (it must not exist) with mode 0600 and writes the minidump; on failure
// nothing is left behind.
bool WriteMinidumpFile(const std::string& path, const CrashSnapshot& snapshot,
                       const std::vector<CustomInfoEntry>& customInfo, std::string* error);

}  // namespace ketu::crashkit
