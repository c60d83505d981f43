#include "AudioCacheImp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "PwCommon/CurlLibrary.h"
#include "PwCommon/FileHelper.h"
#include "PwCommon/HttpClientCurl.h"
#include "PwCommon/StringUtil.h"
#include "PwDataBase/DatabaseManager.h"
#include "ketu/os/wintypes.h"

namespace ZRPW {
namespace {

constexpr char kCacheFolderName[] = "AuidoFileCache";
constexpr long long kMaxAgeMs = 604800000LL;  // seven days

void PrintStep(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool FileExists(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), F_OK) == 0;
}

std::string KeyOf(const std::string& url) {
    const size_t slash = url.find('/');
    if (slash == std::string::npos) return url;
    const size_t query = url.find('?');
    if (query == std::string::npos || query < slash) return url.substr(slash);
    return url.substr(slash, query - slash);
}

// The cache whose worker uses libcurl (the process has one cache).
std::atomic<PWAudioCacheImp*> g_curlUser{nullptr};

}  // namespace

std::string AudioCacheFileName(const std::string& url) {
    unsigned char digest[16] = {};
    const std::string key = KeyOf(url);
    StringUtil::String2Md5(key.c_str(), digest);
    std::string hex = StringUtil::Hex2String(digest, sizeof(digest));
    return StringUtil::ToLower(hex) + ".mp3";
}

PWAudioCacheImp::PWAudioCacheImp() = default;

CURLSH* PWAudioCacheImp::Share() {
    // Made at the first download, so that a cache that never downloads never loads libcurl.
    if (m_shareTried) return m_share;
    m_shareTried = true;
    const CurlLibrary* curl = Curl();
    if (!curl) return nullptr;
    // libcurl's TLS library registered its clean-up at exit just now, after this cache was
    // made, so it would run before the cache's destructor, under a live worker, and lose that
    // thread's state. A handler registered after it runs before it and ends the worker first.
    g_curlUser = this;
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit([] {
            if (PWAudioCacheImp* cache = g_curlUser.load()) cache->EndWorker();
        });
    });
    // The downloads of one worker run one at a time, so the share needs no locks. Without it
    // (out of memory) each download makes its own connection.
    m_share = curl->share_init();
    if (m_share &&
        (curl->share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
         curl->share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK)) {
        curl->share_cleanup(m_share);
        m_share = nullptr;
    }
    return m_share;
}

PWAudioCacheImp::~PWAudioCacheImp() {
    PWAudioCacheImp* self = this;
    g_curlUser.compare_exchange_strong(self, nullptr);
    EndWorker();
}

void PWAudioCacheImp::EndWorker() {
    m_stopDownload = true;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_urls.clear();
    }
    // The loop uses the queue, the map, the root and the share: end it before they go.
    JoinThread();
    if (m_share) Curl()->share_cleanup(m_share);  // closes the kept connections
    m_share = nullptr;
}

std::string PWAudioCacheImp::CacheFolder() const {
    return m_root + "/" + kCacheFolderName;
}

void PWAudioCacheImp::InitAudioCache(const std::string& root) {
    // The worker reads the root without a lock, so it is fixed once the worker runs.
    if (m_initialised) return;
    m_initialised = true;
    m_root = root;
    ::mkdir(CacheFolder().c_str(), 0777);  // one level; failures show up as failed downloads
    // The worker prunes before anything else, off the caller's thread (on a new data folder
    // that is the table's creation, a few disk flushes, at the program's start). Lookups wait
    // for it. The loop then runs only when DownloadAudios or destruction wakes it.
    if (!InitTimerBase(INFINITE)) PruneOldFiles();
    PrintStep("PWAudioCacheImp::InitAudioCache");
}

void PWAudioCacheImp::PruneOldFiles() {
    std::lock_guard<std::mutex> lock(m_mapLock);
    PruneLocked();
    m_pruned = true;
    m_prunedChanged.notify_all();
}

void PWAudioCacheImp::PruneLocked() {
    ZRPWDatabaseManager& db = ZRPWDatabaseManager::Instance();
    const long long now = CTimeHelper::GetCurrentTimeStamp();
    for (const auto& record : db.GetAudioFiles()) {
        const long long created = std::strtoll(record->createtime.c_str(), nullptr, 10);
        // Compared as created < now - age, which can't overflow for any stored number.
        if (created < now - kMaxAgeMs || !FileExists(record->filepath)) {
            if (!record->filepath.empty()) std::remove(record->filepath.c_str());
            db.RemoveAudioFile(record->filename);
        }
        // A pruned record stays too: lookups find its file gone and answer empty.
        m_files.emplace(record->filename, record);
    }
}

void PWAudioCacheImp::DownloadAudios(std::list<std::string>& urls) {
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_urls.insert(m_urls.end(), urls.begin(), urls.end());
    }
    m_stopDownload = false;
    if (m_wakeEvent) m_wakeEvent->Set();
    if (m_tickEvent) m_tickEvent->Set();
}

void PWAudioCacheImp::StopDownload() {
    m_stopDownload = true;
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_urls.clear();
}

std::string PWAudioCacheImp::GetFilePath(const std::string& url) {
    const std::string name = AudioCacheFileName(url);
    std::unique_lock<std::mutex> lock(m_mapLock);
    // Before the start-up prune the map is not filled yet.
    if (m_initialised) m_prunedChanged.wait(lock, [this] { return m_pruned; });
    const auto it = m_files.find(name);
    if (it == m_files.end() || !FileExists(it->second->filepath)) return std::string();
    return it->second->filepath;
}

void PWAudioCacheImp::DoThreadWork(unsigned char* stopFlag) {
    PruneOldFiles();
    while (m_wakeEvent && m_tickEvent) {
        m_wakeEvent->Wait(INFINITE);
        const bool ticked = m_tickEvent->Wait(m_intervalMs);
        if (ticked && m_timerStopFlag) break;
        if (!m_wakeEvent || !m_tickEvent) return;
        m_wakeEvent->Wait(INFINITE);
        DrainQueue();
    }
    // Ends the worker for good.
    __atomic_store_n(stopFlag, 1, __ATOMIC_SEQ_CST);
}

void PWAudioCacheImp::DrainQueue() {
    while (!m_stopDownload) {
        PWAudioFileInfo info;
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            if (m_urls.empty()) return;
            info.url = std::move(m_urls.front());
            m_urls.pop_front();
        }
        if (DownAudioFile(info)) AddAudioFileInfo(info);
    }
}

bool PWAudioCacheImp::DownAudioFile(PWAudioFileInfo& info) {
    info.filename = AudioCacheFileName(info.url);
    info.filepath = CacheFolder() + "/" + info.filename;
    PrintStep("PWAudioCacheImp::DownAudioFile 1" + info.filename);
    if (FileExists(info.filepath)) {
        PrintStep("PWAudioCacheImp::DownAudioFile 2");
        return true;
    }
    CHttpClientCurl client;
    client.SetShareHandle(Share());
    if (client.DownloadFile(info.url, info.filepath, std::string())) {
        PrintStep("PWAudioCacheImp::DownAudioFile 4");
        return true;
    }
    PrintStep("PWAudioCacheImp::DownAudioFile 3" + info.url + info.filepath);
    return false;
}

bool PWAudioCacheImp::AddAudioFileInfo(PWAudioFileInfo& info) {
    PrintStep("PWAudioCacheImp::AddAudioFileInfo 1" + info.filepath);
    if (!FileExists(info.filepath)) return false;
    PrintStep("PWAudioCacheImp::AddAudioFileInfo 2");
    info.createtime = StringUtil::StdFormatA("%lld", CTimeHelper::GetCurrentTimeStamp());
    // A name stored already keeps its first row, so the file expires from its first download.
    if (ZRPWDatabaseManager::Instance().AddAudioFile(info)) {
        PrintStep("PWAudioCacheImp::AddAudioFileInfo 3");
    }
    std::lock_guard<std::mutex> lock(m_mapLock);
    m_files.emplace(info.filename, std::make_shared<PWAudioFileInfo>(info));
    return true;
}

}  // namespace ZRPW
