/*
 * Checks the file helpers: finding the running program, existence and size queries, creating
 * folder chains, appending the tail of one file to another, and building download paths. Apart
 * from the program path test, each test works in a temporary folder, and the download tests point
 * XDG_DATA_HOME at it. The helpers report failure through their return value: false, 0 or an empty
 * string.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ketuupdate/FileUtil.h"
#include "testsupport/Environment.h"
#include "testsupport/TempDir.h"

using namespace ketuupdate;
using testsupport::FileExists;
using testsupport::ReadFileBytes;

// Expects the name of this test's own binary, so renaming the build target breaks it. The folder
// ends in a slash, which lets callers append a file name directly.
TEST(FileUtilTest, ProgramPath) {
    EXPECT_EQ(GetExeFileName(), "test_update_support");
    const std::string dir = GetExeDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.front(), '/');
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(PathExists(dir + GetExeFileName()));
}

TEST(FileUtilTest, PathExistsAndSizes) {
    testsupport::TempDir dir;
    const std::string file = dir.write("f.bin", std::string(12345, 'z'));
    EXPECT_TRUE(PathExists(file));
    EXPECT_TRUE(PathExists(dir.path()));
    EXPECT_FALSE(PathExists(dir.file("missing")));
    EXPECT_FALSE(PathExists(""));
    EXPECT_EQ(GetFileSizeByStream(file), 12345u);
    EXPECT_EQ(GetFileSizeByStream(dir.write("empty", "")), 0u);
    // A missing file and a folder give 0 just as an empty file does, so a size of 0 doesn't show
    // that the file exists.
    EXPECT_EQ(GetFileSizeByStream(dir.file("missing")), 0u);
    EXPECT_EQ(GetFileSizeByStream(dir.path()), 0u);
}

TEST(FileUtilTest, MakeSureDirectoryPathExists) {
    testsupport::TempDir dir;
    EXPECT_TRUE(MakeSureDirectoryPathExists(dir.file("a/b/c/")));
    EXPECT_TRUE(PathExists(dir.file("a/b/c")));
    EXPECT_TRUE(MakeSureDirectoryPathExists(dir.file("a/b/c")));  // already there
    // A plain file stands where a folder is needed, so the chain can't be completed.
    dir.write("plain", "x");
    EXPECT_FALSE(MakeSureDirectoryPathExists(dir.file("plain/sub")));
    EXPECT_FALSE(MakeSureDirectoryPathExists(""));
}

TEST(AppendFileRangeTest, AppendsFromTheOffset) {
    struct Case {
        std::uint64_t offset;
        std::string appended;
    };
    const std::string source = "0123456789";
    // The offset counts into the source, and the target keeps what it has: offset 4 skips "0123"
    // and appends "456789". An offset at the end (10) or beyond it (1000) appends nothing and
    // still succeeds.
    const Case cases[] = {
        {0, "0123456789"}, {4, "456789"}, {9, "9"}, {10, ""}, {1000, ""},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        const std::string from = dir.write("source", source);
        const std::string to = dir.write("target", "front-");
        EXPECT_TRUE(AppendFileRange(from, to, c.offset)) << c.offset;
        EXPECT_EQ(ReadFileBytes(to), "front-" + c.appended) << c.offset;
        EXPECT_EQ(ReadFileBytes(from), source);
    }
}

TEST(AppendFileRangeTest, MissingTargetGetsTheWholeSource) {
    testsupport::TempDir dir;
    std::string big(300 * 1024, '\0');  // more than one copy chunk, with NUL bytes
    // As 7 is odd, i * 7 cut to a char runs through all 256 byte values, so text handling anywhere
    // in the copy would show.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    const std::string from = dir.write("source", big);
    // With no target to continue, the offset of 5000 is ignored and the copy starts at byte 0.
    EXPECT_TRUE(AppendFileRange(from, dir.file("target"), 5000));
    EXPECT_EQ(ReadFileBytes(dir.file("target")), big);
}

TEST(AppendFileRangeTest, Failures) {
    testsupport::TempDir dir;
    const std::string from = dir.write("source", "abc");
    EXPECT_FALSE(AppendFileRange(dir.file("missing"), dir.file("target"), 0));
    // A failed call must not leave an empty target behind, since a later append would then treat
    // it as an existing file and apply the offset.
    EXPECT_FALSE(FileExists(dir.file("target")));
    // A target that is a folder can't be appended to.
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
    EXPECT_FALSE(AppendFileRange(from, dir.file("folder"), 0));
    // A target in a missing folder can't be created.
    EXPECT_FALSE(AppendFileRange(from, dir.file("no/such/target"), 0));
}

namespace {

class DownloadPathTest : public ::testing::Test {
protected:
    // Must be declared before dataHome_, which reads its path while the members are initialised in
    // order. Destruction runs the other way, so the folder outlives dataHome_.
    testsupport::TempDir dir_;
    testsupport::ScopedEnv dataHome_{"XDG_DATA_HOME", dir_.path()};
};

}  // namespace

TEST_F(DownloadPathTest, BuildsAndCreatesTheFolder) {
    const std::string base = dir_.path() + "/KetuUpdate/download/";
    struct Case {
        const char* sub;
        const char* name;
        std::string path;
    };
    // An empty sub folder becomes "Default", and an empty name gives the folder path with its
    // final slash.
    const Case cases[] = {
        {"", "package.zip", base + "Default/package.zip"},
        {"patch", "p.zip", base + "patch/p.zip"},
        {"a/b", "x", base + "a/b/x"},
        {"", "", base + "Default/"},
    };
    for (const auto& c : cases) {
        const std::string path = GetDownloadPath(c.sub, c.name);
        EXPECT_EQ(path, c.path) << c.sub << " " << c.name;
        // Only the folder is created, not the file, so the part before the last slash is what must
        // exist.
        const std::string folder = path.substr(0, path.rfind('/'));
        struct stat info;
        ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
        EXPECT_TRUE(S_ISDIR(info.st_mode));
    }
}

TEST_F(DownloadPathTest, RefusesNamesThatLeaveTheFolder) {
    // A name must be a single component other than "." and "..". A sub folder may be nested but
    // not absolute, and may have no "." or ".." part: "./a" is refused although it would stay
    // inside.
    const std::pair<const char*, const char*> cases[] = {
        {"", ".."},  {"", "."},        {"", "../evil"}, {"", "sub/name"},
        {"..", "x"}, {"a/../..", "x"}, {"/etc", "x"},   {"./a", "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetDownloadPath(c.first, c.second), "") << c.first << " " << c.second;
    }
    // "/etc" must be refused outright, not taken as relative and created below the download
    // folder.
    EXPECT_FALSE(PathExists(dir_.path() + "/KetuUpdate/download/etc"));
}
