// The audio cache behind PWAudioCacheManager: a CTimerBase whose loop drains the URL queue.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "PwCommon/AudioFileInfo.h"
#include "PwCommon/ThreadBase.h"

namespace ZRPW {

// Cache file name of a URL: lower-case hex MD5 of its key (the URL from its first "/" up to its
// first "?") followed by ".mp3", so that neither the scheme nor the query changes it.
std::string AudioCacheFileName(const std::string& url);

class PWAudioCacheImp : public CTimerBase {
public:
    PWAudioCacheImp();
    ~PWAudioCacheImp() override;

    void InitAudioCache(const std::string& root);
    void DownloadAudios(std::list<std::string>& urls);
    std::string GetFilePath(const std::string& url);
    void StopDownload();
    // Drops the queue, waits for the file in progress and closes the kept connections.
    void EndWorker();

protected:
    void DoThreadWork(unsigned char* stopFlag) override;

private:
    // Start-up pruning, on the worker before its loop; wakes the lookups waiting for it.
    void PruneOldFiles();
    void PruneLocked();  // with m_mapLock held
    void DrainQueue();
    bool DownAudioFile(PWAudioFileInfo& info);
    bool AddAudioFileInfo(PWAudioFileInfo& info);
    std::string CacheFolder() const;

    std::deque<std::string> m_urls;
    std::mutex m_queueLock;                                           // guards m_urls
    std::map<std::string, std::shared_ptr<PWAudioFileInfo>> m_files;  // by cache file name
    std::mutex m_mapLock;                                             // guards m_files and m_pruned
    bool m_pruned = false;
    std::condition_variable m_prunedChanged;
    // Written by the caller's thread, read by the worker between files.
    std::atomic<bool> m_stopDownload{false};
    // Set once by InitAudioCache before the worker starts; read-only afterwards.
    std::string m_root;
    std::atomic<bool> m_initialised{false};
    // Connections and DNS answers kept from one download to the next; only the worker uses it.
    CURLSH* Share();
    CURLSH* m_share = nullptr;
    bool m_shareTried = false;
};

}  // namespace ZRPW
