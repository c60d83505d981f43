// The folder swap at exit, killed between its steps: the next start (or the next exit work)
// leaves the application folder as the complete old or the complete new version.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "ketuupdate/Installer.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using namespace ketuupdate;
using testsupport::TempDir;

namespace {

// The journal lives in the data folder: every test of this program gets its own.
class DataFolderEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<TempDir>();
        ::setenv("XDG_DATA_HOME", folder_->path().c_str(), 1);
    }
    void TearDown() override { folder_.reset(); }

private:
    std::unique_ptr<TempDir> folder_;
};
const auto* const kDataFolder = ::testing::AddGlobalTestEnvironment(new DataFolderEnvironment);

void MakeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
}

// Every entry below root, byte for byte: type, permission bits, content or link target.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(fs::symlink_status(root))) {
        return tree;
    }
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string path = it->path().string();
        struct stat st {};
        ::lstat(path.c_str(), &st);
        std::string entry = std::to_string(st.st_mode & 07777) + " ";
        if (S_ISLNK(st.st_mode)) {
            entry += "link " + fs::read_symlink(path).string();
        } else if (S_ISDIR(st.st_mode)) {
            entry += "folder";
        } else {
            entry += "file " + testsupport::ReadFileBytes(path);
        }
        tree[path.substr(root.size())] = entry;
    }
    return tree;
}

class SwapTest : public ::testing::Test {
protected:
    void SetUp() override {
        struct Entry {
            const char* path;  // below the application ("") or the staging ("-temp")
            const char* content;
            mode_t mode;
        };
        app_ = dir_.file("Ketu");
        for (const Entry& e :
             {Entry{"/KetuLumaro", "old program", 0755}, Entry{"/res/skin.css", "old skin", 0644},
              Entry{"/old-only.txt", "old", 0644}, Entry{"-temp/KetuLumaro", "new program", 0700},
              Entry{"-temp/res/skin.css", "new skin", 0644},
              Entry{"-temp/res/deep/extra.css", "extra", 0600}}) {
            MakeFile(app_ + e.path, e.content, e.mode);
        }
        fs::create_symlink("res/skin.css", app_ + "/skin");
        fs::create_symlink("res/deep/extra.css", Temp() + "/skin");
        old_ = Snapshot(app_);
        new_ = Snapshot(Temp());
        ASSERT_NE(old_, new_);
    }

    std::string Temp() const { return app_ + "-temp"; }
    std::string Backup() const { return app_ + "-backup"; }

    // Runs the exit work in a child that is stopped (killed) at step.
    void KillSwapAt(const std::string& step) {
        testsupport::ChildProcess child;
        ASSERT_TRUE(child.Fork([&] {
            ::setenv("KETU_TEST_SWAP_STOP", step.c_str(), 1);
            Installer::DoExitWork(app_);
            return 0;
        }));
        ASSERT_EQ(128 + SIGKILL, child.Wait(std::chrono::seconds(60)))
            << "the swap never reached " << step;
    }

    std::string Journal() const { return testsupport::ReadFileBytes(Installer::SwapJournalPath()); }

    TempDir dir_;
    std::string app_;
    std::map<std::string, std::string> old_;
    std::map<std::string, std::string> new_;
};

TEST_F(SwapTest, AKillAtAnyStepLeavesOneCompleteVersion) {
    struct Case {
        const char* step;
        bool by_start;  // recovered by the next start, else by the next exit work
        bool swapped;   // the new version is in place after the recovery
    };
    const Case cases[] = {
        {"journal", true, false}, {"backup", true, true},   {"app", true, true},
        {"cleared", true, true},  {"journal", false, true}, {"backup", false, true},
        {"app", false, true},     {"cleared", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + (c.by_start ? " / start" : " / exit work"));
        // Each case starts from the old version with the new one staged.
        fs::remove_all(app_);
        fs::remove_all(Temp());
        SetUp();
        ASSERT_NO_FATAL_FAILURE(KillSwapAt(c.step));
        EXPECT_FALSE(Journal().empty()) << "the swap was under way";

        if (c.by_start) {
            EXPECT_TRUE(Installer::RecoverInterruptedSwap());
        } else {
            Installer::DoExitWork(app_);
        }
        EXPECT_EQ(c.swapped ? new_ : old_, Snapshot(app_));
        EXPECT_FALSE(fs::exists(Backup()));
        EXPECT_EQ("", Journal());
        EXPECT_EQ(c.swapped, !fs::exists(Temp()));
        if (!c.swapped) {
            // The staging is intact: the next exit work swaps it in.
            EXPECT_EQ(new_, Snapshot(Temp()));
            EXPECT_TRUE(Installer::DoExitWork(app_));
            EXPECT_EQ(new_, Snapshot(app_));
        }
        EXPECT_FALSE(Installer::RecoverInterruptedSwap()) << "nothing left to recover";
    }
}

// A swap cut short without a journal (by an updater of before it, or without a data folder):
// the application missing beside its backup is recognised by the exit work.
TEST_F(SwapTest, ExitWorkFinishesASwapCutShortWithoutAJournal) {
    struct Case {
        bool staging_left;
        bool result;
        bool swapped;
    };
    for (const Case& c : {Case{true, true, true}, Case{false, false, false}}) {
        SCOPED_TRACE(c.staging_left ? "staging left" : "only the backup");
        fs::remove_all(app_);
        fs::remove_all(Temp());
        fs::remove_all(Backup());
        SetUp();
        fs::rename(app_, Backup());
        if (!c.staging_left) {
            fs::remove_all(Temp());
        }
        EXPECT_FALSE(Installer::RecoverInterruptedSwap()) << "no journal names it";
        EXPECT_EQ(c.result, Installer::DoExitWork(app_));
        EXPECT_EQ(c.swapped ? new_ : old_, Snapshot(app_));
        EXPECT_FALSE(fs::exists(Backup()));
        EXPECT_FALSE(fs::exists(Temp()));
    }
}

// A journal line cut short was written before any rename: nothing is touched.
TEST_F(SwapTest, AJournalCutShortIsIgnored) {
    const std::string journal = Installer::SwapJournalPath();
    fs::create_directories(fs::path(journal).parent_path());
    std::ofstream(journal, std::ios::binary | std::ios::trunc) << app_;  // no newline
    EXPECT_FALSE(Installer::RecoverInterruptedSwap());
    EXPECT_EQ(old_, Snapshot(app_));
    EXPECT_EQ(new_, Snapshot(Temp()));
    EXPECT_EQ("", Journal());
}

}  // namespace
