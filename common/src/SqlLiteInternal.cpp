/*
 * Wraps an SQLite connection and a cursor over one prepared statement. CSqlLiteInternal takes its
 * path through Init, then OpenSqlDB, and can run SQL after that. ExecQuery prepares the statement,
 * steps it once and hands it to a CSqlLiteQueryInternal, which from then on owns it and finalizes
 * it. The cursor therefore already stands on the first row: callers read fields first and call
 * NextRow afterwards, until Eof. Paths and versions are kept in UTF-8 and converted to the active
 * code page when read.
 */
#include "PwCommon/SqlLiteInternal.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "PwCommon/StringUtil.h"

namespace ZRPW {
namespace {

// The busy handler retries a locked database this many times more, 10 ms apart (~210 ms).
constexpr int kBusyRetries = 20;
constexpr auto kBusyRetryDelay = std::chrono::milliseconds(10);

// SQLite leaves the result of a column call with an index out of range undefined, so the field
// methods check here first.
bool HasColumn(sqlite3_stmt* statement, int cols, int index) {
    return statement && index >= 0 && index < cols;
}

// Values exist only while the cursor stands on a row.
bool HasValue(sqlite3_stmt* statement, int cols, bool eof, int index) {
    return HasColumn(statement, cols, index) && !eof;
}

// HasValue has to come first, as the column type may be asked for only while a row is current.
bool HasNonNullValue(sqlite3_stmt* statement, int cols, bool eof, int index) {
    return HasValue(statement, cols, eof, index) &&
           sqlite3_column_type(statement, index) != SQLITE_NULL;
}

}  // namespace

// CDataBaseInfo ----------------------------------------------------------------------------------

CDataBaseInfo::CDataBaseInfo() = default;
CDataBaseInfo::CDataBaseInfo(const CDataBaseInfo& other) = default;
CDataBaseInfo& CDataBaseInfo::operator=(const CDataBaseInfo& other) = default;
CDataBaseInfo::~CDataBaseInfo() = default;

void CDataBaseInfo::SetDataBaseFilePath(std::string& path) {
    m_filePath = StringUtil::Asci2Utf8(path);
}

void CDataBaseInfo::SetDataBaseVersionInfo(std::string& version) {
    m_version = StringUtil::Asci2Utf8(version);
}

std::string CDataBaseInfo::GetDataBaseFilePath() {
    return StringUtil::Utf82Asci(m_filePath);
}

std::string CDataBaseInfo::GetDataBaseVersionInfo() {
    return StringUtil::Utf82Asci(m_version);
}

// CSqlLiteQueryInternal --------------------------------------------------------------------------

CSqlLiteQueryInternal::CSqlLiteQueryInternal() = default;

CSqlLiteQueryInternal::~CSqlLiteQueryInternal() {
    Finalize();
}

int CSqlLiteQueryInternal::InitSqlLiteQuery(sqlite3* db, sqlite3_stmt* statement, bool eof) {
    // On a null argument the cursor keeps its old state and takes no ownership.
    if (!db || !statement) return 0;
    // A cursor reused for another query lets go of the statement it still holds.
    if (statement != m_statement) Finalize();
    m_db = db;
    m_statement = statement;
    m_eof = eof;
    // Zero for statements that return no rows, such as an INSERT; each field lookup then fails on
    // its range check.
    m_cols = sqlite3_column_count(statement);
    m_ownsStatement = true;
    return 1;
}

// Also true for a cursor that was never filled, was finalized or hit a step error, so a loop on
// Eof ends in these cases too.
bool CSqlLiteQueryInternal::Eof() {
    return !m_statement || m_eof;
}

void CSqlLiteQueryInternal::NextRow() {
    // Stepping a finished statement would run it again from the start (and repeat its writes).
    if (!m_statement || m_eof) return;
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW) return;
    // The statement stays alive at the end of the rows, so column names can still be read; values
    // cannot, because HasValue checks m_eof.
    if (rc == SQLITE_DONE) {
        m_eof = true;
        return;
    }
    // A step error ends the iteration.
    if (m_ownsStatement) sqlite3_finalize(m_statement);
    // Cleared so that neither Finalize nor the destructor frees the statement a second time.
    m_statement = nullptr;
    m_ownsStatement = false;
}

int CSqlLiteQueryInternal::GetCols() {
    return m_cols;
}

// May be called repeatedly: after the first call there is no statement left to free.
void CSqlLiteQueryInternal::Finalize() {
    if (!m_ownsStatement || !m_statement) return;
    sqlite3_finalize(m_statement);
    m_statement = nullptr;
    m_ownsStatement = false;
}

// Names are compared exactly, including case. If two columns share a name, the first one wins. On
// failure index keeps its value.
bool CSqlLiteQueryInternal::FieldIndex(const char* name, int& index) {
    if (!m_statement || !name) return false;
    for (int i = 0; i < m_cols; ++i) {
        const char* column = sqlite3_column_name(m_statement, i);
        if (column && std::strcmp(column, name) == 0) {
            index = i;
            return true;
        }
    }
    return false;
}

bool CSqlLiteQueryInternal::FieldName(int index, std::string& out) {
    if (!HasColumn(m_statement, m_cols, index)) return false;
    const char* name = sqlite3_column_name(m_statement, index);
    if (!name) return false;
    out = name;
    return true;
}

bool CSqlLiteQueryInternal::FieldDeclType(int index, std::string& out) {
    if (!HasColumn(m_statement, m_cols, index)) return false;
    const char* type = sqlite3_column_decltype(m_statement, index);
    // SQLite gives null for a column that is an expression, such as count(*). That counts as
    // success with an empty type.
    out = type ? type : "";
    return true;
}

bool CSqlLiteQueryInternal::FieldDataType(int index, int& out) {
    if (!HasValue(m_statement, m_cols, m_eof, index)) return false;
    out = sqlite3_column_type(m_statement, index);
    return true;
}

bool CSqlLiteQueryInternal::FieldValue(int index, std::string& out) {
    if (!HasNonNullValue(m_statement, m_cols, m_eof, index)) return false;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
    // Empty text counts as no value here, unlike in GetStringField, which returns true with an
    // empty string.
    if (!text || !*text) return false;
    out = text;
    return true;
}

bool CSqlLiteQueryInternal::FieldValue(const char* name, std::string& out) {
    int index = 0;
    return FieldIndex(name, index) && FieldValue(index, out);
}

// Reports true as well when there is no such column or no current row, so false means that a value
// can be read.
bool CSqlLiteQueryInternal::FieldIsNull(int index) {
    if (!HasValue(m_statement, m_cols, m_eof, index)) return true;
    return sqlite3_column_type(m_statement, index) == SQLITE_NULL;
}

bool CSqlLiteQueryInternal::FieldIsNull(const char* name) {
    int index = 0;
    return !FieldIndex(name, index) || FieldIsNull(index);
}

bool CSqlLiteQueryInternal::GetIntField(int index, int& out) {
    if (!HasNonNullValue(m_statement, m_cols, m_eof, index)) return false;
    // SQLite converts as needed: the text "12ab" reads as 12. Values wider than 32 bits lose their
    // upper part, so 4294967297 becomes 1; GetInt64Field keeps them whole.
    out = sqlite3_column_int(m_statement, index);
    return true;
}

bool CSqlLiteQueryInternal::GetIntField(const char* name, int& out) {
    int index = 0;
    return FieldIndex(name, index) && GetIntField(index, out);
}

bool CSqlLiteQueryInternal::GetInt64Field(int index, long long& out) {
    if (!HasNonNullValue(m_statement, m_cols, m_eof, index)) return false;
    out = sqlite3_column_int64(m_statement, index);
    return true;
}

bool CSqlLiteQueryInternal::GetInt64Field(const char* name, long long& out) {
    int index = 0;
    return FieldIndex(name, index) && GetInt64Field(index, out);
}

bool CSqlLiteQueryInternal::GetFloatField(int index, double& out) {
    if (!HasNonNullValue(m_statement, m_cols, m_eof, index)) return false;
    out = sqlite3_column_double(m_statement, index);
    return true;
}

bool CSqlLiteQueryInternal::GetFloatField(const char* name, double& out) {
    int index = 0;
    return FieldIndex(name, index) && GetFloatField(index, out);
}

bool CSqlLiteQueryInternal::GetStringField(int index, std::string& out) {
    if (!HasNonNullValue(m_statement, m_cols, m_eof, index)) return false;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
    if (!text) return false;  // out of memory
    out = text;
    return true;
}

bool CSqlLiteQueryInternal::GetStringField(const char* name, std::string& out) {
    int index = 0;
    return FieldIndex(name, index) && GetStringField(index, out);
}

// CSqlLiteInternal -------------------------------------------------------------------------------

CSqlLiteInternal::CSqlLiteInternal() = default;

CSqlLiteInternal::~CSqlLiteInternal() {
    // close_v2 waits for cursors that still hold statements of this connection.
    if (m_db) sqlite3_close_v2(m_db);
}

int CSqlLiteInternal::Init(CDataBaseInfo& info) {
    // An empty path is refused and leaves the earlier settings in place. A path that cannot be
    // converted to the active code page ends up here too.
    if (info.GetDataBaseFilePath().empty()) return 0;
    m_info = info;
    return 1;
}

int CSqlLiteInternal::OpenSqlDB() {
    if (m_db) return 1;  // already open; a second handle would leak the first
    const std::string ansiPath = m_info.GetDataBaseFilePath();
    if (ansiPath.empty()) return 0;
    // sqlite3_open expects UTF-8, while the getter returns text in the active code page.
    const std::string utf8Path = StringUtil::Asci2Utf8(ansiPath);
    sqlite3* db = nullptr;
    if (sqlite3_open(utf8Path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);  // a failed open may still hand out a handle
        return 0;
    }
    // Set only after a successful open, because the other methods take a non-null m_db to mean an
    // open connection.
    m_db = db;
    SetBusyTimeout(m_busyTimeoutMs);
    // Replaces the time-out: the handler decides how long a locked database is waited for.
    sqlite3_busy_handler(m_db, &CSqlLiteInternal::SqliteTimeroutHandler, this);
    return 1;
}

// Runs every statement in the text up to the first error and discards rows. rc receives SQLite's
// result code, or SQLITE_MISUSE when no database is open.
int CSqlLiteInternal::ExecSql(std::string& sql, unsigned long& rc) {
    if (!m_db) {
        rc = SQLITE_MISUSE;
        return 0;
    }
    rc = static_cast<unsigned long>(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr));
    return rc == SQLITE_OK ? 1 : 0;
}

int CSqlLiteInternal::ExecQuery(std::string& sql, CSqlLiteQueryInternal& cursor,
                                unsigned long& rc) {
    if (!m_db) {
        rc = SQLITE_MISUSE;
        return 0;
    }
    // Returns without writing rc.
    if (sql.empty()) return 0;
    sqlite3_stmt* statement = Compile(sql.c_str());
    if (!statement) {
        // The reason preparing failed (a syntax error is SQLITE_ERROR); 0 for text that
        // holds no statement.
        rc = static_cast<unsigned long>(sqlite3_errcode(m_db));
        return 0;
    }
    // The first step runs here so that errors and writes happen within ExecQuery, and so that a
    // result without rows is known at once. SQLITE_DONE becomes the cursor's end flag.
    const int stepRc = sqlite3_step(statement);
    rc = static_cast<unsigned long>(stepRc);
    if (stepRc == SQLITE_DONE || stepRc == SQLITE_ROW) {
        return cursor.InitSqlLiteQuery(m_db, statement, stepRc == SQLITE_DONE);
    }
    // Frees the statement and returns the error code of its failed step.
    rc = static_cast<unsigned long>(sqlite3_finalize(statement));
    return 0;
}

// sqlite3_close refuses while a cursor still holds a statement. The handle is then kept and stays
// usable, so cursors have to be finalized before this can succeed.
int CSqlLiteInternal::CloseDB() {
    if (!m_db) return 0;
    if (sqlite3_close(m_db) != SQLITE_OK) return 0;
    m_db = nullptr;
    return 1;
}

// Only the first statement of the text is prepared; anything behind it is ignored. Text made up of
// comments alone prepares without error but yields null.
sqlite3_stmt* CSqlLiteInternal::Compile(const char* sql) {
    if (!m_db || !sql || !*sql) return nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

// A connection has a single busy handler. Calling this on an open database puts SQLite's own
// time-out in place of SqliteTimeroutHandler.
void CSqlLiteInternal::SetBusyTimeout(int ms) {
    m_busyTimeoutMs = ms;
    if (m_db) sqlite3_busy_timeout(m_db, ms);
}

int CSqlLiteInternal::SqliteTimeroutHandler(void* /*self*/, int count) {
    // SQLite passes 0 on the first call for a lock. Counts 0 to 20 sleep and retry; count 21 gives
    // up, and the waiting statement fails with SQLITE_BUSY.
    if (count > kBusyRetries) return 0;
    std::this_thread::sleep_for(kBusyRetryDelay);
    return 1;
}

}  // namespace ZRPW
