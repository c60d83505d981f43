/*
 * Checks the audio-file database through its public calls and, beside them, through a separate
 * SQLite connection that reads the file itself. A data folder gets its Config.dat as a copy of the
 * template next to the program, and the table is made by the first GetAudioFiles call, so tests on
 * a fresh folder read once before they add. The step markers printed by that call show which way
 * it went. The database object is shared by the whole process, so a test first points it at a
 * folder of its own with InitDatabase. The last test runs a separate program to see what happens
 * without the template.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "PwCommon/FileHelper.h"
#include "PwDataBase/DatabaseManager.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/OutputCapture.h"
#include "testsupport/TempDir.h"

namespace {

using ZRPW::PWAudioFileInfo;
using ZRPW::ZRPWDatabaseManager;

// The tests expect 1 at the start of a read, 2 when the table has to be made, and then either 3
// for failure or 4 for success. A first read gives 1, 2, 4 and the next one 1, 4.
constexpr char kMarker1[] = "ZRPWDbManagerImp::GetAudioFiles 1\n";
constexpr char kMarker2[] = "ZRPWDbManagerImp::GetAudioFiles 2\n";
constexpr char kMarker3[] = "ZRPWDbManagerImp::GetAudioFiles 3\n";
constexpr char kMarker4[] = "ZRPWDbManagerImp::GetAudioFiles 4\n";

std::string TemplatePath() {
    return ZRPW::CPathHelper::GetExeDir() + "/Config.dat";
}

PWAudioFileInfo Record(const std::string& name, const std::string& url, const std::string& path,
                       const std::string& time) {
    PWAudioFileInfo info;
    info.filename = name;
    info.url = url;
    info.filepath = path;
    info.createtime = time;
    return info;
}

// emplace would drop a second row of the same name. Names are unique in the table, and the caller
// compares sizes, so a loss would be noticed.
std::map<std::string, PWAudioFileInfo> ByName(
    const std::vector<std::shared_ptr<PWAudioFileInfo>>& files) {
    std::map<std::string, PWAudioFileInfo> out;
    for (const auto& f : files) out.emplace(f->filename, *f);
    return out;
}

// A second, independent connection to look at the file as another program would.
class RawDb {
public:
    // Creates the file if it is missing, which lets a test build a database from nothing. SQLite
    // usually hands out a handle even when opening fails, so it is closed before db_ becomes null;
    // closing null in the destructor does nothing.
    explicit RawDb(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }
    ~RawDb() { sqlite3_close(db_); }
    bool ok() const { return db_ != nullptr; }
    // sqlite3_exec runs every statement in the text, so a table and its rows can be made in one
    // call.
    bool Exec(const std::string& sql) {
        return db_ && sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // Every row of a query, its columns joined with "|".
    std::vector<std::string> Rows(const std::string& sql) {
        std::vector<std::string> rows;
        sqlite3_stmt* st = nullptr;
        if (!db_ || sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            // A failed query gives one "<error>" row, so it cannot be mistaken for a query without
            // results. Finalizing a null statement does nothing.
            return {"<error>"};
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                // SQLite returns a null pointer for an SQL NULL, which must not reach std::string.
                // The text is copied at once because the next step invalidates it.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                row += (i ? "|" : "") + std::string(text ? text : "<null>");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(st);
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
};

class DatabaseTest : public ::testing::Test {
protected:
    // A fresh data folder (not yet existing) opened through the template.
    void OpenFresh() {
        // file() only names the path here; InitDatabase has to make the folder. A failed ASSERT
        // below leaves this helper, not the test.
        folder_ = dir_.file("data");
        ASSERT_TRUE(ZRPWDatabaseManager::Instance().InitDatabase(folder_));
        dbPath_ = folder_ + "/Config.dat";
    }
    ZRPWDatabaseManager& db() { return ZRPWDatabaseManager::Instance(); }

    testsupport::TempDir dir_;
    std::string folder_;
    std::string dbPath_;
};

TEST(DatabaseTemplate, IsAnSqliteDatabaseWithoutTables) {
    const std::string bytes = testsupport::ReadFileBytes(TemplatePath());
    // An SQLite header is 100 bytes long. This check comes before RawDb, which would create a
    // missing file and hide its absence.
    ASSERT_GE(bytes.size(), 100u) << TemplatePath();
    // The length is given because the 16-byte signature ends in a zero byte, where a plain C
    // string would stop.
    EXPECT_EQ(std::string("SQLite format 3\0", 16), bytes.substr(0, 16));
    RawDb raw(TemplatePath());
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(std::vector<std::string>{"0"}, raw.Rows("select count(*) from sqlite_master;"));
}

TEST_F(DatabaseTest, EmptyFolderGetsTheTemplateAndTheTableOnDemand) {
    OpenFresh();
    // Compared before the first read, since making the table changes the file.
    EXPECT_EQ(testsupport::ReadFileBytes(TemplatePath()), testsupport::ReadFileBytes(dbPath_));
    {
        testsupport::OutputCapture out;
        EXPECT_TRUE(db().GetAudioFiles().empty());
        EXPECT_EQ(std::string(kMarker1) + kMarker2 + kMarker4, out.Text());
    }
    {
        testsupport::OutputCapture out;
        EXPECT_TRUE(db().GetAudioFiles().empty());
        EXPECT_EQ(std::string(kMarker1) + kMarker4, out.Text());
    }
    // The on-disk format: column order, types, constraints and key.
    RawDb raw(dbPath_);
    // The columns are index, name, type, not-null, default and position in the primary key. A
    // default of '' appears with its quotes, while a column without a default shows "<null>".
    EXPECT_EQ((std::vector<std::string>{
                  "0|filename|CHAR(255)|1|<null>|1",
                  "1|url|CHAR(255)|1|''|0",
                  "2|filepath|CHAR(255)|1|''|0",
                  "3|createtime|CHAR(255)|1|<null>|0",
              }),
              raw.Rows("pragma table_info(t_filecache);"));
}

TEST_F(DatabaseTest, ExistingDatabaseIsUsedAsItIs) {
    folder_ = dir_.path();
    dbPath_ = dir_.file("Config.dat");
    {
        // The block closes this connection before the database under test opens the same file.
        RawDb raw(dbPath_);
        ASSERT_TRUE(raw.Exec(
            "CREATE TABLE t_filecache (filename CHAR(255) NOT NULL, url CHAR(255) NOT NULL "
            "DEFAULT '', filepath CHAR(255) NOT NULL DEFAULT '', createtime CHAR(255) NOT NULL, "
            "PRIMARY KEY (filename));"
            "INSERT INTO t_filecache VALUES ('a.mp3', 'http://h/a', '/c/a.mp3', '17');"));
    }
    ASSERT_TRUE(db().InitDatabase(folder_));
    testsupport::OutputCapture out;
    const auto files = db().GetAudioFiles();
    // No marker 2: the table was found, so it was not made again and its row is kept.
    EXPECT_EQ(std::string(kMarker1) + kMarker4, out.Text());
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("a.mp3", files[0]->filename);
    EXPECT_EQ("http://h/a", files[0]->url);
    EXPECT_EQ("/c/a.mp3", files[0]->filepath);
    EXPECT_EQ("17", files[0]->createtime);
}

TEST_F(DatabaseTest, TextsRoundTripUnchanged) {
    OpenFresh();
    // Makes the table, which the template lacks, before the rows are added.
    db().GetAudioFiles();
    // Texts that would break or change a statement or a format string if they were pasted into
    // one: quotes, semicolons, whole SQL statements, UTF-8 bytes and percent signs. The last
    // record also stores empty texts.
    const std::vector<PWAudioFileInfo> records = {
        Record("quote\".mp3", "http://h/a\"b\"", "/p/\"x\"", "1"),
        Record("it's.mp3", "http://h/it's?q='1'", "/p/o'brien/it's", "2"),
        Record("semi;colon.mp3", "http://h/a;b;c", "/p/a;b", "3;4"),
        Record("x'); DROP TABLE t_filecache; --", "'; DELETE FROM t_filecache; --", "\"); --", "5"),
        Record("utf8 \xe9\x9f\xb3\xe9\xa2\x91.mp3", "http://h/%E9 space", "/p/\xe9\x9f\xb3", "6"),
        Record("%s%n%d.mp3", "", "", "%lld"),
    };
    for (const auto& r : records) EXPECT_TRUE(db().AddAudioFile(r)) << r.filename;

    const auto stored = ByName(db().GetAudioFiles());
    // An equal count also shows that the DROP and DELETE texts were stored as names and URLs and
    // not run.
    ASSERT_EQ(records.size(), stored.size());
    for (const auto& r : records) {
        const auto it = stored.find(r.filename);
        ASSERT_NE(stored.end(), it) << r.filename;
        EXPECT_EQ(r.url, it->second.url);
        EXPECT_EQ(r.filepath, it->second.filepath);
        EXPECT_EQ(r.createtime, it->second.createtime);
    }
    // Another connection sees the same rows in the file.
    RawDb raw(dbPath_);
    EXPECT_EQ(std::vector<std::string>{std::to_string(records.size())},
              raw.Rows("select count(*) from t_filecache;"));
}

TEST_F(DatabaseTest, DuplicateFileNameKeepsTheFirstRow) {
    OpenFresh();
    db().GetAudioFiles();
    EXPECT_TRUE(db().AddAudioFile(Record("d.mp3", "http://h/first", "/p/d.mp3", "100")));
    // The file name is the primary key, so the second insert fails and must not replace any column
    // of the first row.
    EXPECT_FALSE(db().AddAudioFile(Record("d.mp3", "http://h/second", "/p/other", "200")));
    const auto files = db().GetAudioFiles();
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("100", files[0]->createtime);
    EXPECT_EQ("http://h/first", files[0]->url);
    EXPECT_EQ("/p/d.mp3", files[0]->filepath);
}

TEST_F(DatabaseTest, RemoveDeletesOnlyThatRowAndAcceptsMissingNames) {
    OpenFresh();
    db().GetAudioFiles();
    ASSERT_TRUE(db().AddAudioFile(Record("keep.mp3", "u1", "p1", "1")));
    ASSERT_TRUE(db().AddAudioFile(Record("it's;gone.mp3", "u2", "p2", "2")));
    EXPECT_TRUE(db().RemoveAudioFile("it's;gone.mp3"));
    // Removing a name that is not stored counts as success, so a caller cannot tell from the
    // result whether a row was there.
    EXPECT_TRUE(db().RemoveAudioFile("never-stored.mp3"));
    // Taken as a plain name, this matches nothing. As part of the SQL text it would match every
    // row, and "keep.mp3" would be gone below.
    EXPECT_TRUE(db().RemoveAudioFile("' OR '1'='1"));
    const auto files = db().GetAudioFiles();
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("keep.mp3", files[0]->filename);
}

TEST_F(DatabaseTest, FolderThatCannotBeMadeLeavesTheDatabaseUnopened) {
    OpenFresh();  // an open database before: the failed call must not keep using it
    // Two folder levels are missing. OpenFresh shows that one level is made on demand; here the
    // parent is absent too, and the call fails.
    EXPECT_FALSE(db().InitDatabase(dir_.file("missing/parent")));
    EXPECT_FALSE(testsupport::FileExists(dir_.file("missing/parent/Config.dat")));
    EXPECT_FALSE(db().AddAudioFile(Record("a.mp3", "u", "p", "1")));
    EXPECT_FALSE(db().RemoveAudioFile("a.mp3"));
    testsupport::OutputCapture out;
    EXPECT_TRUE(db().GetAudioFiles().empty());
    // Without an open database the table is neither found nor made, so the read ends with marker 3
    // and an empty list.
    EXPECT_EQ(std::string(kMarker1) + kMarker2 + kMarker3, out.Text());
}

TEST_F(DatabaseTest, FileThatIsNoDatabaseGivesEmptyResults) {
    folder_ = dir_.path();
    dir_.write("Config.dat", std::string(4096, 'x'));
    db().InitDatabase(folder_);  // opening is lazy in SQLite; the statements find out
    EXPECT_FALSE(db().AddAudioFile(Record("a.mp3", "u", "p", "1")));
    testsupport::OutputCapture out;
    EXPECT_TRUE(db().GetAudioFiles().empty());
    EXPECT_EQ(std::string(kMarker1) + kMarker2 + kMarker3, out.Text());
    // A file that is present is left alone even when it is unusable: it is neither repaired nor
    // replaced by the template.
    EXPECT_EQ(std::string(4096, 'x'), testsupport::ReadFileBytes(dir_.file("Config.dat")));
}

// A program without the template beside it can't make a database in an empty folder, while one
// that finds a database there opens it.
TEST(DatabaseProgram, NeedsTheTemplateOnlyForAnEmptyFolder) {
    testsupport::TempDir dir;
    const std::string exeDir = ZRPW::CPathHelper::GetExeDir();
    const std::string probe = dir.file("pwdb_probe");
    // Only the program is copied, so there is no Config.dat beside it to use as a template.
    std::filesystem::copy_file(exeDir + "/pwdb_probe", probe);
    // The copy lies away from its libraries.
    const char* old = std::getenv("LD_LIBRARY_PATH");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards old is only tested
    // for null, which tells an unset variable from an empty one.
    const std::string saved = old ? old : "";
    // Set before the child starts, so that it inherits the library path.
    setenv("LD_LIBRARY_PATH", exeDir.c_str(), 1);

    struct Case {
        bool databaseThere;
        std::string expected;
    };
    for (const Case& c : {Case{false, "init 0"}, Case{true, "init 1"}}) {
        testsupport::TempDir data;
        if (c.databaseThere) {
            std::filesystem::copy_file(TemplatePath(), data.file("Config.dat"));
        }
        testsupport::ChildProcess child;
        ASSERT_TRUE(child.Start({probe, data.path()}));
        std::string line;
        EXPECT_TRUE(child.ReadLine(line, std::chrono::seconds(20)));
        EXPECT_EQ(c.expected, line);
        // The probe exits with 0 whether or not the database opened; the result is in its line of
        // output.
        EXPECT_EQ(0, child.Wait(std::chrono::seconds(20)));
        // Without a template the failed start must not leave a Config.dat behind, which a later
        // start would take for an existing database.
        EXPECT_EQ(c.databaseThere, testsupport::FileExists(data.file("Config.dat")));
    }
    if (old) {
        setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
    } else {
        unsetenv("LD_LIBRARY_PATH");
    }
}

}  // namespace
