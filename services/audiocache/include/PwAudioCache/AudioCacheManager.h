// The classroom's audio-file cache: downloads audio URLs one at a time on a worker thread into
// root + "/AuidoFileCache", records them in the audio-file database, drops files older than
// seven days at start-up and maps a URL to its local file.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "PwAudioCache/PwAudioCacheExport.h"

namespace ZRPW {

class PWAudioCacheImp;

class PWAUDIOCACHE_EXPORT PWAudioCacheManager {
public:
    static PWAudioCacheManager& Instance();

    // Call once, after ZRPWDatabaseManager::InitDatabase; a later call does nothing.
    void InitAudioCache(const std::string& root);
    // Queues the URLs (duplicates kept) and wakes the worker.
    void DownloadAudios(std::list<std::string>& urls);
    // The cached file of the URL, or empty; never downloads.
    std::string GetFilePath(const std::string& url);
    // Drops the queued URLs; a download in progress still completes and is recorded.
    void StopDownload();

    // Copies would share (and delete twice) the one implementation.
    PWAudioCacheManager(const PWAudioCacheManager&) = delete;
    PWAudioCacheManager& operator=(const PWAudioCacheManager&) = delete;

private:
    PWAUDIOCACHE_HIDDEN PWAudioCacheManager();
    PWAUDIOCACHE_HIDDEN ~PWAudioCacheManager();

    std::unique_ptr<PWAudioCacheImp> m_imp;
};

}  // namespace ZRPW
