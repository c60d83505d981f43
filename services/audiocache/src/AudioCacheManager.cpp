#include "PwAudioCache/AudioCacheManager.h"

#include "AudioCacheImp.h"
#include "PwCommon/HttpClientCurl.h"
#include "PwDataBase/DatabaseManager.h"

namespace ZRPW {

PWAudioCacheManager& PWAudioCacheManager::Instance() {
    static PWAudioCacheManager instance;
    return instance;
}

// What the worker uses is set up before the cache, so that it is torn down after it: the
// database singleton, and libcurl with its TLS library, whose clean-up at exit (registered at
// their first use) would otherwise run while the worker thread still lives and lose that
// thread's state.
PWAudioCacheManager::PWAudioCacheManager() {
    ZRPWDatabaseManager::Instance();
    CHttpClientCurl().InitCurl();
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
