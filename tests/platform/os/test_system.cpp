/*
 * Checks the platform layer's small services: module paths, version notes, special folders, GUIDs,
 * ticks, time conversion and events. The tests share no fixture, but the environment is common to
 * the whole process, so those that change variables do it in a scope or put the old value back.
 * The module and version tests also depend on the build's layout: the program's name, and
 * libPwCommon.so in the same folder. The time tests turn a 64-bit count into calendar fields and
 * back, so an error in either direction shows.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "ketu/os/clock.h"
#include "ketu/os/event.h"
#include "ketu/os/guid.h"
#include "ketu/os/module.h"
#include "ketu/os/special_folders.h"
#include "ketu/os/systemtime.h"
#include "ketu/os/version_note.h"
#include "testsupport/Environment.h"
#include "testsupport/TempDir.h"

namespace {

using namespace std::chrono_literals;

// Code of the test program itself.
int InProgram() {
    return 0;
}

TEST(ModuleTest, PathsOfProgramAndLibrary) {
    const std::string self = ketu::os::ModulePath();
    EXPECT_EQ(self.substr(self.rfind('/') + 1), "test_platform_os");
    // ModulePathOf finds the file that holds an address, so a function of this program must lead
    // back to the program itself.
    EXPECT_EQ(ketu::os::ModulePathOf(reinterpret_cast<const void*>(&InProgram)), self);
    // The platform layer is one shared library, not a copy inside each binary.
    const std::string platform =
        ketu::os::ModulePathOf(reinterpret_cast<const void*>(&ketu::os::ModulePath));
    // Compares just the 12 characters of "libKetuOs.so", so a version suffix behind them does no
    // harm.
    EXPECT_EQ(platform.substr(platform.rfind('/') + 1, 12), "libKetuOs.so") << platform;
    EXPECT_NE(ketu::os::ModulePathOf(reinterpret_cast<const void*>(&::getpid)).find("libc"),
              std::string::npos);
}

TEST(VersionNoteTest, ReadsOurNoteAndRefusesOthers) {
    // Our libraries are built beside the test programs.
    const std::string self = ketu::os::ModulePath();
    const std::string library = self.substr(0, self.rfind('/')) + "/libPwCommon.so";
    const auto version = ketu::os::ReadVersionNote(library);
    // Stops here when there is no note, since the next check dereferences the result.
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(*version, (ketu::os::FileVersion{KETU_VERSION_MAJOR, KETU_VERSION_MINOR,
                                               KETU_VERSION_PATCH, KETU_VERSION_TWEAK}));

    testsupport::TempDir dir;
    EXPECT_FALSE(ketu::os::ReadVersionNote(dir.write("text", "not an elf file")));
    // Only the four magic bytes, with no header behind them. The literal is split because the E
    // would otherwise be read as another hex digit of \x7f.
    EXPECT_FALSE(ketu::os::ReadVersionNote(dir.write("short",
                                                     "\x7f"
                                                     "ELF")));
    EXPECT_FALSE(ketu::os::ReadVersionNote(dir.file("missing")));
    EXPECT_FALSE(ketu::os::ReadVersionNote("/bin/sh"));  // ELF without our note
}

TEST(SpecialFolderTest, XdgVariablesAndRuntimeFolder) {
    testsupport::TempDir dir;
    {
        testsupport::ScopedEnv data("XDG_DATA_HOME", dir.path());
        // The XDG rules accept absolute paths only, so this value must be passed over in favour of
        // .config in the home folder.
        testsupport::ScopedEnv config("XDG_CONFIG_HOME", std::string("relative/ignored"));
        EXPECT_EQ(ketu::os::SpecialFolder(ketu::os::CSIDL_LOCAL_APPDATA), dir.path());
        EXPECT_EQ(ketu::os::AppDataFolder(), ketu::os::HomeFolder() + "/.config");
        // An unknown folder number gives an empty string, not some default folder.
        EXPECT_EQ(ketu::os::SpecialFolder(0x1234), "");
    }

    testsupport::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", dir.path());
    // The temporary folder starts out empty, so RuntimeFolder must create "ketu" itself for the
    // stat below to succeed.
    const std::string runtime = ketu::os::RuntimeFolder();
    EXPECT_EQ(runtime, dir.path() + "/ketu");
    struct stat st {};
    ASSERT_EQ(stat(runtime.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. Group and others must have no
    // access at all.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A folder of that name that is a link to elsewhere is refused.
    rmdir(runtime.c_str());
    // /tmp is a real folder, so a check that follows links would accept it. The link itself has to
    // be noticed.
    ASSERT_EQ(symlink("/tmp", runtime.c_str()), 0);
    EXPECT_EQ(ketu::os::RuntimeFolder(), "");
}

TEST(GuidTest, VersionFourAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        ketu::os::Guid g{};
        ASSERT_TRUE(ketu::os::CreateGuid(g));
        // The version is in the top four bits: a data3 of 0x4A3F shifted right by 12 leaves 4.
        EXPECT_EQ(g.data3 >> 12, 4);
        // The top two bits must be 1 and 0, so the byte lies between 0x80 and 0xBF: 0xA7 & 0xC0 is
        // 0x80.
        EXPECT_EQ(g.data4[0] & 0xC0, 0x80);
        // The set compares the raw bytes, so a repeated GUID would leave it with fewer than 100
        // entries.
        seen.insert(std::string(reinterpret_cast<const char*>(&g), sizeof g));
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(TickCountTest, AdvancesInMilliseconds) {
    const auto before = ketu::os::GetTickCount();
    std::this_thread::sleep_for(30ms);
    const auto elapsed = ketu::os::GetTickCount() - before;  // unsigned: survives a wrap
    EXPECT_GE(elapsed, 30u);
    // The upper bound catches a wrong unit: in microseconds the 30 ms sleep would count as 30000.
    // It still leaves a slow machine plenty of time.
    EXPECT_LT(elapsed, 5000u);
}

// Pairs a FILETIME count with its calendar fields. The day of the week is the third field, ahead
// of the day, and counts from Sunday as 0: {2024, 2, 4, 29, ...} is Thursday the 29th.
struct FileTimeCase {
    std::int64_t value;
    SYSTEMTIME expected;
};

TEST(SystemTimeTest, FileTimeConversionsBothWays) {
    // Covers the zero of the scale, the Unix epoch, a leap day with a fraction and the last second
    // of 2099. The second argument of UnixToFileTime is in nanoseconds: 250000000 becomes the 250
    // in the milliseconds field.
    const FileTimeCase cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
        {ketu::os::kFileTimeUnixEpoch, {1970, 1, 4, 1, 0, 0, 0, 0}},
        // 2024-02-29 13:45:30.250 UTC, a Thursday
        {ketu::os::UnixToFileTime(1709214330, 250000000), {2024, 2, 4, 29, 13, 45, 30, 250}},
        {ketu::os::UnixToFileTime(4102444799), {2099, 12, 4, 31, 23, 59, 59, 0}},
    };
    for (const auto& c : cases) {
        SYSTEMTIME st{};
        ASSERT_TRUE(ketu::os::FileTimeToSystemTime(ketu::os::Int64ToFileTime(c.value), st));
        EXPECT_EQ(st.wYear, c.expected.wYear);
        EXPECT_EQ(st.wMonth, c.expected.wMonth);
        EXPECT_EQ(st.wDayOfWeek, c.expected.wDayOfWeek) << c.value;
        EXPECT_EQ(st.wDay, c.expected.wDay);
        EXPECT_EQ(st.wHour, c.expected.wHour);
        EXPECT_EQ(st.wMinute, c.expected.wMinute);
        EXPECT_EQ(st.wSecond, c.expected.wSecond);
        EXPECT_EQ(st.wMilliseconds, c.expected.wMilliseconds);
        FILETIME back{};
        // The way back must be exact. It can be, because each value is a whole number of
        // milliseconds, the finest step that SYSTEMTIME holds.
        ASSERT_TRUE(ketu::os::SystemTimeToFileTime(st, back));
        EXPECT_EQ(ketu::os::FileTimeToInt64(back), c.value);
    }
    SYSTEMTIME st{};
    EXPECT_FALSE(ketu::os::FileTimeToSystemTime(ketu::os::Int64ToFileTime(-1), st));
    FILETIME ft{};
    // 2023 is no leap year, so February 29 must be refused, not carried over to March 1.
    EXPECT_FALSE(ketu::os::SystemTimeToFileTime({2023, 2, 0, 29, 0, 0, 0, 0}, ft));
    // One day before the scale begins in 1601, so the count would be negative.
    EXPECT_FALSE(ketu::os::SystemTimeToFileTime({1600, 12, 0, 31, 0, 0, 0, 0}, ft));
}

TEST(SystemTimeTest, LocalFileTimeFollowsTimeZone) {
    const char* old = std::getenv("TZ");
    // Copied before setenv, which may overwrite or free the text that getenv pointed to.
    // Afterwards old only serves to tell whether TZ was set.
    const std::string saved = old ? old : "";
    setenv("TZ", "Asia/Shanghai", 1);
    // Makes the C library read TZ again; changing the variable alone need not affect later
    // conversions.
    tzset();
    FILETIME local{};
    const FILETIME utc = ketu::os::Int64ToFileTime(ketu::os::UnixToFileTime(1700000000));
    ASSERT_TRUE(ketu::os::FileTimeToLocalFileTime(utc, local));
    // Shanghai is 8 hours ahead of UTC without daylight saving, so the difference is 28800 seconds
    // on any date of this period.
    EXPECT_EQ(ketu::os::FileTimeToInt64(local) - ketu::os::FileTimeToInt64(utc),
              8 * 3600 * ketu::os::kFileTimeUnitsPerSecond);
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // missing is removed again, not set to "".
    if (old) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(EventTest, AutoResetWakesOneWaiterOnce) {
    ketu::os::Event event(ketu::os::Event::Reset::Auto);
    EXPECT_FALSE(event.Wait(10));
    event.Set();
    // This wait uses up the signal, so the next one has to fail although nobody reset the event.
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, ManualResetStaysSignalledForEveryWaiter) {
    ketu::os::Event event(ketu::os::Event::Reset::Manual);
    std::atomic<int> woken{0};
    std::thread a([&] { woken += event.Wait(5000) ? 1 : 0; });
    std::thread b([&] { woken += event.Wait(5000) ? 1 : 0; });
    // May run before either thread waits. A manual event stays set, so a late waiter still gets
    // through and the count reaches 2 in both orders.
    event.Set();
    a.join();
    b.join();
    EXPECT_EQ(woken, 2);
    EXPECT_TRUE(event.IsSignalled());
    event.ResetEvent();
    EXPECT_FALSE(event.Wait(0));
}

}  // namespace
