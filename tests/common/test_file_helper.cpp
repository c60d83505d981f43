/*
 * Checks the static file helpers against real files: reading, writing by disposition, MD5 digests,
 * sizes, version numbers and file times. Tests prepare files in a temporary folder, call a helper
 * and then look at the disk as well as at the result, because some calls create, keep or delete
 * files as a side effect. Time tests pin the process time zone before anything else, since the
 * records they compare hold local time. The case of a file that can't be opened for writing runs
 * through RunWithoutRoot, which hands back one number that names the first failed check.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "PwCommon/AudioFileInfo.h"
#include "PwCommon/FileHelper.h"
#include "ketu/os/module.h"
#include "ketu/os/systemtime.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

namespace {

using testsupport::FileExists;
using testsupport::kCannotDropRoot;
using testsupport::RunWithoutRoot;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using ZRPW::CFileHepler;

// Sets a fixed time zone (UTC+8, no daylight saving) for one test and restores the old one.
class FixedTimeZone {
public:
    // POSIX counts offsets west of Greenwich as positive, so "KTT-8" lies eight hours ahead of
    // UTC. The C library takes up the changed variable with tzset().
    FixedTimeZone() {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        // The text is copied because the later setenv() may invalidate the pointer getenv()
        // returned.
        if (old) old_ = old;
        setenv("TZ", "KTT-8", 1);
        tzset();
    }
    // Being a destructor, this also runs when an ASSERT leaves the test early. A variable that was
    // not set before is removed again, since an empty TZ is not the same as none.
    ~FixedTimeZone() {
        if (hadOld_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool hadOld_ = false;
    std::string old_;
};

// An expected local time with the full year and months counted from 1, as SYSTEMTIME has them.
struct Wall {
    int year, month, day, hour, minute, second, ms;
};

// Compares field by field without stopping, so one run reports every field that is wrong. The day
// of the week is not compared.
void ExpectWall(const SYSTEMTIME& t, const Wall& w) {
    EXPECT_EQ(t.wYear, w.year);
    EXPECT_EQ(t.wMonth, w.month);
    EXPECT_EQ(t.wDay, w.day);
    EXPECT_EQ(t.wHour, w.hour);
    EXPECT_EQ(t.wMinute, w.minute);
    EXPECT_EQ(t.wSecond, w.second);
    EXPECT_EQ(t.wMilliseconds, w.ms);
}

// Turns a UTC calendar time into a timespec. timegm() ignores TZ, so the result stays the same
// while FixedTimeZone is active; mktime() would shift it by eight hours.
timespec UtcSeconds(int year, int month, int day, int hour, int minute, int second, long ns) {
    tm parts{};
    // A tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return timespec{timegm(&parts), ns};
}

TEST(AudioFileInfoTest, CopiesAllFourFields) {
    ZRPW::PWAudioFileInfo empty;
    EXPECT_TRUE(empty.filename.empty() && empty.url.empty() && empty.filepath.empty() &&
                empty.createtime.empty());

    ZRPW::PWAudioFileInfo info;
    info.filename = "k1";
    info.url = "http://127.0.0.1/a.mp3";
    info.filepath = "/tmp/cache/k1";
    info.createtime = "1709600823000";
    ZRPW::PWAudioFileInfo copy(info);
    ZRPW::PWAudioFileInfo assigned;
    assigned = info;
    // Copy construction and assignment are separate operations, so both results go through the
    // same checks.
    for (const ZRPW::PWAudioFileInfo* other : {&copy, &assigned}) {
        EXPECT_EQ(other->filename, "k1");
        EXPECT_EQ(other->url, "http://127.0.0.1/a.mp3");
        EXPECT_EQ(other->filepath, "/tmp/cache/k1");
        EXPECT_EQ(other->createtime, "1709600823000");
    }
}

TEST(ReadDataTest, MissingFileIsCreatedEmpty) {
    TempDir dir;
    // Old text in the string shows that a successful read of an empty file clears it.
    std::string out = "stale";
    EXPECT_EQ(CFileHepler::ReadDataByFilePath(dir.file("new.bin"), out), 1);
    EXPECT_EQ(out, "");
    ASSERT_TRUE(FileExists(dir.file("new.bin")));
    EXPECT_EQ(ReadFileBytes(dir.file("new.bin")), "");
}

TEST(ReadDataTest, ReadsBinaryContentWhole) {
    TempDir dir;
    std::string content;
    // Because 7 and 256 share no factor, the low byte takes all 256 values before repeating, zero
    // bytes included. For example, i = 37 gives 259, stored as 3.
    for (int i = 0; i < 300000; ++i) content.push_back(static_cast<char>(i * 7));
    const std::string path = dir.write("data.bin", content);
    std::string out;
    EXPECT_EQ(CFileHepler::ReadDataByFilePath(path, out), 1);
    EXPECT_EQ(out, content);
}

TEST(ReadDataTest, FolderIsNotReadAndOutStaysUntouched) {
    TempDir dir;
    std::string out = "keep";
    // Unlike a missing file, a folder gives 0, and the caller's string keeps its old text.
    EXPECT_EQ(CFileHepler::ReadDataByFilePath(dir.path(), out), 0);
    EXPECT_EQ(out, "keep");
}

// One row of the table: the file before the call, the disposition, and the result and file
// expected afterwards. Null pointers keep "no file" apart from "an empty file".
struct WriteCase {
    const char* name;
    unsigned disposition;
    const char* existing;  // nullptr: no file before
    int result;
    const char* contentAfter;  // nullptr: no file after
};

TEST(WriteDataTest, DispositionDecidesBetweenReplaceAndAppend) {
    const WriteCase cases[] = {
        {"create-always replaces", CREATE_ALWAYS, "old content", 1, "new"},
        {"create-always creates", CREATE_ALWAYS, nullptr, 1, "new"},
        {"open-always appends", OPEN_ALWAYS, "old", 1, "oldnew"},
        {"open-always creates", OPEN_ALWAYS, nullptr, 1, "new"},
        {"open-existing needs the file", OPEN_EXISTING, nullptr, 0, nullptr},
        {"open-existing appends", OPEN_EXISTING, "old", 1, "oldnew"},
        {"create-new refuses an existing file", CREATE_NEW, "old", 0, "old"},
        {"unknown disposition", 99, nullptr, 0, nullptr},
    };
    for (const auto& c : cases) {
        for (const bool stringForm : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (stringForm ? " (string)" : " (bytes)"));
            // Both overloads get a new folder for each row; otherwise the file left by the first
            // would turn a "creates" case into a "replaces" case for the second.
            TempDir dir;
            const std::string path = dir.file("out.txt");
            if (c.existing) dir.write("out.txt", c.existing);
            char bytes[] = "new-and-more";  // only the first three bytes are written
            const int result =
                stringForm ? CFileHepler::WriteDataToFile(std::string("new"), path, c.disposition)
                           : CFileHepler::WriteDataToFile(bytes, 3, path, c.disposition);
            EXPECT_EQ(result, c.result);
            if (c.contentAfter) {
                EXPECT_EQ(ReadFileBytes(path), c.contentAfter);
            } else {
                // A refused call must not leave an empty file behind either.
                EXPECT_FALSE(FileExists(path));
            }
        }
    }
}

TEST(WriteDataTest, KeepsEmbeddedZeroBytesAndRefusesNegativeLength) {
    TempDir dir;
    const std::string path = dir.file("zeros.bin");
    // The explicit length is needed: built from the literal alone, the string would end at the
    // first zero byte and hold just "a".
    const std::string data("a\0b\0c", 5);
    EXPECT_EQ(CFileHepler::WriteDataToFile(data, path, CREATE_ALWAYS), 1);
    EXPECT_EQ(ReadFileBytes(path), data);
    char bytes[] = "xyz";
    // OPEN_ALWAYS would append to the existing file, so unchanged content shows that nothing was
    // written for the negative length.
    EXPECT_EQ(CFileHepler::WriteDataToFile(bytes, -1, path, OPEN_ALWAYS), 0);
    EXPECT_EQ(ReadFileBytes(path), data);
}

TEST(FileMd5Test, DigestsContentAsLowerCaseHex) {
    const struct {
        std::string content;
        const char* md5;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {std::string("a\0b\xff", 4), "0dd4df5b5be53b9566c53387ec9a7bac"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},  // several read pieces
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.write("f.bin", c.content);
        EXPECT_EQ(CFileHepler::GetFileMd5(path, ""), c.md5) << c.content.size() << " bytes";
    }
}

TEST(FileSizeTest, SizeOfOpenableFileAndCopyPathIsCleared) {
    TempDir dir;
    const std::string path = dir.write("f.bin", std::string(12345, 'x'));
    EXPECT_EQ(CFileHepler::GetFileSize(path, ""), 12345u);
    // A file left at the copy path is removed even when the copy was not needed.
    const std::string copy = dir.write("stale.copy", "stale");
    EXPECT_EQ(CFileHepler::GetFileSize(path, copy), 12345u);
    EXPECT_FALSE(FileExists(copy));
    // A missing file is created, as the reading open does.
    EXPECT_EQ(CFileHepler::GetFileSize(dir.file("missing"), ""), 0u);
    EXPECT_TRUE(FileExists(dir.file("missing")));
}

// The helper clears the copy path, so it has to notice when that path is the measured file.
// Comparing the texts is not enough: "/./f.bin" spells the same file differently, and missing that
// would delete the payload.
TEST(FileSizeTest, CopyPathNamingTheFileItselfLeavesItAlone) {
    TempDir dir;
    const std::string path = dir.write("f.bin", "payload");
    EXPECT_EQ(CFileHepler::GetFileSize(path, path), 7u);
    EXPECT_EQ(CFileHepler::GetFileSize(path, dir.path() + "/./f.bin"), 7u);
    EXPECT_EQ(ReadFileBytes(path), "payload");
}

// A root-owned read-only file: it can be read but not opened for reading and writing, which
// is what the copy fallback exists for.
class UnwritableFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The unprivileged user must be able to create and delete copies in this folder, which
        // depends on the folder's mode and not on the file's.
        ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
        path_ = dir_.write("locked.mp3", content_);
        // The mode is changed after writing. Root would get past these bits, which is why the test
        // body has to drop its rights.
        ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
    }

    TempDir dir_;
    std::string path_;
    const std::string content_ = "locked audio bytes";
    const std::string md5_ = "2a891f64e06e766509d12c36a27a4f66";
};

TEST_F(UnwritableFileTest, CopyFallbackReadsTheCopy) {
    const std::string md5Copy = dir_.file("md5.copy");
    const std::string sizeCopy = dir_.file("size.copy");
    dir_.write("size.copy", "stale");
    // The stale copy belongs to the user running the test, so others need write permission to
    // replace its content.
    ASSERT_EQ(chmod(sizeCopy.c_str(), 0666), 0);

    // Each check has its own number and the first failure decides the verdict: 5 means the digest
    // of the copy was right but the copy itself was gone. The order matters, since check 5 reads
    // the file that check 4 had made.
    const int verdict = RunWithoutRoot([&]() -> int {
        std::string out = "keep";
        if (CFileHepler::ReadDataByFilePath(path_, out) != 0 || out != "keep") return 2;
        if (!CFileHepler::GetFileMd5(path_, "").empty()) return 3;
        if (CFileHepler::GetFileMd5(path_, md5Copy) != md5_) return 4;
        if (ReadFileBytes(md5Copy) != content_) return 5;  // the digest's copy stays
        if (CFileHepler::GetFileSize(path_, "") != 0) return 6;
        if (CFileHepler::GetFileSize(path_, sizeCopy) != content_.size()) return 7;
        if (FileExists(sizeCopy)) return 8;  // the size's copy goes
        return 0;
    });
    if (verdict == kCannotDropRoot) GTEST_SKIP() << "can't switch to an unprivileged user";
    EXPECT_EQ(verdict, 0) << "2 read, 3 digest without copy, 4 digest of copy, 5 copy kept, "
                             "6 size without copy, 7 size of copy, 8 copy removed";
    EXPECT_EQ(ReadFileBytes(path_), content_);
}

TEST(FileVersionTest, OurLibraryCarriesTheProjectVersion) {
    // Finds the library through the address of one of its functions, so the file examined is the
    // one loaded in this process.
    const std::string library =
        ketu::os::ModulePathOf(reinterpret_cast<const void*>(&CFileHepler::GetFileVersion));
    // If the helper were linked into the test program itself, the address would lead to the
    // program and the version checks below would look at the wrong file.
    ASSERT_NE(library.find("libPwCommon.so"), std::string::npos) << library;
    EXPECT_EQ(CFileHepler::GetExeFileVersion(library), KETU_EXPECTED_VERSION);

    unsigned a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(std::sscanf(KETU_EXPECTED_VERSION, "%u.%u.%u.%u", &a, &b, &c, &d), 4);
    EXPECT_EQ(CFileHepler::GetFileVersion(library), ((a * 256 + b) * 256 + c) * 256 + d);
}

TEST(FileVersionTest, FilesWithoutTheNoteHaveNoVersion) {
    TempDir dir;
    const std::string text = dir.write("plain.txt", "not a program");
    // A file of another kind, a path to nothing and an empty path all give the same answer, so a
    // caller can't tell them apart by it.
    for (const std::string& path : {text, dir.file("missing"), std::string()}) {
        EXPECT_EQ(CFileHepler::GetExeFileVersion(path), "") << path;
        EXPECT_EQ(CFileHepler::GetFileVersion(path), 0u) << path;
    }
    EXPECT_EQ(CFileHepler::GetCurrentProcessFileVersion(),
              CFileHepler::GetExeFileVersion(ketu::os::ModulePath()));
}

TEST(FileTimeTest, TimesComeBackInLocalTime) {
    FixedTimeZone zone;
    TempDir dir;
    // Taken before the file exists; together with the later reading it brackets the creation time,
    // which the test can't set itself.
    const auto before = std::chrono::system_clock::now();
    const std::string path = dir.write("t.bin", "x");
    // utimensat() expects the access time first. The two values differ so that swapped outputs
    // would show, and 20:00 UTC on 31 December falls on 1 January at 04:00 local time, which makes
    // day, month and year all carry over.
    const timespec times[2] = {UtcSeconds(2023, 12, 31, 20, 0, 0, 0),        // access
                               UtcSeconds(2024, 3, 5, 1, 7, 3, 250000000)};  // write
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    SYSTEMTIME created{}, written{}, accessed{};
    ASSERT_EQ(CFileHepler::GetFileTimeInfo(path, &created, &written, &accessed), 1);
    const auto after = std::chrono::system_clock::now();
    ExpectWall(written, {2024, 3, 5, 9, 7, 3, 250});
    ExpectWall(accessed, {2024, 1, 1, 4, 0, 0, 0});

    // Birth time where the file system keeps one, else the status change (utimensat's): now.
    const auto toLocalUnits = [](std::chrono::system_clock::time_point t) {
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch());
        // The created record holds local time, so the bounds are moved by the same eight hours,
        // 28800 seconds.
        return ketu::os::UnixToFileTime(s.count() + 8 * 3600);
    };
    const long long createdUnits = ZRPW::CTimeHelper::SystemTimeToInt64(created);
    // Two seconds of slack on either side absorb the cut to whole seconds and coarser file system
    // clocks.
    EXPECT_GE(createdUnits, toLocalUnits(before) - 2 * ketu::os::kFileTimeUnitsPerSecond);
    EXPECT_LE(createdUnits, toLocalUnits(after) + 2 * ketu::os::kFileTimeUnitsPerSecond);

    SYSTEMTIME onlyWrite{};
    // A null pointer leaves out a time the caller doesn't want.
    EXPECT_EQ(CFileHepler::GetFileTimeInfo(path, nullptr, &onlyWrite, nullptr), 1);
    ExpectWall(onlyWrite, {2024, 3, 5, 9, 7, 3, 250});
}

TEST(FileTimeTest, FoldersWorkAndMissingFilesLeaveRecordsAlone) {
    FixedTimeZone zone;
    TempDir dir;
    const timespec times[2] = {UtcSeconds(2020, 2, 29, 16, 30, 0, 0),
                               UtcSeconds(2020, 2, 29, 16, 30, 0, 0)};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.path().c_str(), times, 0), 0);
    SYSTEMTIME written{};
    EXPECT_EQ(CFileHepler::GetFileTimeInfo(dir.path(), nullptr, &written, nullptr), 1);
    // 16:30 UTC on 29 February 2020 plus eight hours is 00:30 on 1 March, so the conversion
    // crosses a leap day.
    ExpectWall(written, {2020, 3, 1, 0, 30, 0, 0});

    SYSTEMTIME records[3];
    // With a non-zero fill, a call that merely zeroed the records on failure would be caught too.
    std::memset(records, 0xAB, sizeof records);
    SYSTEMTIME untouched[3];
    std::memcpy(untouched, records, sizeof records);
    EXPECT_EQ(
        CFileHepler::GetFileTimeInfo(dir.file("missing"), &records[0], &records[1], &records[2]),
        0);
    EXPECT_EQ(std::memcmp(records, untouched, sizeof records), 0);
}

TEST(FileTimeTest, ProgramModifyTimeIsItsFileTime) {
    FixedTimeZone zone;
    struct stat st {};
    ASSERT_EQ(stat(ketu::os::ModulePath().c_str(), &st), 0);
    tm local{};
    ASSERT_NE(localtime_r(&st.st_mtime, &local), nullptr);
    const SYSTEMTIME t = CFileHepler::GetCurrentProcessModifyTime();
    // The expected time is computed from stat() because it changes with each build. Nanoseconds
    // are cut, not rounded, to milliseconds: 999999999 gives 999.
    ExpectWall(t, {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min, local.tm_sec, static_cast<int>(st.st_mtim.tv_nsec / 1000000)});
}

}  // namespace
