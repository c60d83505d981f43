/*
 * Reads the clock, converts between 64-bit FILETIME counts and SYSTEMTIME fields, and formats
 * times as text. Two scales are in use: the timestamp taken without arguments is in milliseconds
 * since 1970, while the other 64-bit values count 100-nanosecond units. A failed conversion comes
 * back as an empty string, a zeroed SYSTEMTIME or 0.
 */
#include <time.h>

#include <cstdio>

#include "PwCommon/FileHelper.h"
#include "ketu/os/systemtime.h"

namespace ZRPW {
namespace {

std::string FormatUnpadded(const SYSTEMTIME& t) {
    char text[64];
    // Without zero padding, 5 March 2024 07:04:09 becomes "2024-3-5 7:4:9", so these strings don't
    // sort by time.
    std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond);
    return text;
}

constexpr std::uint64_t kFileTimeUnitsPerDay = 864000000000ULL;

}  // namespace

CTimeHelper::CTimeHelper() = default;

CTimeHelper::~CTimeHelper() = default;

CTimeHelper& CTimeHelper::operator=(const CTimeHelper&) = default;

long long CTimeHelper::GetCurrentTimeStamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // 12 s and 345678901 ns give 12345; the rest of the nanoseconds is cut off.
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string CTimeHelper::GetCurrentTimeStamp(const long long& fileTime) {
    SYSTEMTIME time{};
    if (!ketu::os::FileTimeToSystemTime(ketu::os::Int64ToFileTime(fileTime), time)) {
        return std::string();
    }
    return FormatUnpadded(time);
}

std::string CTimeHelper::GetCurrentDate() {
    const SYSTEMTIME now = ketu::os::GetLocalTime();
    char text[32];
    std::snprintf(text, sizeof text, "%d-%02d-%02d", now.wYear, now.wMonth, now.wDay);
    return text;
}

std::string CTimeHelper::GetCurrentDateTime() {
    return FormatUnpadded(ketu::os::GetLocalTime());
}

SYSTEMTIME CTimeHelper::GetLocalSystemTime() {
    return ketu::os::GetLocalTime();
}

SYSTEMTIME CTimeHelper::Int64ToSystemTime(const long long& fileTime) {
    SYSTEMTIME time{};
    if (!ketu::os::FileTimeToSystemTime(ketu::os::Int64ToFileTime(fileTime), time)) {
        return SYSTEMTIME{};
    }
    return time;
}

long long CTimeHelper::SystemTimeToInt64(const SYSTEMTIME& time) {
    FILETIME fileTime{};
    if (!ketu::os::SystemTimeToFileTime(time, fileTime)) return 0;
    // The high half is widened before the shift, or its bits would be lost: high 1, low 5 gives
    // 4294967301.
    return (static_cast<long long>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
}

std::uint64_t CTimeHelper::CompareTimespanFormatDays(long long later, long long earlier) {
    // Must come before the subtraction, which would wrap to a huge span for a reversed pair.
    if (later <= earlier) return 10;
    // The difference of two signed values always fits the unsigned range.
    const std::uint64_t span =
        static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier);
    // Only full days count: 36 hours give 1.
    return span / kFileTimeUnitsPerDay;
}

}  // namespace ZRPW
