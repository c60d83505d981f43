// The installer over real ZIP files, real folders and real processes.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ketu/os/codepage.h"
#include "ketuupdate/DebugLog.h"
#include "ketuupdate/Installer.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"
#include "testsupport/TempDir.h"
#include "testsupport/Wait.h"

namespace fs = std::filesystem;
using namespace ketuupdate;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;

namespace {

// Named mutexes live in the runtime folder; each run gets its own.
class RuntimeFolderEnvironment : public ::testing::Environment {
public:
    // Runs once before the first test, so the folder is in place for every named lock taken later.
    void SetUp() override {
        folder_ = std::make_unique<testsupport::RuntimeEnvironment>();
        DebugLog::Setup(DebugLog::kError, "test_update_install");
    }
    void TearDown() override { folder_.reset(); }

private:
    std::unique_ptr<testsupport::RuntimeEnvironment> folder_;
};

// The initialiser registers the environment while statics are set up, before the tests run.
// GoogleTest takes ownership and deletes the object; the pointer must not be deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RuntimeFolderEnvironment);

// Builds a ZIP file entry by entry with libzip, names exactly as given.
class ZipBuilder {
public:
    // Chooses how an entry's attributes are recorded: as a Unix mode or as DOS flags, which have
    // no execute bit.
    enum class Host { Unix, Dos };

    // The stored mode carries the file type as well as the permissions: 0644 becomes 0100644. The
    // calls return the builder so that entries can be chained, and their order is the order in the
    // archive.
    ZipBuilder& File(const std::string& name, const std::string& content, mode_t mode = 0644,
                     Host host = Host::Unix) {
        entries_.push_back({name, content, S_IFREG | mode, host, false, ZIP_FL_ENC_UTF_8});
        return *this;
    }
    // A file whose name bytes are stored as given, without the UTF-8 flag (CP437 by the format).
    ZipBuilder& LegacyNamedFile(const std::string& name, const std::string& content) {
        entries_.push_back({name, content, S_IFREG | 0644, Host::Unix, false, ZIP_FL_ENC_CP437});
        return *this;
    }
    ZipBuilder& Folder(const std::string& name, mode_t mode = 0755) {
        entries_.push_back({name, "", S_IFDIR | mode, Host::Unix, true, ZIP_FL_ENC_UTF_8});
        return *this;
    }
    // A ZIP file has no separate link record: the entry's content is the target path, and the mode
    // marks it as a link.
    ZipBuilder& Link(const std::string& name, const std::string& target) {
        entries_.push_back({name, target, S_IFLNK | 0777, Host::Unix, false, ZIP_FL_ENC_UTF_8});
        return *this;
    }

    // Writes the archive; an empty one is the bare end record, which libzip would not write.
    bool Write(const std::string& path) const {
        if (entries_.empty()) {
            // An end record without a comment is 22 bytes long: the four-byte signature and 18
            // zero bytes, which give zero entries.
            const std::string endRecord = std::string("PK\x05\x06", 4) + std::string(18, '\0');
            return WriteBytes(path, endRecord);
        }
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!archive) return false;
        for (const Entry& e : entries_) {
            zip_int64_t index = -1;
            if (e.folder) {
                index = zip_dir_add(archive, e.name.c_str(), e.encoding);
            } else {
                // The final 0 leaves the buffer with the caller. libzip reads it only in
                // zip_close, so the entry's content must stay alive and unchanged until then; it
                // does, being held in entries_.
                zip_source_t* source =
                    zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
                index =
                    zip_file_add(archive, e.name.c_str(), source, e.encoding | ZIP_FL_OVERWRITE);
                // The archive takes over the source only when adding succeeds, so after a failure
                // it has to be freed here.
                if (index < 0) zip_source_free(source);
            }
            if (index < 0) {
                // Drops the archive without writing anything, which also releases the sources
                // added so far.
                zip_discard(archive);
                return false;
            }
            const bool unix = e.host == Host::Unix;
            // The Unix mode sits in the upper 16 bits: 0100755 is 0x81ED and becomes 0x81ED0000.
            // The DOS values are the directory flag 0x10 and the archive flag 0x20, so the mode of
            // a DOS entry is not stored at all.
            const zip_uint32_t attributes =
                unix ? static_cast<zip_uint32_t>(e.mode) << 16 : (e.folder ? 0x10u : 0x20u);
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             unix ? ZIP_OPSYS_UNIX : ZIP_OPSYS_DOS, attributes);
        }
        // Compression and writing happen in this call, so its result is the one that tells whether
        // a file was made.
        return zip_close(archive) == 0;
    }

    static bool WriteBytes(const std::string& path, const std::string& bytes) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // The file is closed whatever the write gave, and a close that fails counts as a failed
        // write, since buffered bytes may reach the disk only then.
        return std::fclose(f) == 0 && ok;
    }

private:
    struct Entry {
        std::string name;
        std::string content;
        mode_t mode;
        Host host;
        bool folder;
        zip_flags_t encoding;
    };
    std::vector<Entry> entries_;
};

// Uses lstat, so a link reports its own mode and not its target's. The mask keeps the set-id and
// sticky bits visible to the tests; a missing path gives 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool IsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Files (not folders) below root, relative path -> content.
std::map<std::string, std::string> Tree(const std::string& root) {
    // A root that does not exist sets the error code and yields an empty map. Links to folders are
    // not entered, since the iterator does not follow them by default.
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file())
            out[fs::relative(it->path(), root).string()] = ReadFileBytes(it->path());
    }
    return out;
}

// A failed ASSERT leaves only this helper, not the calling test, though the failure is recorded.
// The chmod comes after the write because the umask can narrow the mode of a newly created file.
void MakeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(ZipBuilder::WriteBytes(path, content));
    ::chmod(path.c_str(), mode);
}

bool WaitForFile(const std::string& path, std::chrono::seconds limit) {
    return testsupport::WaitUntil([&] { return FileExists(path); }, limit);
}

// A version that no other test (or earlier run) holds.
std::string UniqueVersion(const std::string& base) {
    // The pid separates runs and the counter separates calls: "r-4242-1" is followed by
    // "r-4242-2". Staging locks are taken per version and stay held by this process, so a reused
    // version would fail to lock.
    static int counter = 0;
    return base + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

class InstallerTest : public ::testing::Test {
protected:
    // The package lies directly in the test folder, and its unzip folder appears beside it under
    // the same name without the extension: "full.zip" goes to "full". A failed write is reported,
    // yet the path is still returned.
    std::string Package(const std::string& name, const ZipBuilder& zip) {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(zip.Write(path)) << path;
        return path;
    }

    TempDir dir_;
};

// --- results decided before or by the extraction ------------------------------------------

struct ResultCase {
    const char* label;
    const char* packageName;
    const char* unzipName;  // the folder Install extracts into
    const char* strategy;
    ZipBuilder zip;
    int expected;
    // In the table below the folder stays for results 0, 4 and 9 and is absent for 2, 3 and 5.
    bool unzipFolderStays;
};

TEST_F(InstallerTest, ResultCodesOfPackageAndStrategy) {
    // The case without a dot needs the whole package path to be free of dots, not just the file
    // name.
    ASSERT_EQ(std::string::npos, dir_.path().find('.'))
        << "the no-dot case needs a dot-free folder";
    // The last two rows show that a strategy is matched exactly: "silent" and "force" are both
    // unpacked, match nothing and give 0, with no program started. The folder rows show that FORCE
    // wants one file, not one folder.
    const std::vector<ResultCase> cases = {
        {"upper-case extension", "pkg1.ZIP", "pkg1", "FORCE",
         ZipBuilder().File("setup.exe", "x", 0755), 5, false},
        {"no dot at all", "pkg2", "pkg2", "FORCE", ZipBuilder().File("setup.exe", "x", 0755), 2,
         false},
        {"one folder under FORCE", "pkg3.zip", "pkg3", "FORCE",
         ZipBuilder().Folder("app/").File("app/setup.exe", "x", 0755), 9, true},
        {"two entries under FORCE", "pkg4.zip", "pkg4", "FORCE",
         ZipBuilder().File("setup.exe", "x", 0755).File("readme.txt", "r"), 4, true},
        {"two entries under RECOMMEND", "pkg5.zip", "pkg5", "RECOMMEND",
         ZipBuilder().File("a.exe", "x", 0755).File("b.exe", "y", 0755), 4, true},
        {"file not ending in .exe", "pkg6.zip", "pkg6", "RECOMMEND",
         ZipBuilder().File("setup.sh", "x", 0755), 9, true},
        {"empty archive", "pkg7.zip", "pkg7", "FORCE", ZipBuilder(), 3, false},
        {"unknown strategy", "pkg8.zip", "pkg8", "silent",
         ZipBuilder().File("setup.exe", "x", 0755), 0, true},
        {"strategy case matters", "pkg9.zip", "pkg9", "force",
         ZipBuilder().File("setup.exe", "x", 0755), 0, true},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string package = Package(c.packageName, c.zip);
        const std::string unzip = dir_.file(c.unzipName);
        // Results are compared as plain numbers, so a change to the value of a constant shows up
        // here.
        EXPECT_EQ(c.expected,
                  Installer::Install(dir_.file("app"), package, c.strategy, UniqueVersion("r")));
        EXPECT_EQ(c.unzipFolderStays, fs::is_directory(unzip));
        EXPECT_TRUE(FileExists(package)) << "the package itself is never removed";
    }
}

TEST_F(InstallerTest, UnsafeOrBrokenArchiveFailsWithSixAndRemovesUnzipFolder) {
    struct Case {
        const char* label;
        ZipBuilder zip;
    };
    // Two rows put a good entry before the bad one, so a missing unzip folder also means that
    // nothing of a half-finished extraction stays. "a/../../escaped.txt" looks harmless at its
    // start, but it steps back out of "a" and then out of the folder.
    const std::vector<Case> cases = {
        {"parent segment", ZipBuilder().File("ok.txt", "fine").File("../escaped.txt", "evil")},
        {"parent segment inside", ZipBuilder().File("a/../../escaped.txt", "evil")},
        {"windows parent segment", ZipBuilder().File("..\\escaped.txt", "evil")},
        {"absolute name",
         ZipBuilder().File("ok.txt", "fine").File(dir_.file("escaped.txt"), "evil")},
        {"drive name", ZipBuilder().File("C:/escaped.txt", "evil")},
        {"symbolic link", ZipBuilder().Link("link", "/etc").File("ok.txt", "fine")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string base = "bad" + std::to_string(++n);
        const std::string package = Package(base + ".zip", c.zip);
        EXPECT_EQ(Installer::kUnzipFailed,
                  Installer::Install(dir_.file("app"), package, "FORCE", UniqueVersion("u")));
        EXPECT_FALSE(fs::exists(dir_.file(base))) << "unzip folder removed";
        // From "bad1" a single ".." leads into the test folder, so this is where an escaped file
        // would land. The next line looks one level higher.
        EXPECT_FALSE(fs::exists(dir_.file("escaped.txt")));
        EXPECT_FALSE(fs::exists(dir_.path() + "/../escaped.txt"));
    }

    SCOPED_TRACE("not a ZIP file");
    MakeFile(dir_.file("garbage.zip"), "this is no archive at all");
    // A file that is no archive gives the same code as a refused entry, and the folder is gone in
    // both cases.
    EXPECT_EQ(Installer::kUnzipFailed,
              Installer::Install(dir_.file("app"), dir_.file("garbage.zip"), "FORCE", "g"));
    EXPECT_FALSE(fs::exists(dir_.file("garbage")));
}

// --- extraction -----------------------------------------------------------------------------

TEST_F(InstallerTest, UnZipKeepsPermissionBitsButNeverSetId) {
    // Only the nine permission bits survive: 06755 comes out as 0755 and 01644 as 0644, while 0600
    // is neither widened nor narrowed.
    const std::string package = Package("modes.zip", ZipBuilder()
                                                         .Folder("bin/", 0750)
                                                         .File("bin/tool", "#!/bin/sh\n", 0755)
                                                         .File("secret.txt", "s", 0600)
                                                         .File("ro.txt", "r", 0444)
                                                         .File("setid", "x", 06755)
                                                         .File("sticky", "x", 01644));
    const std::string out = dir_.file("modes");
    ASSERT_TRUE(Installer::UnZip(out, package));
    EXPECT_EQ(0755u, ModeOf(out + "/bin/tool"));
    EXPECT_EQ(0600u, ModeOf(out + "/secret.txt"));
    EXPECT_EQ(0444u, ModeOf(out + "/ro.txt"));
    EXPECT_EQ(0755u, ModeOf(out + "/setid"));
    EXPECT_EQ(0644u, ModeOf(out + "/sticky"));
    EXPECT_EQ(0750u, ModeOf(out + "/bin"));
    EXPECT_EQ("#!/bin/sh\n", ReadFileBytes(out + "/bin/tool"));
}

TEST_F(InstallerTest, UnZipMakesMissingFoldersAndReadsWindowsSeparators) {
    // The first entry has no folder entries for "deep" or "deep/er", so the parents must be made
    // on the way. In the second the backslash matters: on Linux it is an ordinary character, and
    // without translation one file called "win\sub\two.txt" would appear.
    const std::string package =
        Package("names.zip", ZipBuilder()
                                 .File("deep/er/file.txt", "one")
                                 .File("win\\sub\\two.txt", "two", 0, ZipBuilder::Host::Dos));
    const std::string out = dir_.file("names");
    ASSERT_TRUE(Installer::UnZip(out, package));
    EXPECT_EQ("one", ReadFileBytes(out + "/deep/er/file.txt"));
    EXPECT_EQ("two", ReadFileBytes(out + "/win/sub/two.txt"));
}

// An unzip folder left over from an earlier attempt may hold links; extraction replaces a
// link of a file's name and never writes through a link of a folder's name.
TEST_F(InstallerTest, UnZipNeverWritesThroughExistingLinks) {
    const std::string outside = dir_.file("outside");
    MakeFile(outside + "/victim.txt", "untouched");
    const std::string out = dir_.file("links");
    fs::create_directories(out);
    fs::create_symlink(outside + "/victim.txt", out + "/file.txt");
    fs::create_symlink(outside, out + "/sub");

    // The link under the file's own name gives way to a real file, and the old target keeps its
    // content.
    ASSERT_TRUE(Installer::UnZip(out, Package("links1.zip", ZipBuilder().File("file.txt", "new"))));
    EXPECT_FALSE(IsLink(out + "/file.txt"));
    EXPECT_EQ("new", ReadFileBytes(out + "/file.txt"));
    EXPECT_EQ("untouched", ReadFileBytes(outside + "/victim.txt"));

    // Here the link stands where a folder is needed. It is not replaced as above; the whole
    // extraction fails.
    EXPECT_FALSE(
        Installer::UnZip(out, Package("links2.zip", ZipBuilder().File("sub/victim.txt", "evil"))));
    EXPECT_EQ("untouched", ReadFileBytes(outside + "/victim.txt"));
}

// Entry names follow the archive's rules (UTF-8 flag, else CP437) and land as UTF-8 even
// under the C locale, whose code page has no form for them.
TEST_F(InstallerTest, EntryNamesAreWrittenAsUtf8WhateverTheLocale) {
    // The text is copied because the pointer from getenv may no longer be valid after setenv.
    // Later the pointer serves only to tell "was set" from "was not set".
    const char* savedAll = std::getenv("LC_ALL");
    const std::string saved = savedAll ? savedAll : "";
    ketu::os::SetActiveCodePage("");
    ::setenv("LC_ALL", "C", 1);
    ASSERT_NE("UTF-8", ketu::os::ActiveCodePage());

    // The literal for the legacy name is split because a hex escape takes every hex digit that
    // follows: in one piece, "\x81ber" would be read as the escape "\x81be".
    const std::string package = Package("names-utf8.zip", ZipBuilder()
                                                              .Folder("课件/")
                                                              .File("课件/说明.txt", "utf-8 flag")
                                                              .LegacyNamedFile("\x81"
                                                                               "ber.txt",
                                                                               "cp437")
                                                              .File("plain.txt", "ascii"));
    const std::string out = dir_.file("names-utf8");
    // The results are stored and asserted only after LC_ALL is restored. An ASSERT that failed
    // here would leave the C locale to later tests.
    const bool extracted = Installer::UnZip(out, package);
    // The archive has three entries at its top level, so after a successful extraction FORCE must
    // stop at the single-entry rule.
    const int background = Installer::Install(dir_.file("app"), package, "FORCE", "n");
    if (savedAll) {
        ::setenv("LC_ALL", saved.c_str(), 1);
    } else {
        ::unsetenv("LC_ALL");
    }
    ASSERT_TRUE(extracted);
    EXPECT_EQ(Installer::kNotSingleEntry, background) << "extraction passed, 6 would be a failure";
    // Byte 0x81 is "ü" in CP437, and its UTF-8 form is C3 BC. The flagged names must come through
    // byte for byte.
    const std::map<std::string, std::string> expected = {{"课件/说明.txt", "utf-8 flag"},
                                                         {"\xC3\xBC"
                                                          "ber.txt",
                                                          "cp437"},
                                                         {"plain.txt", "ascii"}};
    EXPECT_EQ(expected, Tree(out));
}

// Points the deployment settings at a file of the test for its lifetime.
class ScopedSettings {
public:
    // The destructor clears the variable instead of restoring an earlier value, so two of these
    // objects must not overlap in time. The test below gives each its own block.
    ScopedSettings(const TempDir& dir, const std::string& text) {
        const std::string path = dir.path() + "/ketu.ini";
        EXPECT_TRUE(ZipBuilder::WriteBytes(path, text));
        ::setenv("KETU_SETTINGS_FILE", path.c_str(), 1);
    }
    ~ScopedSettings() { ::unsetenv("KETU_SETTINGS_FILE"); }
};

TEST_F(InstallerTest, PackageExpandingPastTheSettingFailsAndLeavesNothing) {
    const std::string big(3 * 1024 * 1024, '\0');  // 3 MiB of zeros pack into a few kB
    const std::string package =
        Package("bomb.zip", ZipBuilder().File("small.txt", "s").File("zeros.bin", big));
    // The packed file is far below both limits used here, so only the unpacked size can make the
    // first attempt fail.
    ASSERT_LT(fs::file_size(package), 64u * 1024);
    {
        // The data is 3 MiB plus one byte: over 2, under 4. Both limits apply within one process,
        // so the setting has to be read at the time of use and not kept from the first call.
        ScopedSettings settings(dir_, "update.max_unpacked_mb=2\n");
        EXPECT_EQ(Installer::kUnzipFailed,
                  Installer::Install(dir_.file("app"), package, "FORCE", "b"));
        EXPECT_FALSE(fs::exists(dir_.file("bomb"))) << "what was written is removed";
        std::string problem;
        // The check of a package applies the same limit without unpacking to the folder, and it
        // names the limit in its message.
        EXPECT_FALSE(Installer::VerifyPackage(package, &problem));
        EXPECT_NE(std::string::npos, problem.find("limit")) << problem;
    }
    {
        ScopedSettings settings(dir_, "update.max_unpacked_mb=4\n");
        EXPECT_TRUE(Installer::UnZip(dir_.file("bomb"), package));
        EXPECT_EQ(big.size(), fs::file_size(dir_.file("bomb/zeros.bin")));
        // A caller that does not want the reason may pass null.
        EXPECT_TRUE(Installer::VerifyPackage(package, nullptr));
    }
}

// The free space of the target file system bounds the extraction too (a 1 MiB tmpfs in a mount
// namespace of our own): the package is refused before it fills the file system.
TEST_F(InstallerTest, PackageLargerThanTheFreeSpaceFailsAndLeavesNothing) {
    // Together the entries need 2.5 MiB on a file system of 1 MiB, while the first alone, at 512
    // KiB, would fit. That difference lets the test tell a check made in advance from a write that
    // ran out of room.
    const std::string package =
        Package("large.zip", ZipBuilder()
                                 .File("first.bin", std::string(512 * 1024, 'a'))
                                 .File("second.bin", std::string(2 * 1024 * 1024, 'b')));
    const std::string mountPoint = dir_.file("small-fs");
    fs::create_directories(mountPoint);
    testsupport::ChildProcess child;
    // The mount needs a namespace of its own, so it is made in a forked child and disappears with
    // it. Marking "/" private first keeps the new mount from spreading back to the parent. The
    // child reports by exit code: 1 for an extraction that succeeded, 2 for a first entry that was
    // written, 3 for a folder that could not be removed.
    ASSERT_TRUE(child.Fork([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("ketu-test", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) {
            return testsupport::kCannotDropRoot;
        }
        const std::string unzip = mountPoint + "/large";
        if (Installer::UnZip(unzip, package)) return 1;
        // Refused before it fills the file system: not even the first entry (which fits) is in.
        if (fs::exists(unzip + "/first.bin")) return 2;
        Installer::DeleteFolder(unzip, true, true, false);
        return fs::exists(unzip) ? 3 : 0;
    }));
    const int result = child.Wait(std::chrono::seconds(60));
    // The code is borrowed to say that the environment does not allow the set-up; the test is then
    // skipped, not failed.
    if (result == testsupport::kCannotDropRoot) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(0, result);
}

// A package counts as downloaded only when it is a whole ZIP file with intact entries.
TEST_F(InstallerTest, VerifyPackageRefusesCutOrDamagedArchives) {
    std::string content;
    // The products modulo 10007 jump about (0, 7919, 5831 and so on), so the text compresses
    // poorly. The archive stays large enough for a byte one third of the way in to lie within the
    // entry's data.
    for (int i = 0; i < 20000; ++i) content += std::to_string(i * 7919 % 10007) + ",";
    const std::string whole = dir_.file("whole.zip");
    ASSERT_TRUE(ZipBuilder().Folder("app/").File("app/data.txt", content).Write(whole));
    const std::string bytes = ReadFileBytes(whole);
    ASSERT_GT(bytes.size(), 1000u);

    std::string flipped = bytes;
    flipped[flipped.size() / 3] ^= 0x5a;  // inside the compressed data
    struct Case {
        const char* label;
        std::string bytes;
        bool complete;
    };
    // Losing a single byte is enough to fail, because the end record is then incomplete. The
    // flipped byte leaves the archive's structure whole, so it is found only by reading the entry
    // and checking its data.
    const std::vector<Case> cases = {
        {"whole", bytes, true},
        {"cut in half", bytes.substr(0, bytes.size() / 2), false},
        {"last byte missing", bytes.substr(0, bytes.size() - 1), false},
        {"damaged data", flipped, false},
        {"no archive", "<html>gateway timeout</html>", false},
        {"empty file", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir_.file("verify.zip");
        ASSERT_TRUE(ZipBuilder::WriteBytes(path, c.bytes));
        std::string problem;
        EXPECT_EQ(c.complete, Installer::VerifyPackage(path, &problem));
        // The reason is empty exactly when the package is accepted.
        EXPECT_EQ(c.complete, problem.empty()) << problem;
    }
}

// --- RECOMMEND and FORCE start the package's installer --------------------------------------

TEST_F(InstallerTest, ForceAndRecommendStartThePackagesInstaller) {
    ASSERT_EQ(0u, ::geteuid()) << "without root the installer goes through pkexec";
    struct Case {
        const char* strategy;
        ZipBuilder::Host host;  // a DOS-made package records no execute bit
    };
    // The DOS row has to start as well, so the installer cannot rely on an execute bit coming from
    // the package.
    const std::vector<Case> cases = {{"FORCE", ZipBuilder::Host::Unix},
                                     {"RECOMMEND", ZipBuilder::Host::Dos}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strategy);
        const std::string base = "setup" + std::to_string(++n);
        const std::string marker = dir_.file(base + "-ran");
        // The script writes to a ".part" file and renames it. The marker thus appears with its
        // full content, and the waiting test cannot read it half written.
        const std::string script = "#!/bin/sh\necho \"$(id -u)\" > \"" + marker + ".part\"\nmv \"" +
                                   marker + ".part\" \"" + marker + "\"\n";
        const std::string package =
            Package(base + ".zip", ZipBuilder().File("KetuSetup.exe", script, 0755, c.host));
        // The result says that the program was started, not that it finished; the end is awaited
        // through the marker.
        EXPECT_EQ(Installer::kInstallerStarted,
                  Installer::Install(dir_.file("app"), package, c.strategy, "v"));
        ASSERT_TRUE(WaitForFile(marker, std::chrono::seconds(30)));
        EXPECT_EQ("0\n", ReadFileBytes(marker));
        EXPECT_TRUE(FileExists(dir_.file(base + "/KetuSetup.exe")))
            << "the installer runs from the unzip folder";
    }
}

// Without root the installer goes through pkexec: a stand-in pkexec on PATH plays the user's
// answer (pkexec execs the program once allowed, exits 126 or 127 when not).
TEST_F(InstallerTest, WithoutRootTheInstallerGoesThroughPkexec) {
    ::chmod(dir_.path().c_str(), 0755);
    // The installer runs here as an unprivileged user, who must be able to pass through the test
    // folder and create the unzip folder and the marker inside this one. Hence 0755 above and 0777
    // below.
    const std::string work = dir_.file("work");
    fs::create_directories(work);
    ::chmod(work.c_str(), 0777);
    struct Case {
        const char* label;
        const char* pkexecBody;  // nullptr: no pkexec anywhere on PATH
        int expected;
    };
    const std::vector<Case> cases = {
        {"no pkexec", nullptr, Installer::kStartRefused},
        {"dismissed", "exit 126", Installer::kStartRefused},
        {"not authorised", "exit 127", Installer::kStartRefused},
        {"allowed", "exec \"$1\"", Installer::kInstallerStarted},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string base = work + "/elevate" + std::to_string(++n);
        const std::string bin = base + "-bin";
        fs::create_directories(bin);
        if (c.pkexecBody)
            MakeFile(bin + "/pkexec", std::string("#!/bin/sh\n") + c.pkexecBody + "\n", 0755);
        const std::string marker = base + "-ran";
        // The user id is written to show who ran the script. The rename has the same purpose as in
        // the test above: the marker is complete once it exists.
        const std::string script = "#!/bin/sh\nid -u > \"" + marker + ".part\"\nmv \"" + marker +
                                   ".part\" \"" + marker + "\"\n";
        const std::string package = base + ".zip";
        ASSERT_TRUE(ZipBuilder().File("KetuSetup.exe", script, 0755).Write(package));
        ::chmod(package.c_str(), 0644);

        // Only the stand-in may answer: a real pkexec of the machine never takes part.
        const std::string path = c.pkexecBody ? bin + ":/usr/bin:/bin" : bin;
        const int result = testsupport::RunWithoutRoot([&] {
            ::setenv("PATH", path.c_str(), 1);
            return Installer::Install(work + "/app", package, "FORCE", "v");
        });
        if (result == testsupport::kCannotDropRoot) GTEST_SKIP() << "cannot give up root here";
        EXPECT_EQ(c.expected, result);
        if (c.expected == Installer::kInstallerStarted) {
            ASSERT_TRUE(WaitForFile(marker, std::chrono::seconds(30)));
            EXPECT_EQ("65534\n", ReadFileBytes(marker));
        } else {
            // A refusal must also mean that the installer never ran.
            EXPECT_FALSE(FileExists(marker));
        }
    }
}

TEST_F(InstallerTest, InstallerThatCannotStartGivesTen) {
    // Neither an ELF file nor a script: the kernel refuses to run it.
    const std::string package =
        Package("broken.zip", ZipBuilder().File("setup.exe", std::string(64, '\x01'), 0755));
    // The execute bit is set, so it is the content and not the permission that stops the start.
    // The unzip folder with its file stays after this failure.
    EXPECT_EQ(Installer::kStartRefused,
              Installer::Install(dir_.file("app"), package, "FORCE", "v"));
    EXPECT_TRUE(FileExists(dir_.file("broken/setup.exe")));
}

// --- background staging and the swap --------------------------------------------------------

class BackgroundTest : public InstallerTest {
protected:
    // The old application has three files with different roles: the program, which the packages
    // replace; "old-only.txt", which no package contains; and a file in a subfolder. Together they
    // show whether a staging replaced the application or was laid over it.
    void SetUp() override {
        app_ = dir_.file("Ketu");
        MakeFile(app_ + "/KetuLumaro", "old program", 0755);
        MakeFile(app_ + "/old-only.txt", "old");
        MakeFile(app_ + "/res/skin.css", "old skin");
    }
    // The temp and backup folders are siblings of the application, so the swap can be done by
    // renaming instead of copying.
    std::string Temp() const { return app_ + "-temp"; }
    std::string Backup() const { return app_ + "-backup"; }

    std::string app_;
};

TEST_F(BackgroundTest, CompletePackageStagesOnlyItsFolderThenSwaps) {
    // A backup left from before would block the swap, since a rename never replaces an existing
    // target. It has to be cleared first.
    MakeFile(Backup() + "/left/over.txt", "from an earlier swap");
    const std::string version = UniqueVersion("full");
    const std::string package =
        Package("full.zip", ZipBuilder()
                                .Folder("Ketu/")
                                .File("Ketu/KetuLumaro", "new program", 0755)
                                .Folder("Ketu/res/")
                                .File("Ketu/res/skin.css", "new skin", 0640));
    ASSERT_FALSE(Installer::IsTempFolderLocked(version));
    ASSERT_EQ(Installer::kStaged, Installer::Install(app_, package, "background", version));

    // The package's one folder becomes the new application, so the prefix "Ketu/" is gone.
    // "old-only.txt" is missing on purpose: a complete package replaces the application and does
    // not merge with it.
    const std::map<std::string, std::string> staged = {{"KetuLumaro", "new program"},
                                                       {"res/skin.css", "new skin"}};
    EXPECT_EQ(staged, Tree(Temp()));
    EXPECT_EQ(0755u, ModeOf(Temp() + "/KetuLumaro"));
    EXPECT_EQ(0640u, ModeOf(Temp() + "/res/skin.css"));
    EXPECT_FALSE(fs::exists(dir_.file("full"))) << "unzip folder removed";
    // The lock is still held after Install has returned and marks the staged copy as in use.
    EXPECT_TRUE(Installer::IsTempFolderLocked(version));
    EXPECT_EQ("old", ReadFileBytes(app_ + "/old-only.txt"))
        << "the application is untouched until the swap";

    // The swap moves the application to the backup name, puts the temp folder in its place and
    // then deletes the backup. Comparing the whole tree also proves that "old-only.txt" has gone.
    ASSERT_TRUE(Installer::DoExitWork(app_));
    EXPECT_EQ(staged, Tree(app_));
    EXPECT_EQ(0755u, ModeOf(app_ + "/KetuLumaro"));
    EXPECT_FALSE(fs::exists(Temp()));
    EXPECT_FALSE(fs::exists(Backup())) << "the old backup and the new one are both gone";
}

TEST_F(BackgroundTest, LooseFilesGoOverACopyOfTheApplication) {
    // With and without a trailing separator the same temp folder is used; an old one is emptied.
    for (const std::string& appPath : {app_, app_ + "/"}) {
        SCOPED_TRACE(appPath);
        // If the old staging were reused as it is, this file would turn up in the tree compared
        // below.
        MakeFile(Temp() + "/stale/file.txt", "from an abandoned staging");
        const std::string package =
            Package("loose.zip", ZipBuilder()
                                     .File("KetuLumaro", "patched program", 0700)
                                     .File("res/extra.css", "extra"));
        // Each round needs a new version, because this process still holds the lock of the
        // previous one.
        ASSERT_EQ(Installer::kStaged,
                  Installer::Install(appPath, package, "background", UniqueVersion("loose")));
        // This is the merge: "KetuLumaro" comes from the package, "res/extra.css" is added, and
        // the other two files are carried over from the application.
        const std::map<std::string, std::string> staged = {{"KetuLumaro", "patched program"},
                                                           {"old-only.txt", "old"},
                                                           {"res/skin.css", "old skin"},
                                                           {"res/extra.css", "extra"}};
        EXPECT_EQ(staged, Tree(Temp()));
        EXPECT_EQ(0700u, ModeOf(Temp() + "/KetuLumaro"));
        EXPECT_FALSE(fs::exists(dir_.file("loose")));
        // A trailing separator must not produce a second staging folder under a slightly different
        // name.
        EXPECT_FALSE(fs::exists(app_ + "--temp"));
        fs::remove_all(Temp());
    }
}

TEST_F(BackgroundTest, TempFolderThatCannotBeCreatedGivesFourteen) {
    const std::string version = UniqueVersion("notemp");
    const std::string package = Package("notemp.zip", ZipBuilder().File("KetuLumaro", "new", 0755));
    // The temp folder would be "no-such-parent/Ketu-temp", and its missing parent is not created
    // for it. The failure must leave neither the unzip folder nor a lock behind.
    EXPECT_EQ(Installer::kCreateTempFailed,
              Installer::Install(dir_.file("no-such-parent/Ketu"), package, "background", version));
    EXPECT_FALSE(fs::exists(dir_.file("notemp"))) << "unzip folder removed";
    EXPECT_FALSE(Installer::IsTempFolderLocked(version));
}

TEST_F(BackgroundTest, SecondInstallOfTheSameVersionCannotLockAndRemovesTemp) {
    const std::string version = UniqueVersion("twice");
    const ZipBuilder zip = ZipBuilder().Folder("Ketu/").File("Ketu/KetuLumaro", "new", 0755);
    ASSERT_EQ(Installer::kStaged,
              Installer::Install(app_, Package("one.zip", zip), "background", version));
    // The lock also refuses a second taker within the same process. The second attempt removes the
    // shared temp folder, and with it what the first had staged, although the first lock stays
    // held. An exit work after this finds no temp folder and returns false.
    EXPECT_EQ(Installer::kLockFailed,
              Installer::Install(app_, Package("two.zip", zip), "background", version));
    EXPECT_FALSE(fs::exists(Temp()));
    EXPECT_FALSE(fs::exists(dir_.file("two")));
    EXPECT_TRUE(Installer::IsTempFolderLocked(version)) << "the first staging still holds it";
}

TEST_F(BackgroundTest, StagingLockLivesAsLongAsTheProcessThatTookIt) {
    const std::string version = UniqueVersion("child");
    const std::string ready = dir_.file("child-locked");
    testsupport::ChildProcess child;
    // The child never unlocks: it sleeps until it is killed. The lock can therefore be released
    // only by the end of the process.
    ASSERT_TRUE(child.Fork([&] {
        if (!LockTempFolder(version)) return 1;
        ZipBuilder::WriteBytes(ready, "1");
        for (;;) ::pause();
    }));
    // The file is written after the lock is taken, so once it is visible the lock is known to be
    // held.
    ASSERT_TRUE(WaitForFile(ready, std::chrono::seconds(30)));
    EXPECT_TRUE(Installer::IsTempFolderLocked(version));
    EXPECT_FALSE(LockTempFolder(version));
    child.Kill();
    // Kill only asks for the end. Waiting makes sure that the process has gone before the lock is
    // checked.
    child.Wait(std::chrono::seconds(30));
    EXPECT_FALSE(Installer::IsTempFolderLocked(version));
    // Being reported as free is not enough; the version must also be lockable again by another
    // process.
    EXPECT_TRUE(LockTempFolder(version));
}

TEST_F(BackgroundTest, FailedSecondRenameRestoresTheApplicationFolder) {
    // The staged copy sits behind a link: the first rename (app -> backup) works, the second
    // one fails for real, since a link is no folder to rename as "Ketu-temp/".
    const std::string staged = dir_.file("staged-elsewhere");
    MakeFile(staged + "/KetuLumaro", "new program", 0755);
    fs::create_symlink(staged, Temp());
    const std::map<std::string, std::string> before = Tree(app_);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Installer::DoExitWork(app_));
    const auto took = std::chrono::steady_clock::now() - start;

    // After the last failed attempt the backup is renamed back, so the application must match the
    // earlier snapshot file by file, with no backup folder left.
    EXPECT_EQ(before, Tree(app_));
    EXPECT_EQ(0755u, ModeOf(app_ + "/KetuLumaro"));
    EXPECT_FALSE(fs::exists(Backup()));
    EXPECT_EQ("new program", ReadFileBytes(staged + "/KetuLumaro"));
    // Five attempts have four pauses between them, hence at least four seconds and not five.
    EXPECT_GE(took, std::chrono::seconds(4)) << "five attempts, a second apart";
}

// Without a staged copy the application must not be moved aside, or nothing would remain under its
// name.
TEST_F(BackgroundTest, ExitWorkNeedsTheApplicationAndTheTempFolder) {
    EXPECT_FALSE(Installer::DoExitWork(app_)) << "no temp folder";
    EXPECT_TRUE(fs::exists(app_ + "/KetuLumaro"));
    MakeFile(Temp() + "/KetuLumaro", "new");
    EXPECT_FALSE(Installer::DoExitWork(dir_.file("missing-app")));
    EXPECT_TRUE(fs::exists(Temp()));
}

// --- folder helpers --------------------------------------------------------------------------

// Links where the installer's own folders belong (the staging folder, the unzip folder, a
// folder inside the staging copy) are removed, never written through.
TEST_F(BackgroundTest, LinksInPlaceOfOwnFoldersAreRemovedNotFollowed) {
    struct Case {
        const char* label;
        const char* linkAt;  // relative to the test folder
        bool complete;       // package of one folder, else loose files over the application
    };
    // The last row differs from the others: the link is part of the application itself and reaches
    // the staging folder through the copy, so it has to be replaced there before "res/skin.css" is
    // written.
    const std::vector<Case> cases = {
        {"staging folder, complete package", "Ketu-temp", true},
        {"staging folder, loose files", "Ketu-temp", false},
        {"unzip folder", "linked", false},
        {"application folder copied as a link", "Ketu/res", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string outside = dir_.file("outside");
        fs::remove_all(outside);
        MakeFile(outside + "/keep.txt", "keep");
        // Restores the application for each row. When "res" is a link, remove_all deletes the link
        // and not what it points at.
        fs::remove_all(app_ + "/res");
        MakeFile(app_ + "/res/skin.css", "old skin");
        const std::string link = dir_.file(c.linkAt);
        fs::remove_all(link);
        fs::create_symlink(outside, link);

        ZipBuilder zip;
        if (c.complete) {
            zip.Folder("Ketu/").File("Ketu/KetuLumaro", "new program", 0755);
        } else {
            // With a link at "res", the second file is the one that would land outside if the link
            // were followed.
            zip.File("KetuLumaro", "patched").File("res/skin.css", "new skin");
        }
        // The name is tied to the table: "linked.zip" unpacks into "linked", the place where the
        // third row puts its link.
        const std::string package = Package("linked.zip", zip);
        ASSERT_EQ(Installer::kStaged,
                  Installer::Install(app_, package, "background", UniqueVersion("link")));
        // An exact match covers both dangers: "keep.txt" was not deleted through the link, and no
        // new file was written through it.
        EXPECT_EQ((std::map<std::string, std::string>{{"keep.txt", "keep"}}), Tree(outside));
        EXPECT_FALSE(IsLink(Temp()));
        EXPECT_FALSE(IsLink(Temp() + "/res"));
        if (c.complete) {
            EXPECT_EQ((std::map<std::string, std::string>{{"KetuLumaro", "new program"}}),
                      Tree(Temp()));
        } else {
            EXPECT_EQ("patched", ReadFileBytes(Temp() + "/KetuLumaro"));
            EXPECT_EQ("new skin", ReadFileBytes(Temp() + "/res/skin.css"));
        }
        // The next row needs both places free. Removing the link is harmless when the installer
        // has already done so.
        fs::remove_all(Temp());
        fs::remove(link);
    }
}

TEST_F(InstallerTest, DeleteFolderRemovesALinkInPlaceOfTheFolder) {
    const std::string outside = dir_.file("outside");
    MakeFile(outside + "/keep.txt", "keep");
    for (bool removeSelf : {false, true}) {
        SCOPED_TRACE(removeSelf);
        const std::string link = dir_.file("link");
        fs::create_symlink(outside, link);
        // The trailing separator is the hard part: the system resolves "link/" to the target
        // folder, so the separator has to be dropped before the link can be seen. The link goes
        // even when the folder itself is meant to be kept.
        EXPECT_EQ(0, Installer::DeleteFolder(link + "/", true, removeSelf, false));
        // symlink_status looks at the link itself, so a link that was left behind, even a dangling
        // one, would be noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
        EXPECT_EQ("keep", ReadFileBytes(outside + "/keep.txt"));
    }
}

TEST_F(InstallerTest, FolderHelpersNeverFollowLinks) {
    const std::string outside = dir_.file("outside");
    MakeFile(outside + "/keep.txt", "keep");
    const std::string folder = dir_.file("folder");
    MakeFile(folder + "/a.txt", "a", 0751);
    MakeFile(folder + "/sub/b.txt", "b");
    fs::create_symlink(outside, folder + "/to-outside");
    fs::create_symlink("a.txt", folder + "/alias");

    std::vector<FolderEntry> list;
    // The four are "a.txt", "sub" and the two links. The recursive call below adds "sub/b.txt" to
    // make five; following "to-outside" would bring in "keep.txt" as a sixth.
    EXPECT_EQ(4, ListFirstDepth(folder, list, false));
    list.clear();
    EXPECT_EQ(5, ListFirstDepth(folder, list, true));
    // The first member is 1 for a real folder only. "to-outside" leads to a folder, but as a link
    // it must carry 0, or recursive callers would enter it.
    for (const FolderEntry& e : list)
        EXPECT_EQ(e.second == folder + "/sub" ? 1 : 0, e.first) << e.second;
    // A folder that cannot be listed gives -1, which keeps it apart from an empty one.
    EXPECT_EQ(-1, ListFirstDepth(dir_.file("nothing"), list, false));

    // A link already at a destination name is replaced, not written through.
    const std::string copy = dir_.file("copy");
    fs::create_directories(copy);
    fs::create_symlink(outside + "/keep.txt", copy + "/a.txt");
    EXPECT_EQ(0, Installer::CopyFolder(folder, copy, true, true));
    EXPECT_FALSE(IsLink(copy + "/a.txt"));
    EXPECT_EQ("a", ReadFileBytes(copy + "/a.txt"));
    EXPECT_EQ("b", ReadFileBytes(copy + "/sub/b.txt"));
    EXPECT_EQ(0751u, ModeOf(copy + "/a.txt"));
    // Links are copied as links with their target text unchanged, so nothing from the outside
    // folder is pulled into the copy.
    EXPECT_TRUE(IsLink(copy + "/to-outside"));
    EXPECT_EQ(outside, fs::read_symlink(copy + "/to-outside").string());
    // Unlike listing, copying a missing folder is no error and returns 0.
    EXPECT_EQ(0, Installer::CopyFolder(dir_.file("nothing"), copy, true, true));

    // Both trees hold a link to the outside folder, so removing them shows that the deletion does
    // not reach through it.
    EXPECT_EQ(0, Installer::DeleteFolder(copy, true, true, false));
    EXPECT_EQ(0, Installer::DeleteFolder(folder, true, true, false));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ("keep", ReadFileBytes(outside + "/keep.txt"));

    // A link in place of the folder goes; what it points at stays.
    fs::create_symlink(outside, dir_.file("linked"));
    EXPECT_EQ(0, Installer::DeleteFolder(dir_.file("linked") + "/", true, true, false));
    EXPECT_FALSE(IsLink(dir_.file("linked")));
    EXPECT_EQ("keep", ReadFileBytes(outside + "/keep.txt"));
}

TEST_F(InstallerTest, DeleteFolderKeepsItselfAndFoldersWhenAsked) {
    const std::string folder = dir_.file("folder");
    MakeFile(folder + "/a.txt", "a");
    MakeFile(folder + "/sub/b.txt", "b");
    // The folder is asked to go as well, but it still holds "sub" and therefore stays; the call
    // reports success all the same.
    EXPECT_EQ(0, Installer::DeleteFolder(folder, false, true, false));
    EXPECT_FALSE(fs::exists(folder + "/a.txt"));
    EXPECT_TRUE(fs::exists(folder + "/sub/b.txt")) << "not recursive: folders are left";
    // The opposite choice: everything below is removed and the emptied folder itself is kept.
    EXPECT_EQ(0, Installer::DeleteFolder(folder, true, false, false));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(InstallerTest, RenameNeverReplacesAnExistingTarget) {
    MakeFile(dir_.file("from/a.txt"), "a");
    MakeFile(dir_.file("busy/b.txt"), "b");
    // The target holds a file, so a replacing or merging rename would lose or mix content. The
    // call has to refuse and leave the target as it was.
    EXPECT_FALSE(RenameByShell(dir_.file("from") + "/", dir_.file("busy") + "/"));
    EXPECT_EQ("b", ReadFileBytes(dir_.file("busy/b.txt")));
    EXPECT_TRUE(RenameByShell(dir_.file("from") + "/", dir_.file("to") + "/"));
    EXPECT_EQ("a", ReadFileBytes(dir_.file("to/a.txt")));
    // A path of 5000 characters is beyond the 4096 that Linux accepts, and the result is a plain
    // false.
    EXPECT_FALSE(RenameByShell(dir_.file("to"), std::string(5000, 'x')));
}

TEST(InstallerText, EndsWith) {
    EXPECT_TRUE(EndsWith("setup.exe", ".exe"));
    EXPECT_FALSE(EndsWith("setup.EXE", ".exe"));
    // A suffix longer than the text must give false without reading before its start: "exe" has
    // three characters and ".exe" four.
    EXPECT_FALSE(EndsWith("exe", ".exe"));
    EXPECT_TRUE(EndsWith("", ""));
}

}  // namespace
