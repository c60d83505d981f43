/*
 * Exercises CPathHelper against the real file system: program location, path joining, special
 * folders, listings and tree deletion. The disk tests put entries in a TempDir or beside the
 * running program, call the helper, then check both its result and what is left on disk. Lookups
 * that return 0 must leave their output argument alone, so those tests preload it with a marker
 * text. Paths are compared as raw strings, which makes the number of separators part of the
 * expected result. The two fixtures at the end rebuild their folders before each test, so a test
 * may destroy them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "PwCommon/FileHelper.h"
#include "ketu/os/codepage.h"
#include "ketu/os/special_folders.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"
#include "testsupport/TempDir.h"

namespace {

using testsupport::FileExists;
using testsupport::kCannotDropRoot;
using testsupport::ReadFileBytes;
using testsupport::RunWithoutRoot;
using testsupport::TempDir;
using ZRPW::CPathHelper;

// readlink adds no terminating zero, so the string is built from the returned length. A failed
// call returns -1 and ends up as an empty string.
std::string SelfExe() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// A name beside the test program, removed at the end whatever it became.
class ProbeBesideProgram {
public:
    // The process id keeps two runs of the same test program from colliding: the stem
    // "ketu-probe-file" in process 123 becomes "ketu-probe-file-123". Nothing is created here, so
    // a test can first check how a missing entry is handled.
    explicit ProbeBesideProgram(const std::string& stem)
        : name_(stem + "-" + std::to_string(getpid())),
          path_(SelfExe().substr(0, SelfExe().rfind('/')) + "/" + name_) {}
    ~ProbeBesideProgram() {
        // Both calls are made because the test may have left a file, a folder or nothing. The call
        // that doesn't fit simply fails, and rmdir only removes the folder if it is empty.
        unlink(path_.c_str());
        rmdir(path_.c_str());
    }
    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }

private:
    // Must stay declared before path_: members are initialised in declaration order, and path_ is
    // built from name_.
    std::string name_;
    std::string path_;
};

// Directory entries come back in no fixed order, so listings with several entries are sorted
// before comparison. Taking the vector by value lets a temporary be passed directly.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(ExePathTest, ProgramPathAndFolder) {
    const std::string exe = SelfExe();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(CPathHelper::GetExePath(), exe);
    const std::string dir = CPathHelper::GetExeDir();
    EXPECT_EQ(dir, exe.substr(0, exe.rfind('/')));
    // The folder carries no trailing separator, which is why the next check adds one to rebuild
    // the full path.
    EXPECT_NE(dir.back(), '/');
    EXPECT_EQ(dir + "/" + CPathHelper::GetFileNameByPath(exe), exe);
}

TEST(FileNameTest, TextBehindTheLastSeparator) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/App/x.mp3", "x.mp3"},
        {"x.mp3", "x.mp3"},
        {"", ""},
        {"/App/sub/", ""},
        {"C:\\App\\x.mp3", "C:\\App\\x.mp3"},  // a backslash is part of a name here
        {"/a//b.txt", "b.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(CPathHelper::GetFileNameByPath(c.path), c.name) << c.path;
}

TEST(CombinePathTest, JoinsLikePathCombine) {
    const std::string longPart(300, 'n');
    // Dots are resolved against what precedes them: in "rel" + "../../up" the first ".." cancels
    // "rel" and the second has nothing left to cancel, giving "../up". Under an absolute path
    // surplus ".." stops at the root. The long row would need 306 characters and yields an empty
    // string.
    const struct {
        std::string first, second, result;
    } cases[] = {
        {"/a/b", "c.mp3", "/a/b/c.mp3"},
        {"/a/b/", "c.mp3", "/a/b/c.mp3"},
        {"/a/b", "/x/y", "/x/y"},  // an absolute second part wins
        {"/a/b", "../c", "/a/c"},
        {"/a/b", "./c/", "/a/b/c/"},
        {"/a", "../../..", "/"},
        {"rel", "../../up", "../up"},
        {"/a", "", "/a"},
        {"", "c", "c"},
        {"", "", ""},
        {"/a//b", "c", "/a//b/c"},  // left as written when nothing is resolved
        {"/base", longPart, ""},    // longer than the limit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CPathHelper::GetCombinPath(c.first, c.second), c.result)
            << c.first << " + " << c.second;
        // The same row goes through the wide overload and is converted back, so one table holds
        // both forms to the same results.
        const std::wstring wide = CPathHelper::GetCombinPath(ketu::os::Utf8ToWide(c.first),
                                                             ketu::os::Utf8ToWide(c.second));
        EXPECT_EQ(ketu::os::WideToUtf8(wide), c.result) << "wide " << c.first << " + " << c.second;
    }
    EXPECT_EQ(CPathHelper::GetCombinPath(std::wstring(L"/音频"), std::wstring(L"课件.mp3")),
              L"/音频/课件.mp3");
}

TEST(ProgramFolderTest, FindsExistingNamesOnly) {
    ProbeBesideProgram probe("ketu-probe-file");
    std::string out = "untouched";
    EXPECT_EQ(CPathHelper::GetFilePathFromFileDir(probe.name(), out), 0);
    EXPECT_EQ(out, "untouched");
    std::wstring wout = L"untouched";
    EXPECT_EQ(CPathHelper::GetFilePathFromFileDir(ketu::os::AnsiToWide(probe.name()), wout), 0);
    EXPECT_EQ(wout, L"untouched");

    ASSERT_TRUE(testsupport::FileExists(CPathHelper::GetExeDir()));
    {
        // An empty file is enough, since the lookup is about existence and not content.
        FILE* f = fopen(probe.path().c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    EXPECT_EQ(CPathHelper::GetFilePathFromFileDir(probe.name(), out), 1);
    EXPECT_EQ(out, probe.path());
    EXPECT_EQ(CPathHelper::GetFilePathFromFileDir(ketu::os::AnsiToWide(probe.name()), wout), 1);
    EXPECT_EQ(wout, ketu::os::AnsiToWide(probe.path()));
}

TEST(ProgramFolderTest, CreatesTheFolderOnlyWhenAsked) {
    ProbeBesideProgram probe("ketu-probe-dir");
    std::string out = "untouched";
    // The call without the flag has to come first: once the folder exists, both flag values give 1
    // and the difference can't be seen.
    EXPECT_EQ(CPathHelper::GetFolderPathFromCurrentExePath(probe.name(), out, false), 0);
    EXPECT_EQ(out, "untouched");
    EXPECT_FALSE(FileExists(probe.path()));

    EXPECT_EQ(CPathHelper::GetFolderPathFromCurrentExePath(probe.name(), out, true), 1);
    EXPECT_EQ(out, probe.path());
    // FileExists is also used on plain files in these tests, so stat is needed to prove that a
    // folder was made.
    struct stat st {};
    ASSERT_EQ(stat(probe.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Present now, with or without the flag.
    out.clear();
    EXPECT_EQ(CPathHelper::GetFolderPathFromCurrentExePath(probe.name(), out, false), 1);
    EXPECT_EQ(out, probe.path());

    // Only one level is made.
    out = "untouched";
    // The "-x" parent was never created, so making "inner" would take two levels. The probe's
    // destructor would not remove such a parent either.
    EXPECT_EQ(CPathHelper::GetFolderPathFromCurrentExePath(probe.name() + "-x/inner", out, true),
              0);
    EXPECT_EQ(out, "untouched");
}

TEST(ProgramFolderTest, WideFormCreatesNonAsciiNames) {
    // Process-wide setting, made before the helper turns the wide name into bytes on disk. Those
    // bytes must equal the UTF-8 ones in probe.path(), or the FileExists check below fails.
    ketu::os::SetActiveCodePage("UTF-8");
    ProbeBesideProgram probe("ketu-音频");
    const std::wstring name = ketu::os::Utf8ToWide(probe.name());
    std::wstring out;
    EXPECT_EQ(CPathHelper::GetFolderPathFromCurrentExePath(name, out, false), 0);
    EXPECT_EQ(CPathHelper::GetFolderPathFromCurrentExePath(name, out, true), 1);
    EXPECT_EQ(ketu::os::WideToUtf8(out), probe.path());
    EXPECT_TRUE(FileExists(probe.path()));
    std::wstring found;
    EXPECT_EQ(CPathHelper::GetFilePathFromFileDir(name, found), 1);
    EXPECT_EQ(found, out);
    // The EXPECT checks above don't leave the test when they fail, so this call is still reached.
    ketu::os::SetActiveCodePage("");
}

TEST(SpecialFolderTest, ShellFoldersAsWidePaths) {
    TempDir dir;
    {
        testsupport::ScopedEnv config("XDG_CONFIG_HOME", dir.path());
        EXPECT_EQ(CPathHelper::GetSpecialFolderDirW(ketu::os::CSIDL_APPDATA),
                  ketu::os::AnsiToWide(dir.path()));
    }
    EXPECT_EQ(CPathHelper::GetSpecialFolderDirW(0x7777), L"");
    EXPECT_EQ(CPathHelper::GetSystemDeskPath(), "/");
}

// A folder holding 'a.mp3', 'b.txt' and a sub-folder 'c.mp3d'.
class ListingTest : public ::testing::Test {
protected:
    // The folder name "c.mp3d" contains ".mp3", so a filter that looks only for that text would
    // let it through; it must be dropped for being a folder. The file inside it shows whether a
    // listing descends into sub-folders.
    void SetUp() override {
        dir_.write("a.mp3", "a");
        dir_.write("b.txt", "b");
        ASSERT_EQ(mkdir(dir_.file("c.mp3d").c_str(), 0755), 0);
        dir_.write("c.mp3d/inner.mp3", "inner");
    }
    std::string Path() const { return dir_.path(); }
    TempDir dir_;
};

TEST_F(ListingTest, FileListFiltersByNameAndSkipsFolders) {
    // The list form joins folder and name with "//", while the map form below uses a single "/"
    // and has the bare name as its key.
    EXPECT_EQ(CPathHelper::GetLocalFileList(Path(), ".mp3"),
              (std::vector<std::string>{Path() + "//a.mp3"}));
    EXPECT_EQ(Sorted(CPathHelper::GetLocalFileList(Path(), "")),
              (std::vector<std::string>{Path() + "//a.mp3", Path() + "//b.txt"}));
    EXPECT_TRUE(CPathHelper::GetLocalFileList(Path(), "nothing").empty());
    EXPECT_EQ(CPathHelper::GetLocalFileMap(Path(), ".mp3"),
              (std::map<std::string, std::string>{{"a.mp3", Path() + "/a.mp3"}}));
    EXPECT_EQ(CPathHelper::GetLocalFileMap(Path(), "").size(), 2u);
}

TEST_F(ListingTest, DirListHasEverythingDirMapOnlyFolders) {
    EXPECT_EQ(
        Sorted(CPathHelper::GetLocalDirList(Path())),
        (std::vector<std::string>{Path() + "//a.mp3", Path() + "//b.txt", Path() + "//c.mp3d"}));
    EXPECT_EQ(CPathHelper::GetLocalDirMap(Path()),
              (std::map<std::string, std::string>{{"c.mp3d", Path() + "/c.mp3d"}}));
}

// A link to a folder counts as a folder and a link to a file as a file. The dangling link can't be
// resolved to a folder, so it is expected among the files. The two folders are "c.mp3d" and
// "folder-link".
TEST_F(ListingTest, LinksAreListedByWhatTheyPointTo) {
    TempDir outside;
    outside.write("song.mp3", "s");
    ASSERT_EQ(symlink(outside.path().c_str(), dir_.file("folder-link").c_str()), 0);
    ASSERT_EQ(symlink(outside.file("song.mp3").c_str(), dir_.file("song-link.mp3").c_str()), 0);
    ASSERT_EQ(symlink(dir_.file("gone").c_str(), dir_.file("dangling.mp3").c_str()), 0);
    const auto folders = CPathHelper::GetLocalDirMap(Path());
    EXPECT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders.count("folder-link"), 1u);
    EXPECT_EQ(Sorted(CPathHelper::GetLocalFileList(Path(), ".mp3")),
              (std::vector<std::string>{Path() + "//a.mp3", Path() + "//dangling.mp3",
                                        Path() + "//song-link.mp3"}));
}

TEST_F(ListingTest, MissingFolderGivesNothing) {
    const std::string missing = dir_.file("missing");
    EXPECT_TRUE(CPathHelper::GetLocalDirList(missing).empty());
    EXPECT_TRUE(CPathHelper::GetLocalDirMap(missing).empty());
    EXPECT_TRUE(CPathHelper::GetLocalFileList(missing, "").empty());
    EXPECT_TRUE(CPathHelper::GetLocalFileMap(missing, "").empty());
    // A file is not a folder to list.
    EXPECT_TRUE(CPathHelper::GetLocalDirList(dir_.file("a.mp3")).empty());
}

// A tree with files at two depths, an empty folder, and links that lead out of it.
class DeleteTreeTest : public ::testing::Test {
protected:
    // mkdir makes one level at a time, so parents come first.
    void SetUp() override {
        tree_ = dir_.file("tree");
        ASSERT_EQ(mkdir(tree_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((tree_ + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((tree_ + "/sub/deeper").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((tree_ + "/empty").c_str(), 0755), 0);
        dir_.write("tree/top.mp3", "1");
        dir_.write("tree/sub/mid.mp3", "2");
        dir_.write("tree/sub/deeper/low.mp3", "3");
        outside_.write("precious.txt", "keep me");
        // A deletion that followed this link while descending would empty the outside folder and
        // remove precious.txt.
        ASSERT_EQ(symlink(outside_.path().c_str(), (tree_ + "/sub/out-folder").c_str()), 0);
        ASSERT_EQ(symlink(outside_.file("precious.txt").c_str(), (tree_ + "/out-file").c_str()), 0);
    }

    // Comparing the content catches a file that was emptied as well as one that was removed.
    void ExpectOutsideIntact() {
        EXPECT_EQ(ReadFileBytes(outside_.file("precious.txt")), "keep me");
    }

    TempDir dir_;
    TempDir outside_;
    std::string tree_;
};

TEST_F(DeleteTreeTest, DeleteDirectoryRemovesTreeButNotLinkTargets) {
    EXPECT_EQ(CPathHelper::DeleteDirectory(tree_), 1);
    EXPECT_FALSE(FileExists(tree_));
    ExpectOutsideIntact();
    EXPECT_EQ(CPathHelper::DeleteDirectory(tree_), 0);  // missing now
}

TEST_F(DeleteTreeTest, DeleteFilesKeepsEveryFolder) {
    EXPECT_EQ(CPathHelper::DeleteFilesFromDirectory(tree_), 1);
    // The empty entry stands for the top folder itself, which must survive too.
    for (const char* folder : {"", "/sub", "/sub/deeper", "/empty"}) {
        struct stat st {};
        EXPECT_EQ(stat((tree_ + folder).c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    }
    for (const char* file : {"/top.mp3", "/sub/mid.mp3", "/sub/deeper/low.mp3"}) {
        EXPECT_FALSE(FileExists(tree_ + file)) << file;
    }
    struct stat st {};
    // lstat looks at the link itself. With stat, a leftover link whose target had vanished would
    // pass as deleted.
    EXPECT_NE(lstat((tree_ + "/sub/out-folder").c_str(), &st), 0);
    EXPECT_NE(lstat((tree_ + "/out-file").c_str(), &st), 0);
    ExpectOutsideIntact();
    EXPECT_EQ(CPathHelper::DeleteFilesFromDirectory(dir_.file("missing")), 0);
}

TEST_F(DeleteTreeTest, UndeletableFileKeepsTheFolderAndReportsFailure) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the tree to another user";
    // The tree belongs to an ordinary user; one sub-folder inside it stays root's.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    // Removing a file needs write permission on the folder holding it. This one is left out of the
    // chown list below, so held.mp3 can't be removed by the ordinary user.
    ASSERT_EQ(mkdir((tree_ + "/rootonly").c_str(), 0755), 0);
    dir_.write("tree/rootonly/held.mp3", "held");
    for (const char* own :
         {"", "/top.mp3", "/sub", "/sub/mid.mp3", "/sub/deeper", "/sub/deeper/low.mp3", "/empty"}) {
        // The folders are 0755, so only their owner may delete inside them; this id therefore has
        // to match the user that RunWithoutRoot switches to. The links need no entry, because
        // removing them depends on their parent folder.
        ASSERT_EQ(chown((tree_ + own).c_str(), 65534, 65534), 0) << own;
    }
    const std::string tree = tree_;
    // The expected failure, a return of 0, is mapped to verdict 0, and an unexpected success to 2.
    const int verdict =
        RunWithoutRoot([&tree] { return CPathHelper::DeleteDirectory(tree) == 0 ? 0 : 2; });
    // Checked before the verdict is compared, otherwise a failed user switch would be reported as
    // a wrong result of DeleteDirectory.
    if (verdict == kCannotDropRoot) GTEST_SKIP() << "can't switch to an unprivileged user";
    EXPECT_EQ(verdict, 0) << "DeleteDirectory reported success";
    EXPECT_TRUE(FileExists(tree_ + "/rootonly/held.mp3"));
    EXPECT_FALSE(FileExists(tree_ + "/sub"));  // the rest went
    EXPECT_FALSE(FileExists(tree_ + "/top.mp3"));
    ExpectOutsideIntact();
}

}  // namespace
