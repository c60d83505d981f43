// SYSTEMTIME and FILETIME conversions, UTC and local time.
#pragma once

#include <cstdint>
#include <ctime>

#include "ketu/os/export.h"
#include "ketu/os/wintypes.h"

namespace ketu::os {

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000LL;
constexpr std::int64_t kFileTimeUnitsPerSecond = 10000000LL;

KETU_OS_API std::int64_t FileTimeToInt64(const FILETIME& ft);
KETU_OS_API FILETIME Int64ToFileTime(std::int64_t value);

// File time of a Unix time in seconds and nanoseconds.
KETU_OS_API std::int64_t UnixToFileTime(std::time_t seconds, long nanoseconds = 0);

// False for a value outside the years 1601 to 30827 (as the system refuses them).
KETU_OS_API bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& out);
// False for fields out of range.
KETU_OS_API bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& out);
// Shifts a UTC file time into the local time zone (the offset in force at that moment).
KETU_OS_API bool FileTimeToLocalFileTime(const FILETIME& utc, FILETIME& local);

KETU_OS_API SYSTEMTIME GetLocalTime();
KETU_OS_API SYSTEMTIME GetSystemTime();

}  // namespace ketu::os
