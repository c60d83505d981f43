/*
 * Forwards the process-wide database's calls to one ZRPWDbManagerImp, created with the singleton
 * at the first Instance() call, and hands its results back unchanged.
 */
#include "PwDataBase/DatabaseManager.h"

#include "DbManagerImp.h"

namespace ZRPW {

ZRPWDatabaseManager& ZRPWDatabaseManager::Instance() {
    static ZRPWDatabaseManager instance;
    return instance;
}

ZRPWDatabaseManager::ZRPWDatabaseManager() : m_imp(std::make_unique<ZRPWDbManagerImp>()) {}

// Defaulted here because unique_ptr needs the complete ZRPWDbManagerImp to delete it, and the
// header just forward-declares it.
ZRPWDatabaseManager::~ZRPWDatabaseManager() = default;

bool ZRPWDatabaseManager::InitDatabase(const std::string& folder) {
    return m_imp->InitDatabase(folder);
}

bool ZRPWDatabaseManager::AddAudioFile(const PWAudioFileInfo& info) {
    return m_imp->AddAudioFile(info);
}

std::vector<std::shared_ptr<PWAudioFileInfo>> ZRPWDatabaseManager::GetAudioFiles() {
    return m_imp->GetAudioFiles();
}

bool ZRPWDatabaseManager::RemoveAudioFile(const std::string& filename) {
    return m_imp->RemoveAudioFile(filename);
}

}  // namespace ZRPW
