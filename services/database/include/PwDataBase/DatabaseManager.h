// The audio-file database: one SQLite file "Config.dat" in the client's data folder, holding
// the table t_filecache of downloaded audio files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "PwCommon/AudioFileInfo.h"
#include "PwDataBase/PwDataBaseExport.h"

namespace ZRPW {

class ZRPWDbManagerImp;

// Process-wide; holds no lock, since its calls never overlap in the client (start-up on the GUI
// thread, then inserts from the audio cache's worker only).
class PWDATABASE_EXPORT ZRPWDatabaseManager {
public:
    static ZRPWDatabaseManager& Instance();

    // Opens folder + "/Config.dat", copying the template beside the program when the folder has
    // none. A later call closes the open database and opens the one of the new folder.
    bool InitDatabase(const std::string& folder);
    // False when the file name is stored already (the stored row keeps its values).
    bool AddAudioFile(const PWAudioFileInfo& info);
    // Every row, in the order SQLite yields them; creates the table when it is missing.
    std::vector<std::shared_ptr<PWAudioFileInfo>> GetAudioFiles();
    // True also when no row had that file name.
    bool RemoveAudioFile(const std::string& filename);

    // Copies would share (and delete twice) the one implementation.
    ZRPWDatabaseManager(const ZRPWDatabaseManager&) = delete;
    ZRPWDatabaseManager& operator=(const ZRPWDatabaseManager&) = delete;

private:
    PWDATABASE_HIDDEN ZRPWDatabaseManager();
    PWDATABASE_HIDDEN ~ZRPWDatabaseManager();

    std::unique_ptr<ZRPWDbManagerImp> m_imp;
};

}  // namespace ZRPW
