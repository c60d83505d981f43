#include "DbManagerImp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "PwCommon/FileHelper.h"
#include "PwCommon/StringUtil.h"

namespace ZRPW {
namespace {

constexpr char kFileName[] = "Config.dat";
constexpr char kTableName[] = "t_filecache";
// Like CSqlLiteInternal's busy handler: a locked file is waited for a short while only.
constexpr int kBindBusyTimeoutMs = 250;

constexpr char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS t_filecache ("
    "filename CHAR(255) NOT NULL, "
    "url CHAR(255) NOT NULL DEFAULT '', "
    "filepath CHAR(255) NOT NULL DEFAULT '', "
    "createtime CHAR(255) NOT NULL, "
    "PRIMARY KEY (filename));";
constexpr char kInsert[] =
    "INSERT INTO t_filecache (filename, url, filepath, createtime) VALUES (?1, ?2, ?3, ?4);";
constexpr char kDelete[] = "DELETE FROM t_filecache WHERE filename = ?1;";

void PrintStep(const char* marker) {
    std::printf("%s\n", marker);
    std::fflush(stdout);
}

bool Exists(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), F_OK) == 0;
}

// Copies through a temporary name, so that an interrupted copy never leaves a half file that
// a later start would take for the database.
bool CopyTemplate(const std::string& source, const std::string& target) {
    const std::string partial = target + ".part-" + std::to_string(::getpid());
    std::error_code ec;
    std::filesystem::copy_file(source, partial, std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (ec || std::rename(partial.c_str(), target.c_str()) != 0) {
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

}  // namespace

ZRPWDbManagerImp::ZRPWDbManagerImp() = default;

ZRPWDbManagerImp::~ZRPWDbManagerImp() {
    Close();
}

bool ZRPWDbManagerImp::InitDatabase(const std::string& folder) {
    Close();
    ::mkdir(folder.c_str(), 0777);  // one level; an existing folder is fine
    const std::string target = folder + "/" + kFileName;
    if (!Exists(target)) {
        const std::string exeDir = CPathHelper::GetExeDir();
        if (exeDir.empty()) return false;
        const std::string source = exeDir + "/" + kFileName;
        if (!Exists(source)) return false;
        CopyTemplate(source, target);
        if (!Exists(target)) return false;
    }
    m_dbPath = target;
    m_info.SetDataBaseFilePath(m_dbPath);
    m_info.SetDataBaseVersionInfo(m_version);
    if (!m_sql.Init(m_info) || !m_sql.OpenSqlDB()) {
        Close();
        return false;
    }
    // The table is created on this connection: no sync per commit there either.
    std::string normalSync = "PRAGMA synchronous=NORMAL;";
    unsigned long rc = 0;
    m_sql.ExecSql(normalSync, rc);
    if (!OpenBindConnection()) {
        Close();
        return false;
    }
    return true;
}

bool ZRPWDbManagerImp::OpenBindConnection() {
    // The same file name as CSqlLiteInternal opens: the path in UTF-8.
    const std::string utf8Path = StringUtil::Asci2Utf8(m_dbPath);
    if (utf8Path.empty()) return false;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(utf8Path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, kBindBusyTimeoutMs);
    // With the write-ahead log (UseWriteAheadLog) a commit then costs no fdatasync and still
    // survives the process being killed; only a power loss may take the last ones.
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    m_bindDb = db;
    m_walAsked = false;
    return true;
}

void ZRPWDbManagerImp::UseWriteAheadLog() {
    // Asked at the first write, so that opening leaves the file as it is. The mode stays in the
    // file, which any SQLite since 3.7 reads; a refusal keeps the rollback journal.
    if (m_walAsked || !m_bindDb) return;
    m_walAsked = true;
    sqlite3_exec(m_bindDb, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
}

void ZRPWDbManagerImp::Close() {
    for (sqlite3_stmt** statement : {&m_insert, &m_delete}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    if (m_bindDb) {
        sqlite3_close_v2(m_bindDb);
        m_bindDb = nullptr;
    }
    m_sql.CloseDB();
}

bool ZRPWDbManagerImp::RunBound(sqlite3_stmt*& slot, const char* sql,
                                const std::vector<const std::string*>& params) {
    if (!m_bindDb) return false;
    UseWriteAheadLog();
    if (!slot && sqlite3_prepare_v2(m_bindDb, sql, -1, &slot, nullptr) != SQLITE_OK) {
        sqlite3_finalize(slot);
        slot = nullptr;
        return false;
    }
    bool bound = true;
    for (size_t i = 0; i < params.size() && bound; ++i) {
        bound =
            sqlite3_bind_text(slot, static_cast<int>(i + 1), params[i]->data(),
                              static_cast<int>(params[i]->size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    const bool done = bound && sqlite3_step(slot) == SQLITE_DONE;
    // Ready for the next use, holding no lock and no copy of the texts.
    sqlite3_reset(slot);
    sqlite3_clear_bindings(slot);
    return done;
}

bool ZRPWDbManagerImp::AddAudioFile(const PWAudioFileInfo& info) {
    return RunBound(m_insert, kInsert,
                    {&info.filename, &info.url, &info.filepath, &info.createtime});
}

bool ZRPWDbManagerImp::RemoveAudioFile(const std::string& filename) {
    return RunBound(m_delete, kDelete, {&filename});
}

std::vector<std::shared_ptr<PWAudioFileInfo>> ZRPWDbManagerImp::GetAudioFiles() {
    std::vector<std::shared_ptr<PWAudioFileInfo>> files;
    PrintStep("ZRPWDbManagerImp::GetAudioFiles 1");

    unsigned long rc = 0;
    int tables = 0;
    bool counted = false;
    {
        std::string sql = StringUtil::StdFormatA(
            "select count(*) as type from sqlite_master where type='table' and name='%s'",
            kTableName);
        CSqlLiteQueryInternal cursor;
        counted =
            m_sql.ExecQuery(sql, cursor, rc) && !cursor.Eof() && cursor.GetIntField("type", tables);
    }
    if (!counted || tables <= 0) {
        PrintStep("ZRPWDbManagerImp::GetAudioFiles 2");
        std::string create = kCreateTable;
        UseWriteAheadLog();
        if (!m_sql.ExecSql(create, rc)) {
            PrintStep("ZRPWDbManagerImp::GetAudioFiles 3");
            return files;
        }
    }

    PrintStep("ZRPWDbManagerImp::GetAudioFiles 4");
    std::string select = "select * from t_filecache;";
    CSqlLiteQueryInternal cursor;
    if (!m_sql.ExecQuery(select, cursor, rc)) return files;
    while (!cursor.Eof()) {
        auto info = std::make_shared<PWAudioFileInfo>();
        cursor.GetStringField("filename", info->filename);
        cursor.GetStringField("url", info->url);
        cursor.GetStringField("filepath", info->filepath);
        cursor.GetStringField("createtime", info->createtime);
        files.push_back(std::move(info));
        cursor.NextRow();
    }
    return files;
}

}  // namespace ZRPW
