/*
 * Checks the file, folder and settings helpers against real files in temporary folders. The file
 * tests look at what is left on disk as well as at the result, because a refused call must not
 * create or change anything. The settings tests pick their file through an environment variable,
 * which belongs to the whole process, so they unset it when done.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "ketu/os/file.h"
#include "ketu/os/settings.h"
#include "testsupport/TempDir.h"

namespace {

using ketu::os::Access;
using testsupport::ReadFileBytes;

// One row pairs a disposition and a starting state with the expected result and the content left
// behind.
struct DispositionCase {
    unsigned disposition;
    bool fileExists;
    bool opens;
    std::string contentAfter;  // "-" when no file is expected
};

TEST(OpenFileTest, DispositionsMatchTheirMeaning) {
    const DispositionCase cases[] = {
        {CREATE_NEW, false, true, ""},          {CREATE_NEW, true, false, "old"},
        {CREATE_ALWAYS, false, true, ""},       {CREATE_ALWAYS, true, true, ""},
        {OPEN_EXISTING, false, false, "-"},     {OPEN_EXISTING, true, true, "old"},
        {OPEN_ALWAYS, false, true, ""},         {OPEN_ALWAYS, true, true, "old"},
        {TRUNCATE_EXISTING, false, false, "-"}, {TRUNCATE_EXISTING, true, true, ""},
    };
    for (const auto& c : cases) {
        // A new folder for each row, so a file made by one row can't pass for an existing one in
        // the next.
        testsupport::TempDir dir;
        const std::string path = dir.file("f");
        if (c.fileExists) dir.write("f", "old");
        const int fd = ketu::os::OpenFile(path, c.disposition, Access::ReadWrite);
        EXPECT_EQ(fd >= 0, c.opens) << c.disposition << " exists=" << c.fileExists;
        if (fd >= 0) close(fd);
        if (c.contentAfter == "-") {
            EXPECT_FALSE(testsupport::FileExists(path));
        } else {
            // This also covers refused opens: CREATE_NEW on an existing file must leave "old" in
            // place.
            EXPECT_EQ(ReadFileBytes(path), c.contentAfter) << c.disposition;
        }
    }
}

TEST(OpenFileTest, RefusesFoldersAndUnknownDispositions) {
    testsupport::TempDir dir;
    EXPECT_LT(ketu::os::OpenFile(dir.path(), OPEN_EXISTING, Access::Read), 0);
    EXPECT_LT(ketu::os::OpenFile(dir.file("x"), 99, Access::ReadWrite), 0);
    // The unknown value must be turned down before the file is created.
    EXPECT_FALSE(testsupport::FileExists(dir.file("x")));
}

TEST(CopyFileTest, CopiesOnlyOntoNothing) {
    testsupport::TempDir dir;
    const std::string from = dir.write("from", std::string(200000, 'z'));
    EXPECT_TRUE(ketu::os::CopyFileNoOverwrite(from, dir.file("to")));
    EXPECT_EQ(ReadFileBytes(dir.file("to")), std::string(200000, 'z'));
    dir.write("taken", "keep");
    EXPECT_FALSE(ketu::os::CopyFileNoOverwrite(from, dir.file("taken")));
    EXPECT_EQ(ReadFileBytes(dir.file("taken")), "keep");
    EXPECT_FALSE(ketu::os::CopyFileNoOverwrite(dir.file("missing"), dir.file("other")));
    // A missing source must not leave an empty target behind.
    EXPECT_FALSE(testsupport::FileExists(dir.file("other")));
}

TEST(FolderWalkTest, ListsEveryEntryWithItsKind) {
    testsupport::TempDir dir;
    dir.write("a.mp3", "1");
    mkdir(dir.file("sub").c_str(), 0755);
    // The link points to a real folder, so following it would put it among the folders.
    ASSERT_EQ(symlink("/tmp", dir.file("link").c_str()), 0);
    ketu::os::FolderWalk walk(dir.path());
    ASSERT_TRUE(walk.IsOpen());
    std::set<std::string> folders, files;
    ketu::os::FindData entry;
    while (walk.Next(entry)) {
        (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? folders : files)
            .insert(entry.cFileName);
    }
    // The "." and ".." entries are reported too, so a caller that descends into subfolders has to
    // skip them or it will loop.
    EXPECT_EQ(folders, (std::set<std::string>{".", "..", "sub"}));
    // A link to a folder is not walked into as one.
    EXPECT_EQ(files, (std::set<std::string>{"a.mp3", "link"}));

    ketu::os::FolderWalk missing(dir.file("nope"));
    EXPECT_FALSE(missing.IsOpen());
    // Next on a walk that didn't open just returns false, so a plain while loop ends at once.
    EXPECT_FALSE(missing.Next(entry));
}

TEST(SettingsTest, ReadsKeysFromTheNamedFile) {
    testsupport::TempDir dir;
    const std::string file = dir.write("ketu.ini",
                                       "# comment\n"
                                       " geo.host = geo.example:8080 \n"
                                       "url=http://127.0.0.1/a=b\n"
                                       "broken line\n");
    setenv("KETU_SETTINGS_FILE", file.c_str(), 1);
    EXPECT_EQ(ketu::os::SettingsFilePath(), file);
    // Blanks around both the key and the value are dropped.
    EXPECT_EQ(ketu::os::GetSetting("geo.host", "x"), "geo.example:8080");
    // Only the first '=' separates key from value; the one in the address stays.
    EXPECT_EQ(ketu::os::GetSetting("url", "x"), "http://127.0.0.1/a=b");
    EXPECT_EQ(ketu::os::GetSetting("missing", "fallback"), "fallback");
    // The new path takes effect on the next call, so values from the earlier file must not be
    // kept.
    setenv("KETU_SETTINGS_FILE", dir.file("absent.ini").c_str(), 1);
    EXPECT_EQ(ketu::os::GetSetting("geo.host", "fallback"), "fallback");
    unsetenv("KETU_SETTINGS_FILE");
    EXPECT_NE(ketu::os::SettingsFilePath().find("/ketu.ini"), std::string::npos);
}

// The range is 1 to 1000 and the fallback is 7, a number no row supplies itself. Values outside
// the range give the fallback and aren't clamped: 1001 yields 7, not 1000. Trailing text and a
// number too big for long long do the same.
TEST(SettingsTest, WholeNumbersInTheirRangeOnly) {
    testsupport::TempDir dir;
    const struct {
        const char* value;  // nullptr: the key is missing
        long long expected;
    } cases[] = {
        {"250", 250}, {" 10 ", 10}, {"1", 1},  {"0", 7}, {"1001", 7},
        {"12ms", 7},  {"", 7},      {"-5", 7}, {"x", 7}, {"99999999999999999999", 7},
        {nullptr, 7},
    };
    for (const auto& c : cases) {
        // A null value writes a file with a different key, which sets a missing key apart from the
        // row with an empty value.
        const std::string text = c.value ? std::string("n=") + c.value + "\n" : "other=1\n";
        setenv("KETU_SETTINGS_FILE", dir.write("ketu.ini", text).c_str(), 1);
        EXPECT_EQ(ketu::os::GetIntSetting("n", 7, 1, 1000), c.expected) << text;
    }
    unsetenv("KETU_SETTINGS_FILE");
}

}  // namespace
