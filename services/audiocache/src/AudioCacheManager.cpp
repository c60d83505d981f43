#include "PwAudioCache/AudioCacheManager.h"

#include "AudioCacheImp.h"
#include "PwDataBase/DatabaseManager.h"

namespace ZRPW {

PWAudioCacheManager& PWAudioCacheManager::Instance() {
    static PWAudioCacheManager instance;
    return instance;
}

// The database singleton the worker uses is set up before the cache, so that it is torn down
// after it. libcurl is left for the first download: an idle client never loads it.
PWAudioCacheManager::PWAudioCacheManager() {
    ZRPWDatabaseManager::Instance();
    m_imp = std::make_unique<PWAudioCacheImp>();
}

PWAudioCacheManager::~PWAudioCacheManager() = default;

void PWAudioCacheManager::InitAudioCache(const std::string& root) {
    m_imp->InitAudioCache(root);
}

void PWAudioCacheManager::DownloadAudios(std::list<std::string>& urls) {
    m_imp->DownloadAudios(urls);
}

std::string PWAudioCacheManager::GetFilePath(const std::string& url) {
    return m_imp->GetFilePath(url);
}

void PWAudioCacheManager::StopDownload() {
    m_imp->StopDownload();
}

}  // namespace ZRPW
