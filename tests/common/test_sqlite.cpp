/*
 * Exercises the SQLite wrapper on real database files in temporary directories: opening by path,
 * running statements for their result code, and reading rows through cursors. Fixture tests start
 * from a new lesson table with three rows. ExecQuery fills a cursor owned by the caller and leaves
 * it standing on the first row, so the reading order is Eof, getters, NextRow. An open statement
 * makes CloseDB fail, which is why cursors are finalized before a successful close. The last test
 * forks a second process to hold a write lock and times how long the wrapper waits for it.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PwCommon/SqlLiteInternal.h"
#include "ketu/os/codepage.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using ZRPW::CDataBaseInfo;
using ZRPW::CSqlLiteInternal;
using ZRPW::CSqlLiteQueryInternal;

// Built on the steady clock, so a change of the system time cannot disturb a measurement. The cast
// cuts off fractions: 79.9 ms counts as 79.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The path is read as text in the active code page, so a test with a non-ASCII path sets its
// CodePageGuard before calling this.
CDataBaseInfo InfoFor(std::string path, std::string version = "1.0") {
    CDataBaseInfo info;
    info.SetDataBaseFilePath(path);
    info.SetDataBaseVersionInfo(version);
    return info;
}

// Succeeds when both steps return 1; a refused Init skips the opening. The info object dies on
// return, so the connection has to work without it from then on.
bool Open(CSqlLiteInternal& db, const std::string& path) {
    CDataBaseInfo info = InfoFor(path);
    return db.Init(info) == 1 && db.OpenSqlDB() == 1;
}

// The code page is process-wide state, hence the reset in the destructor. It does not bring back
// the page that was active before, so guards must follow one another in separate scopes and not
// nest.
class CodePageGuard {
public:
    explicit CodePageGuard(const std::string& name) { ketu::os::SetActiveCodePage(name); }
    ~CodePageGuard() { ketu::os::SetActiveCodePage(""); }
};

// googletest builds a new fixture object for each test, so rows added or connections closed in one
// test do not show in the next.
class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here leaves SetUp, and googletest then skips the test body instead of
        // running it on a closed database.
        ASSERT_TRUE(Open(db_, dir_.file("test.db")));
        // The values are picked for the getter tests: 1099511627776 is 2^40 and does not fit 32
        // bits, while note and blank in row 1 set NULL against empty text.
        Exec(
            "CREATE TABLE lesson(id INTEGER PRIMARY KEY, name TEXT, score REAL, big INTEGER, "
            "note TEXT, blank TEXT, data BLOB);"
            "INSERT INTO lesson VALUES(1, 'algebra', 2.5, 1099511627776, NULL, '', x'0102');"
            "INSERT INTO lesson VALUES(2, 'biology', 4.0, -7, 'seen', 'x', NULL);"
            "INSERT INTO lesson VALUES(3, 'chemistry', 1.25, 0, NULL, '', NULL);");
    }

    // rc starts at 99 so that an output left unwritten cannot pass for SQLITE_OK. The ASSERT
    // macros return from this helper alone; a test that calls it would carry on after a failure.
    void Exec(const std::string& sql) {
        std::string text = sql;
        unsigned long rc = 99;
        ASSERT_EQ(db_.ExecSql(text, rc), 1) << sql;
        ASSERT_EQ(rc, static_cast<unsigned long>(SQLITE_OK));
    }

    // The copied SQL text dies on return while the cursor lives on, so reading rows later must not
    // depend on that text.
    int Query(const std::string& sql, CSqlLiteQueryInternal& cursor, unsigned long& rc) {
        std::string text = sql;
        return db_.ExecQuery(text, cursor, rc);
    }

    // Gives -1 when the query fails, and also when the field cannot be read, because n keeps its
    // start value. A failure therefore cannot be taken for an empty table, which counts 0.
    int CountLessons() {
        CSqlLiteQueryInternal cursor;
        unsigned long rc = 0;
        int n = -1;
        if (Query("SELECT COUNT(*) AS n FROM lesson", cursor, rc) != 1) return -1;
        cursor.GetIntField("n", n);
        return n;
    }

    // Declared before db_ and so destroyed after it: the connection object goes first, while its
    // directory object still exists.
    testsupport::TempDir dir_;
    CSqlLiteInternal db_;
};

TEST(DataBaseInfoTest, KeepsTextInUtf8AndGivesAnsiBack) {
    {
        CodePageGuard utf8("UTF-8");
        CDataBaseInfo info = InfoFor("/data/课程.db", "2.1");
        CDataBaseInfo copy(info);
        CDataBaseInfo assigned;
        assigned = info;
        // Copy construction and assignment are separate code paths, so both copies are checked
        // along with the source.
        for (CDataBaseInfo* i : {&info, &copy, &assigned}) {
            EXPECT_EQ(i->GetDataBaseFilePath(), "/data/课程.db");
            EXPECT_EQ(i->GetDataBaseVersionInfo(), "2.1");
        }
    }
    std::string gbkName;
    ASSERT_TRUE(ketu::os::WideToMultiByte("GBK", L"课程", gbkName));
    // Guards the rest of the test: if the GBK bytes equalled the UTF-8 bytes, the round trip below
    // would pass without a conversion.
    ASSERT_NE(gbkName, "课程");
    CodePageGuard gbk("GBK");
    CDataBaseInfo info = InfoFor("/data/" + gbkName + ".db", gbkName);
    EXPECT_EQ(info.GetDataBaseFilePath(), "/data/" + gbkName + ".db");
    EXPECT_EQ(info.GetDataBaseVersionInfo(), gbkName);
}

// SQLite expects file names in UTF-8, so a path given in GBK has to be converted before it is
// opened. The test looks on disk for the converted name and for the absence of the raw one.
TEST(SqliteOpenTest, OpensTheFileByTheUtf8FormOfItsAnsiPath) {
    testsupport::TempDir dir;
    std::string gbkName;
    ASSERT_TRUE(ketu::os::WideToMultiByte("GBK", L"课程.db", gbkName));
    CodePageGuard gbk("GBK");
    CSqlLiteInternal db;
    ASSERT_TRUE(Open(db, dir.path() + "/" + gbkName));
    // SQLite can put off creating the file until it is first written, so a table is created before
    // the file is looked for.
    std::string sql = "CREATE TABLE t(x)";
    unsigned long rc = 99;
    EXPECT_EQ(db.ExecSql(sql, rc), 1);
    EXPECT_TRUE(testsupport::FileExists(dir.file("课程.db")));
    EXPECT_FALSE(testsupport::FileExists(dir.path() + "/" + gbkName));
    EXPECT_EQ(db.CloseDB(), 1);
}

// Refusal happens at two stages. An empty path already fails in Init, while a path into a missing
// folder passes Init and fails on opening, since SQLite creates a database file but not its parent
// folders.
TEST(SqliteOpenTest, RefusesWhatCannotBeOpened) {
    testsupport::TempDir dir;
    {
        CSqlLiteInternal db;
        CDataBaseInfo empty = InfoFor("");
        EXPECT_EQ(db.Init(empty), 0);
        EXPECT_EQ(db.OpenSqlDB(), 0);  // never initialised
    }
    CSqlLiteInternal db;
    CDataBaseInfo missing = InfoFor(dir.file("no/such/folder/test.db"));
    EXPECT_EQ(db.Init(missing), 1);
    EXPECT_EQ(db.OpenSqlDB(), 0);
    // "no" is the topmost missing folder, so its absence shows that no part of the path was
    // created.
    EXPECT_FALSE(testsupport::FileExists(dir.file("no")));

    // Without a connection every statement member fails.
    std::string sql = "CREATE TABLE t(x)";
    unsigned long rc = 0;
    EXPECT_EQ(db.ExecSql(sql, rc), 0);
    EXPECT_NE(rc, static_cast<unsigned long>(SQLITE_OK));
    CSqlLiteQueryInternal cursor;
    sql = "SELECT 1";
    EXPECT_EQ(db.ExecQuery(sql, cursor, rc), 0);
    EXPECT_TRUE(cursor.Eof());
    EXPECT_EQ(db.CloseDB(), 0);
}

TEST_F(SqliteTest, ExecSqlReportsTheResultCode) {
    struct Case {
        const char* sql;
        int result;
        unsigned long rc;
    };
    // The first case holds two statements in one text. The duplicate id expects the primary code
    // SQLITE_CONSTRAINT, not one of SQLite's extended constraint codes.
    const Case cases[] = {
        {"INSERT INTO lesson(id, name) VALUES(4, 'drama'); UPDATE lesson SET score = 1 "
         "WHERE id = 4",
         1, SQLITE_OK},
        {"INSERT INTO lesson(id) VALUES(1)", 0, SQLITE_CONSTRAINT},
        {"INSERT INTO nowhere VALUES(1)", 0, SQLITE_ERROR},
        {"SELEC 1", 0, SQLITE_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        std::string sql = c.sql;
        unsigned long rc = 99;
        EXPECT_EQ(db_.ExecSql(sql, rc), c.result);
        EXPECT_EQ(rc, c.rc);
    }
    // Three seeded rows plus drama make 4; the three failing cases must leave nothing behind.
    EXPECT_EQ(CountLessons(), 4);
}

TEST_F(SqliteTest, ExecQueryResults) {
    struct Case {
        const char* sql;
        int result;
        unsigned long rc;
        bool eof;
    };
    // A successful query has already taken its first step, so rc tells SQLITE_ROW from
    // SQLITE_DONE. The duplicate insert fails in that same step. Empty text returns 0 without
    // writing rc, which keeps its 99.
    const Case cases[] = {
        {"SELECT id FROM lesson WHERE id > 100", 1, SQLITE_DONE, true},
        {"SELECT id FROM lesson ORDER BY id", 1, SQLITE_ROW, false},
        {"SELECT id FRM lesson", 0, SQLITE_ERROR, true},
        {"INSERT INTO lesson(id) VALUES(2)", 0, SQLITE_CONSTRAINT, true},
        {"", 0, 99, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        CSqlLiteQueryInternal cursor;
        unsigned long rc = 99;
        EXPECT_EQ(Query(c.sql, cursor, rc), c.result);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(cursor.Eof(), c.eof);
    }
}

TEST_F(SqliteTest, IteratesEveryRowInOrder) {
    CSqlLiteQueryInternal cursor;
    unsigned long rc = 0;
    ASSERT_EQ(Query("SELECT id, name FROM lesson ORDER BY id", cursor, rc), 1);
    std::vector<std::string> names;
    std::vector<int> ids;
    while (!cursor.Eof()) {
        int id = 0;
        std::string name;
        EXPECT_TRUE(cursor.GetIntField("id", id));
        EXPECT_TRUE(cursor.GetStringField("name", name));
        ids.push_back(id);
        names.push_back(name);
        cursor.NextRow();
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(names, (std::vector<std::string>{"algebra", "biology", "chemistry"}));
    // Past the end the cursor stays there instead of running the query again.
    cursor.NextRow();
    EXPECT_TRUE(cursor.Eof());
    // Starting from -1 shows that a failed getter leaves its output alone.
    int id = -1;
    EXPECT_FALSE(cursor.GetIntField("id", id));
    EXPECT_EQ(id, -1);
}

// SQLite resets a finished statement and runs it again when it is stepped once more. The cursor
// must therefore not step after the end: with two repeated inserts the count would be 6 instead of
// 4.
TEST_F(SqliteTest, NextRowAfterAWriteDoesNotRepeatIt) {
    CSqlLiteQueryInternal cursor;
    unsigned long rc = 0;
    ASSERT_EQ(Query("INSERT INTO lesson(name) VALUES('drama')", cursor, rc), 1);
    EXPECT_TRUE(cursor.Eof());
    cursor.NextRow();
    cursor.NextRow();
    cursor.Finalize();
    EXPECT_EQ(CountLessons(), 4);
}

// CASE computes abs() for row 3 alone, and ordering by the integer primary key needs no sort that
// would evaluate the rows beforehand. The query thus starts well, and the failure comes from the
// second NextRow.
TEST_F(SqliteTest, AStepErrorWhileIteratingEndsTheIteration) {
    CSqlLiteQueryInternal cursor;
    unsigned long rc = 0;
    // abs() of the smallest integer overflows: an error at the third row.
    ASSERT_EQ(Query("SELECT id, CASE WHEN id = 3 THEN abs(-9223372036854775807 - 1) ELSE id END "
                    "AS v FROM lesson ORDER BY id",
                    cursor, rc),
              1);
    std::vector<int> seen;
    // The limit of 10 turns a cursor that does not reach its end into a failed comparison instead
    // of a hang.
    for (int guard = 0; !cursor.Eof() && guard < 10; ++guard) {
        int v = 0;
        EXPECT_TRUE(cursor.GetIntField("v", v));
        seen.push_back(v);
        cursor.NextRow();
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_TRUE(cursor.Eof());
    EXPECT_TRUE(cursor.FieldIsNull(0));
    std::string name;
    EXPECT_FALSE(cursor.FieldName(0, name));
    EXPECT_EQ(db_.CloseDB(), 1);  // the failed statement was finalized
}

TEST_F(SqliteTest, TypedGettersOnTheCurrentRow) {
    CSqlLiteQueryInternal cursor;
    unsigned long rc = 0;
    ASSERT_EQ(Query("SELECT id, name, score, big, note, blank, data, id * 2 AS twice FROM lesson "
                    "WHERE id = 1",
                    cursor, rc),
              1);
    ASSERT_FALSE(cursor.Eof());
    EXPECT_EQ(cursor.GetCols(), 8);

    int i = 0;
    long long i64 = 0;
    double f = 0;
    std::string s;
    EXPECT_TRUE(cursor.GetIntField("id", i));
    EXPECT_EQ(i, 1);
    // Indexes count from 0, so 7 is the eighth column, the computed one: 1 * 2 = 2.
    EXPECT_TRUE(cursor.GetIntField(7, i));
    EXPECT_EQ(i, 2);
    EXPECT_TRUE(cursor.GetInt64Field("big", i64));
    EXPECT_EQ(i64, 1099511627776LL);
    EXPECT_TRUE(cursor.GetFloatField("score", f));
    EXPECT_DOUBLE_EQ(f, 2.5);
    EXPECT_TRUE(cursor.GetStringField("name", s));
    EXPECT_EQ(s, "algebra");
    EXPECT_TRUE(cursor.FieldValue("score", s));
    EXPECT_EQ(s, "2.5");

    // Names match exactly, letter case included.
    i = -1;
    EXPECT_FALSE(cursor.GetIntField("ID", i));
    EXPECT_EQ(i, -1);
    int index = -1;
    EXPECT_TRUE(cursor.FieldIndex("twice", index));
    EXPECT_EQ(index, 7);
    EXPECT_FALSE(cursor.FieldIndex("Twice", index));
    EXPECT_FALSE(cursor.FieldIndex(nullptr, index));

    // SQL NULL leaves every output as it was.
    s = "kept";
    i = -1;
    i64 = -1;
    f = -1;
    EXPECT_FALSE(cursor.GetStringField("note", s));
    EXPECT_FALSE(cursor.FieldValue("note", s));
    EXPECT_FALSE(cursor.GetIntField("note", i));
    EXPECT_FALSE(cursor.GetInt64Field("note", i64));
    EXPECT_FALSE(cursor.GetFloatField("note", f));
    EXPECT_EQ(s, "kept");
    EXPECT_EQ(i, -1);
    EXPECT_EQ(i64, -1);
    EXPECT_EQ(f, -1);

    // Empty text is a value for GetStringField but not for FieldValue.
    EXPECT_FALSE(cursor.FieldValue("blank", s));
    EXPECT_EQ(s, "kept");
    EXPECT_TRUE(cursor.GetStringField("blank", s));
    EXPECT_EQ(s, "");

    // Out of range indexes and unknown names.
    for (int bad : {-1, 8, 1000}) {
        SCOPED_TRACE(bad);
        s = "kept";
        i = -1;
        EXPECT_FALSE(cursor.GetIntField(bad, i));
        EXPECT_FALSE(cursor.GetStringField(bad, s));
        EXPECT_FALSE(cursor.FieldValue(bad, s));
        EXPECT_FALSE(cursor.FieldName(bad, s));
        EXPECT_FALSE(cursor.FieldDeclType(bad, s));
        EXPECT_FALSE(cursor.FieldDataType(bad, i));
        // A column that does not exist reports as null, so FieldIsNull alone cannot tell a wrong
        // index from an SQL NULL.
        EXPECT_TRUE(cursor.FieldIsNull(bad));
        EXPECT_EQ(s, "kept");
        EXPECT_EQ(i, -1);
    }
    EXPECT_FALSE(cursor.GetIntField("missing", i));
    EXPECT_TRUE(cursor.FieldIsNull("missing"));
}

TEST_F(SqliteTest, ColumnDescriptionsAndStorageClasses) {
    CSqlLiteQueryInternal cursor;
    unsigned long rc = 0;
    ASSERT_EQ(Query("SELECT id, score, name, data, note, id * 2 AS twice FROM lesson WHERE id = 1",
                    cursor, rc),
              1);
    // Entries stand in the order of the SELECT list, because the loop uses one index for both. The
    // storage class belongs to the value in the row, not to the column: note is declared TEXT but
    // holds SQLITE_NULL. An expression such as twice has no declared type and yields empty text
    // with success.
    struct Column {
        const char* name;
        const char* declType;
        int storage;
        bool isNull;
    };
    const Column columns[] = {
        {"id", "INTEGER", SQLITE_INTEGER, false}, {"score", "REAL", SQLITE_FLOAT, false},
        {"name", "TEXT", SQLITE_TEXT, false},     {"data", "BLOB", SQLITE_BLOB, false},
        {"note", "TEXT", SQLITE_NULL, true},      {"twice", "", SQLITE_INTEGER, false},
    };
    ASSERT_EQ(cursor.GetCols(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        std::string text;
        int storage = 0;
        EXPECT_TRUE(cursor.FieldName(i, text));
        EXPECT_EQ(text, columns[i].name);
        EXPECT_TRUE(cursor.FieldDeclType(i, text));
        EXPECT_EQ(text, columns[i].declType);
        EXPECT_TRUE(cursor.FieldDataType(i, storage));
        EXPECT_EQ(storage, columns[i].storage);
        EXPECT_EQ(cursor.FieldIsNull(i), columns[i].isNull);
        EXPECT_EQ(cursor.FieldIsNull(columns[i].name), columns[i].isNull);
    }
}

TEST_F(SqliteTest, EmptyAndFinalizedCursorsHaveNoValues) {
    CSqlLiteQueryInternal fresh;
    EXPECT_TRUE(fresh.Eof());
    EXPECT_EQ(fresh.GetCols(), 0);
    // Null handles are refused and the cursor stays empty, so the calls that follow must cope with
    // having no statement.
    EXPECT_EQ(fresh.InitSqlLiteQuery(nullptr, nullptr, false), 0);
    fresh.NextRow();
    fresh.Finalize();

    CSqlLiteQueryInternal finalized;
    unsigned long rc = 0;
    ASSERT_EQ(Query("SELECT id FROM lesson", finalized, rc), 1);
    finalized.Finalize();
    // Finalizing one SQLite statement handle twice is undefined, so the cursor has to forget its
    // handle the first time.
    finalized.Finalize();

    for (CSqlLiteQueryInternal* cursor : {&fresh, &finalized}) {
        int i = -1;
        std::string s = "kept";
        int index = -1;
        EXPECT_TRUE(cursor->Eof());
        EXPECT_FALSE(cursor->GetIntField(0, i));
        EXPECT_FALSE(cursor->GetStringField("id", s));
        EXPECT_FALSE(cursor->FieldIndex("id", index));
        EXPECT_FALSE(cursor->FieldName(0, s));
        EXPECT_TRUE(cursor->FieldIsNull(0));
        EXPECT_EQ(i, -1);
        EXPECT_EQ(s, "kept");
    }
}

TEST_F(SqliteTest, CloseWaitsForCursorsToLetGo) {
    CSqlLiteQueryInternal first;
    unsigned long rc = 0;
    ASSERT_EQ(Query("SELECT id FROM lesson", first, rc), 1);
    // Reusing the cursor lets go of its first statement.
    ASSERT_EQ(Query("SELECT name FROM lesson ORDER BY id", first, rc), 1);
    std::string name;
    EXPECT_TRUE(first.GetStringField("name", name));
    EXPECT_EQ(name, "algebra");

    // A refused close keeps the connection usable: after Finalize the next CloseDB succeeds, and
    // the one after that returns 0 because nothing is open any more.
    EXPECT_EQ(db_.CloseDB(), 0);  // a statement is still open
    first.Finalize();
    EXPECT_EQ(db_.CloseDB(), 1);
    EXPECT_EQ(db_.CloseDB(), 0);
}

// The connection object is destroyed while the cursor stands on row 1. Moving on to row 2 works
// only if the statement still has a live connection behind it.
TEST_F(SqliteTest, ACursorOutlivingItsConnectionObjectStaysUsable) {
    CSqlLiteQueryInternal cursor;
    {
        CSqlLiteInternal other;
        ASSERT_TRUE(Open(other, dir_.file("test.db")));
        std::string sql = "SELECT id FROM lesson ORDER BY id";
        unsigned long rc = 0;
        ASSERT_EQ(other.ExecQuery(sql, cursor, rc), 1);
    }
    cursor.NextRow();
    int id = 0;
    EXPECT_TRUE(cursor.GetIntField("id", id));
    EXPECT_EQ(id, 2);
}

// A second process takes the database's write lock and holds it for a while.
TEST(SqliteBusyTest, ALockHeldElsewhereIsWaitedForAbout210Ms) {
    struct Case {
        int holdMs;
        int result;
        unsigned long rc;
    };
    // About 210 ms of retries outlast a 100 ms hold, so the insert succeeds. A 1000 ms hold
    // outlasts the retries and ends in SQLITE_BUSY.
    const Case cases[] = {{100, 1, SQLITE_OK}, {1000, 0, SQLITE_BUSY}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holdMs);
        testsupport::TempDir dir;
        const std::string path = dir.file("busy.db");
        {
            CSqlLiteInternal setup;
            ASSERT_TRUE(Open(setup, path));
            std::string sql = "CREATE TABLE t(x)";
            unsigned long rc = 0;
            ASSERT_EQ(setup.ExecSql(sql, rc), 1);
            ASSERT_EQ(setup.CloseDB(), 1);  // no connection of ours crosses the fork
        }

        // The pipe carries one byte from the child once the lock attempt is decided; without it
        // the parent could insert before the lock exists.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        testsupport::ChildProcess holder;
        // The return values 2, 3 and 4 separate a failed open, a failed lock or signal, and a
        // failed commit; Wait expects 0 at the end.
        ASSERT_TRUE(holder.Fork([&] {
            close(ready[0]);
            sqlite3* db = nullptr;
            if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 2;
            sqlite3_busy_timeout(db, 5000);
            const bool locked =
                sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
            // A failed lock is reported too, so the parent stops at once instead of waiting for
            // its poll to time out.
            const char mark = locked ? 'R' : 'E';
            if (write(ready[1], &mark, 1) != 1 || !locked) return 3;
            std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
            const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            return rc == SQLITE_OK ? 0 : 4;
        }));
        // With the parent's write end closed, a child that dies early shows up as end of file on
        // the pipe, and the read below fails instead of blocking.
        close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        char mark = 0;
        ASSERT_EQ(read(ready[0], &mark, 1), 1);
        close(ready[0]);
        ASSERT_EQ(mark, 'R');

        // Taken after the child's signal, when its sleep may already have begun. The lower bound
        // for the 100 ms case is therefore 80.
        const auto start = Clock::now();
        CSqlLiteInternal db;
        ASSERT_TRUE(Open(db, path));
        std::string insert = "INSERT INTO t VALUES(1)";
        unsigned long rc = 99;
        EXPECT_EQ(db.ExecSql(insert, rc), c.result);
        const long long took = MsSince(start);
        EXPECT_EQ(rc, c.rc);
        if (c.result == 1) {
            EXPECT_GE(took, 80);  // waited for the holder's commit
        } else {
            EXPECT_GE(took, 200);  // 21 retries of 10 ms
            EXPECT_LT(took, 450);  // the retries decide, not the 500 ms busy time-out
        }
        EXPECT_EQ(holder.Wait(std::chrono::seconds(5)), 0);
        EXPECT_EQ(db.CloseDB(), 1);
    }
}

}  // namespace
