// The database behind ZRPWDatabaseManager.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "PwCommon/AudioFileInfo.h"
#include "PwCommon/SqlLiteInternal.h"

namespace ZRPW {

class ZRPWDbManagerImp {
public:
    ZRPWDbManagerImp();
    ~ZRPWDbManagerImp();
    ZRPWDbManagerImp(const ZRPWDbManagerImp&) = delete;
    ZRPWDbManagerImp& operator=(const ZRPWDbManagerImp&) = delete;

    bool InitDatabase(const std::string& folder);
    bool AddAudioFile(const PWAudioFileInfo& info);
    std::vector<std::shared_ptr<PWAudioFileInfo>> GetAudioFiles();
    bool RemoveAudioFile(const std::string& filename);

private:
    bool OpenBindConnection();
    void Close();
    // Switches the file to a write-ahead log once per connection, before its first write.
    void UseWriteAheadLog();
    // Runs one statement with text parameters on the binding connection, prepared once and kept
    // in slot; true when it is done.
    bool RunBound(sqlite3_stmt*& slot, const char* sql,
                  const std::vector<const std::string*>& params);

    CDataBaseInfo m_info;
    CSqlLiteInternal m_sql;
    std::string m_version = "1.0";
    std::string m_dbPath;
    // CSqlLiteInternal runs SQL text only; row texts are never spliced into SQL, so inserts
    // and deletes go through a second connection to the same file with bound parameters.
    sqlite3* m_bindDb = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_delete = nullptr;
    bool m_walAsked = false;  // the journal mode is asked for once per connection
};

}  // namespace ZRPW
