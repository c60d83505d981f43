// Thin layer over SQLite 3: a database description, a connection and a forward cursor.
#pragma once

#include <sqlite3.h>

#include <string>

#include "PwCommon/PwCommonExport.h"

namespace ZRPW {

class PWCOMMON_EXPORT CDataBaseInfo {
public:
    CDataBaseInfo();
    CDataBaseInfo(const CDataBaseInfo& other);
    CDataBaseInfo& operator=(const CDataBaseInfo& other);
    ~CDataBaseInfo();

    // The setters take ANSI text and keep it in UTF-8; the getters give ANSI text back.
    void SetDataBaseFilePath(std::string& path);
    // The non-const reference rejects literals and temporaries; callers need a named string.
    void SetDataBaseVersionInfo(std::string& version);
    std::string GetDataBaseFilePath();
    std::string GetDataBaseVersionInfo();

private:
    // Code in this class that reads the two fields directly gets UTF-8, not the ANSI text the
    // getters return.
    std::string m_filePath;
    std::string m_version;
};

class CSqlLiteInternal;

class PWCOMMON_EXPORT CSqlLiteQueryInternal {
public:
    CSqlLiteQueryInternal();
    virtual ~CSqlLiteQueryInternal();
    CSqlLiteQueryInternal(const CSqlLiteQueryInternal&) = delete;  // owns its statement
    CSqlLiteQueryInternal& operator=(const CSqlLiteQueryInternal&) = delete;

    // SQLite finds out whether a result is empty only by stepping the statement, so the end state
    // is handed in together with it.
    int InitSqlLiteQuery(sqlite3* db, sqlite3_stmt* statement, bool eof);
    bool Eof();
    void NextRow();
    int GetCols();
    // sqlite3_close answers SQLITE_BUSY while a statement of the connection is not finalized, so
    // finish cursors before closing the database.
    void Finalize();

    bool FieldIndex(const char* name, int& index);
    bool FieldName(int index, std::string& out);
    bool FieldDeclType(int index, std::string& out);
    bool FieldDataType(int index, int& out);
    bool FieldValue(int index, std::string& out);
    bool FieldValue(const char* name, std::string& out);
    // A literal 0 selects this overload, because an exact int match beats conversion to a null
    // name pointer.
    bool FieldIsNull(int index);
    bool FieldIsNull(const char* name);
    bool GetIntField(int index, int& out);
    bool GetIntField(const char* name, int& out);
    // SQLite integers have up to 64 bits; a value such as 3000000000 does not fit an int and needs
    // GetInt64Field.
    bool GetInt64Field(int index, long long& out);
    bool GetInt64Field(const char* name, long long& out);
    bool GetFloatField(int index, double& out);
    bool GetFloatField(const char* name, double& out);
    bool GetStringField(int index, std::string& out);
    bool GetStringField(const char* name, std::string& out);

private:
    // Borrowed from the connection, which must outlive the cursor's use of it.
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    bool m_eof = false;
    int m_cols = 0;
    // Starts false beside a null statement, so a cursor that was never filled has nothing to
    // release.
    bool m_ownsStatement = false;
};

class PWCOMMON_EXPORT CSqlLiteInternal {
public:
    CSqlLiteInternal();
    virtual ~CSqlLiteInternal();
    CSqlLiteInternal(const CSqlLiteInternal&) = delete;  // owns its connection
    CSqlLiteInternal& operator=(const CSqlLiteInternal&) = delete;

    int Init(CDataBaseInfo& info);
    // Takes no arguments, so the database description has to arrive through Init first.
    int OpenSqlDB();
    int ExecSql(std::string& sql, unsigned long& rc);
    int ExecQuery(std::string& sql, CSqlLiteQueryInternal& cursor, unsigned long& rc);
    int CloseDB();

private:
    sqlite3_stmt* Compile(const char* sql);
    void SetBusyTimeout(int ms);
    // Static because SQLite takes a plain C function as busy handler and passes the object as an
    // opaque pointer. SQLite retries on a nonzero result and gives up on zero.
    static int SqliteTimeroutHandler(void* self, int count);

    sqlite3* m_db = nullptr;
    CDataBaseInfo m_info;
    int m_busyTimeoutMs = 500;
};

}  // namespace ZRPW
