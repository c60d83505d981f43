/*
 * Checks the time helper's conversions between file times, SYSTEMTIME fields and text, and its
 * readings of the current time. Conversions use fixed UTC values, so their results do not depend
 * on the machine. Readings of the clock are either bracketed by two other readings or repeated
 * until they fall within one second. Tests of local time use a fixture that changes the TZ
 * variable of the whole process and puts it back afterwards.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PwCommon/FileHelper.h"
#include "ketu/os/systemtime.h"

namespace {

using ZRPW::CTimeHelper;

// File times count 100 ns units, so a second has 10,000,000 and a day 86,400 times that.
constexpr long long kUnitsPerSecond = 10000000LL;
constexpr long long kUnitsPerDay = 864000000000LL;

// Takes ordinary calendar numbers; tm counts years from 1900 and months from 0. timegm reads the
// fields as UTC, where mktime would apply the local zone.
long long FileTimeOfUtc(int year, int month, int day, int hour, int minute, int second) {
    tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return ketu::os::UnixToFileTime(timegm(&parts));
}

// "2024-03-05": four digits, then two and two.
bool IsPaddedDate(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        // isdigit is undefined for negative values, which a plain char can hold, hence the cast.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// Six numbers between the separators "- - :  :", none with a leading zero.
bool IsUnpaddedDateTime(const std::string& text) {
    // The final '\0' stands for the end of the text, so the sixth number runs up to text.size().
    const char separators[] = {'-', '-', ' ', ':', ':', '\0'};
    size_t pos = 0;
    for (const char separator : separators) {
        const size_t end = separator ? text.find(separator, pos) : text.size();
        // Refuses a missing separator or an empty number. "2024-3-5" fails at the third step,
        // where no space is found.
        if (end == std::string::npos || end == pos) return false;
        const std::string number = text.substr(pos, end - pos);
        for (const char c : number) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        }
        // A lone "0" is allowed, so midnight passes as "0:0:0", while "07" is refused.
        if (number.size() > 1 && number[0] == '0') return false;
        pos = end + 1;
    }
    return true;
}

// UTC+8 without daylight saving, for one test.
class TimeHelperLocalTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        // Kept apart from the text so that TearDown can tell an unset variable from one set to an
        // empty string.
        hadOld_ = old != nullptr;
        // Copied, because the setenv below may invalidate the pointer from getenv.
        if (old) old_ = old;
        // POSIX zone strings count westward, so -8 means eight hours ahead of UTC.
        setenv("TZ", "KTT-8", 1);
        tzset();
    }
    void TearDown() override {
        if (hadOld_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // Without this call the C library could go on using the test's zone.
        tzset();
    }

    // Calls produce() until it ran within one second of the clock, then hands that second to
    // expect() along with the result.
    template <typename Produce, typename Expect>
    void AtOneSecond(Produce produce, Expect expect) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const time_t first = time(nullptr);
            const auto result = produce();
            // If the second changed during the call, the result may belong to either one, so it is
            // thrown away and the call repeated.
            if (time(nullptr) != first) continue;
            expect(result, first);
            return;
        }
        FAIL() << "the clock never held still for one call";
    }

private:
    bool hadOld_ = false;
    std::string old_;
};

TEST(TimeStampTest, MillisecondsSince1970) {
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const long long stamp = CTimeHelper::GetCurrentTimeStamp();
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // Millisecond stamps have 13 digits from 2001 until 2286; seconds would have 10.
    EXPECT_EQ(std::to_string(stamp).size(), 13u);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

// Given an argument, the function turns that file time into text instead of reading the clock. The
// second case lies one unit before the new year, so the fraction must be dropped, not rounded up.
TEST(TimeStampTest, FileTimeTextIsUtcAndUnpadded) {
    const struct {
        long long fileTime;
        const char* text;
    } cases[] = {
        {FileTimeOfUtc(2024, 3, 5, 9, 7, 3), "2024-3-5 9:7:3"},
        {FileTimeOfUtc(2023, 12, 31, 23, 59, 59) + 9999999, "2023-12-31 23:59:59"},
        {0, "1601-1-1 0:0:0"},
        {-1, ""},  // refused by the conversion
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CTimeHelper::GetCurrentTimeStamp(c.fileTime), c.text) << c.fileTime;
    }
}

TEST(SystemTimeTest, ConvertsBothWays) {
    // A millisecond is 10,000 units. The value is a whole number of milliseconds, the finest step
    // SYSTEMTIME holds, so the way back can be exact.
    const long long value = FileTimeOfUtc(2024, 2, 29, 23, 5, 9) + 123 * 10000;
    const SYSTEMTIME t = CTimeHelper::Int64ToSystemTime(value);
    EXPECT_EQ(t.wYear, 2024);
    EXPECT_EQ(t.wMonth, 2);
    EXPECT_EQ(t.wDay, 29);
    EXPECT_EQ(t.wDayOfWeek, 4);  // a Thursday
    EXPECT_EQ(t.wHour, 23);
    EXPECT_EQ(t.wMinute, 5);
    EXPECT_EQ(t.wSecond, 9);
    EXPECT_EQ(t.wMilliseconds, 123);
    EXPECT_EQ(CTimeHelper::SystemTimeToInt64(t), value);

    // wDayOfWeek stays 0, a Sunday, although this date was a Thursday; the conversion is expected
    // to ignore it.
    SYSTEMTIME epoch{};
    epoch.wYear = 1970;
    epoch.wMonth = 1;
    epoch.wDay = 1;
    EXPECT_EQ(CTimeHelper::SystemTimeToInt64(epoch), ketu::os::kFileTimeUnixEpoch);
}

// Refusal shows only in the result: zeroed fields in one direction, 0 in the other.
TEST(SystemTimeTest, RefusedValuesGiveZero) {
    const SYSTEMTIME refused = CTimeHelper::Int64ToSystemTime(-5);
    EXPECT_EQ(refused.wYear, 0);
    EXPECT_EQ(refused.wMonth, 0);
    EXPECT_EQ(refused.wDay, 0);
    SYSTEMTIME bad{};
    bad.wYear = 2024;
    bad.wMonth = 13;
    bad.wDay = 1;
    EXPECT_EQ(CTimeHelper::SystemTimeToInt64(bad), 0);
}

// Tests the checkers themselves, since the local time tests rely on them. A current time such as
// 2024-12-31 10:10:10 looks the same in both forms and could not show a checker that accepts too
// much.
TEST(TimeTextTest, PaddingCheckersTellTheFormsApart) {
    EXPECT_TRUE(IsPaddedDate("2024-03-05"));
    EXPECT_FALSE(IsPaddedDate("2024-3-5"));
    EXPECT_TRUE(IsUnpaddedDateTime("2024-3-5 9:7:3"));
    EXPECT_TRUE(IsUnpaddedDateTime("2024-12-31 0:0:0"));
    EXPECT_FALSE(IsUnpaddedDateTime("2024-03-05 9:7:3"));
    EXPECT_FALSE(IsUnpaddedDateTime("2024-3-5 09:07:03"));
    EXPECT_FALSE(IsUnpaddedDateTime("2024-3-5"));
}

// Part days are cut off: 2.5 days give 2, and one unit short of a day gives 0. Equal or reversed
// times give 10 instead. The last span is 2^64 - 1 units, too large for a signed difference, and
// comes to 21350398 days.
TEST(TimespanTest, WholeDaysOrTenWhenNotLater) {
    const long long base = FileTimeOfUtc(2024, 3, 5, 12, 0, 0);
    const struct {
        long long later, earlier;
        std::uint64_t days;
    } cases[] = {
        {base + kUnitsPerDay * 5 / 2, base, 2},
        {base, base, 10},
        {base - kUnitsPerDay * 3, base, 10},
        {base + kUnitsPerDay, base, 1},
        {base + kUnitsPerDay - 1, base, 0},
        {base + 40 * kUnitsPerDay + kUnitsPerSecond, base, 40},
        // The whole signed range does not overflow.
        {LLONG_MAX, LLONG_MIN, 18446744073709551615ULL / 864000000000ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CTimeHelper::CompareTimespanFormatDays(c.later, c.earlier), c.days)
            << c.later << " " << c.earlier;
    }
}

TEST_F(TimeHelperLocalTest, DateIsPaddedAndLocal) {
    AtOneSecond([] { return CTimeHelper::GetCurrentDate(); },
                [](const std::string& date, time_t now) {
                    // Builds the expected text from the very second in which the helper ran, so a
                    // change of day cannot cause a mismatch.
                    tm local{};
                    localtime_r(&now, &local);
                    char expected[32];
                    strftime(expected, sizeof expected, "%Y-%m-%d", &local);
                    EXPECT_EQ(date, expected);
                    EXPECT_TRUE(IsPaddedDate(date)) << date;
                });
}

TEST_F(TimeHelperLocalTest, DateTimeIsLocalAndUnpadded) {
    AtOneSecond([] { return CTimeHelper::GetCurrentDateTime(); },
                [](const std::string& text, time_t now) {
                    tm local{};
                    localtime_r(&now, &local);
                    char expected[64];
                    // Plain %d adds no leading zeros, which is the form expected here.
                    std::snprintf(expected, sizeof expected, "%d-%d-%d %d:%d:%d",
                                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                  local.tm_hour, local.tm_min, local.tm_sec);
                    EXPECT_EQ(text, expected);
                    EXPECT_TRUE(IsUnpaddedDateTime(text)) << text;
                });
}

TEST_F(TimeHelperLocalTest, LocalSystemTimeFollowsTheTimeZone) {
    AtOneSecond([] { return CTimeHelper::GetLocalSystemTime(); },
                [](const SYSTEMTIME& local, time_t now) {
                    tm utc{};
                    gmtime_r(&now, &utc);
                    // The modulo carries past midnight: 20:00 UTC is hour 4 locally. The offset is
                    // whole hours, so minutes and seconds match UTC.
                    EXPECT_EQ(local.wHour, (utc.tm_hour + 8) % 24);
                    EXPECT_EQ(local.wMinute, utc.tm_min);
                    EXPECT_EQ(local.wSecond, utc.tm_sec);
                });
}

}  // namespace
