/*
 * Converts between FILETIME counts of 100 ns since 1601, calendar fields and Unix time. Calendar
 * conversions pass through a day number relative to 1970, which kDays1601 shifts to the 1601
 * epoch, while the time of day is split off by division. Failed conversions return false and leave
 * the output untouched.
 */
#include "ketu/os/systemtime.h"

#include <time.h>

namespace ketu::os {
namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian), and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day comes last.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The month term gives the days before a month counted from March: 0 for March, 31 for April,
    // 306 for January.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01: y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
    // 719468 is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last day of an era, 146096, becomes
    // 145999 and so stays in year 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Months 10 and 11 counted from March are January and February, which the next line moves into
    // the following calendar year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool IsLeap(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, as it indexes the table.
unsigned DaysInMonth(unsigned y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

constexpr std::int64_t kUnitsPerMs = 10000;
// 86400 seconds of 10,000,000 units each.
constexpr std::int64_t kUnitsPerDay = 864000000000LL;
// 1601-01-01 as days from 1970-01-01.
constexpr std::int64_t kDays1601 = -134774;
// The system refuses file times beyond this (year 30827).
constexpr std::int64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFLL;

SYSTEMTIME FromTm(const tm& t, long nanoseconds) {
    SYSTEMTIME st{};
    // tm counts years from 1900 and months from 0; the weekday starts at Sunday as 0 in both
    // structures.
    st.wYear = static_cast<WORD>(t.tm_year + 1900);
    st.wMonth = static_cast<WORD>(t.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(t.tm_wday);
    st.wDay = static_cast<WORD>(t.tm_mday);
    st.wHour = static_cast<WORD>(t.tm_hour);
    st.wMinute = static_cast<WORD>(t.tm_min);
    st.wSecond = static_cast<WORD>(t.tm_sec);
    st.wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
    return st;
}

}  // namespace

std::int64_t FileTimeToInt64(const FILETIME& ft) {
    // The high half is widened before the shift. A count with the top bit set turns negative,
    // which the conversions below refuse.
    return static_cast<std::int64_t>((std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime);
}

FILETIME Int64ToFileTime(std::int64_t value) {
    const auto u = static_cast<std::uint64_t>(value);
    return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

std::int64_t UnixToFileTime(std::time_t seconds, long nanoseconds) {
    return kFileTimeUnixEpoch + static_cast<std::int64_t>(seconds) * kFileTimeUnitsPerSecond +
           nanoseconds / 100;
}

bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& out) {
    const std::int64_t value = FileTimeToInt64(ft);
    if (value < 0 || value > kMaxFileTime) return false;
    // A count of 0 gives day 0, which is -134774 from 1970 and so 1601-01-01; the weekday below is
    // then 1, Monday.
    const std::int64_t days = value / kUnitsPerDay;
    std::int64_t rest = value % kUnitsPerDay;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days + kDays1601, year, month, day);
    // The largest positive counts reach into 30828, so the year needs its own check.
    if (year > 30827) return false;
    out.wYear = static_cast<WORD>(year);
    out.wMonth = static_cast<WORD>(month);
    out.wDay = static_cast<WORD>(day);
    // 1601-01-01 was a Monday.
    out.wDayOfWeek = static_cast<WORD>((days + 1) % 7);
    out.wHour = static_cast<WORD>(rest / (3600 * kFileTimeUnitsPerSecond));
    rest %= 3600 * kFileTimeUnitsPerSecond;
    out.wMinute = static_cast<WORD>(rest / (60 * kFileTimeUnitsPerSecond));
    rest %= 60 * kFileTimeUnitsPerSecond;
    out.wSecond = static_cast<WORD>(rest / kFileTimeUnitsPerSecond);
    rest %= kFileTimeUnitsPerSecond;
    out.wMilliseconds = static_cast<WORD>(rest / kUnitsPerMs);
    return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& out) {
    // The month is checked before DaysInMonth uses it as an index. wDayOfWeek is ignored, so a
    // wrong one does no harm.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 ||
        st.wSecond > 59 || st.wMilliseconds > 999) {
        return false;
    }
    // Subtracting the negative constant adds 134774, the days from 1601 to 1970.
    const std::int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) - kDays1601;
    const std::int64_t value =
        days * kUnitsPerDay +
        ((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) * kFileTimeUnitsPerSecond +
        st.wMilliseconds * kUnitsPerMs;
    out = Int64ToFileTime(value);
    return true;
}

bool FileTimeToLocalFileTime(const FILETIME& utc, FILETIME& local) {
    const std::int64_t value = FileTimeToInt64(utc);
    if (value < 0) return false;
    const std::int64_t unixUnits = value - kFileTimeUnixEpoch;
    std::int64_t seconds = unixUnits / kFileTimeUnitsPerSecond;
    // Division rounds toward zero, so times before 1970 need a step down: -1 unit belongs to
    // second -1, not 0.
    if (unixUnits < 0 && unixUnits % kFileTimeUnitsPerSecond != 0) --seconds;
    const time_t t = static_cast<time_t>(seconds);
    tm parts{};
    if (!localtime_r(&t, &parts)) return false;
    // Uses the offset in force at that moment, not today's, so summer and winter dates shift
    // differently.
    local = Int64ToFileTime(value +
                            static_cast<std::int64_t>(parts.tm_gmtoff) * kFileTimeUnitsPerSecond);
    return true;
}

SYSTEMTIME GetLocalTime() {
    timespec ts{};
    // Seconds and milliseconds come from one clock reading, so they belong together.
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    localtime_r(&ts.tv_sec, &parts);
    return FromTm(parts, ts.tv_nsec);
}

SYSTEMTIME GetSystemTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    gmtime_r(&ts.tv_sec, &parts);
    return FromTm(parts, ts.tv_nsec);
}

}  // namespace ketu::os
