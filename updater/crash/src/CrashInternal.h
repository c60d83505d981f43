// Shared inside the crash library only.
#pragma once

#include <cstddef>
#include <string>

namespace ketuupdate {

// The debug print for code that runs in a signal handler: joins the parts after "Update:" and
// writes one line with write(2); nothing that allocates or locks.
void CrashSignalSafePrint(const char* const* parts, std::size_t count);
// Decimal text of value into out (always NUL-terminated when size > 0).
void FormatIntSignalSafe(long long value, char* out, std::size_t size);

// Counted uploads: the server adds one before it hands an item to an upload, and takes it
// off again when it cannot hand the item over.
void AddCrashUpload();
void RemoveCrashUpload();

// The upload URL that StartCrashServer stored (empty before).
std::wstring StoredCrashUploadUrl();

// Posts kCrashReportedMessage to the window "LogPorter" when there is one.
void NotifyLogPorter();

}  // namespace ketuupdate
