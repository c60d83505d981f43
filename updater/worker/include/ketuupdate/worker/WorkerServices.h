// What the update worker asks of the downloader, the installer and the analytics reporter.
//
// The worker reaches them only through this interface, so that its dispatch, its timing and
// its exit work can be exercised over real queues without a network or a package.
// MakeDefaultWorkerServices() gives the real ones (zhttp::HttpClient, zhttp::HttpDownLoader,
// Installer, AnalyticsReporter).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ketuupdate {

// Arguments of the analytics reporter's start.
struct AnalyticsSetup {
    std::string stagingFile;
    std::string serverUrl;
    std::string distinctId;
    bool isLoginId = false;
    int maxRecords = 20;
    std::string version;
    std::string platform;
    std::string osVersion;
    int userType = 0;  // 0 student, 1 teacher
};

class WorkerServices {
public:
    using Progress =
        std::function<void(std::uint64_t total, std::uint64_t now, std::uint64_t speed)>;
    // result: a zhttp::DownloadResult (HttpDownLoader.h) as int; msg: path on success.
    using Completion = std::function<void(int result, const std::string& msg)>;

    virtual ~WorkerServices() = default;

    // Analytics.
    virtual void InitAnalytics(const AnalyticsSetup& setup) = 0;
    virtual void Track(const std::string& eventId, const std::string& text) = 0;

    // One blocking GET: the transfer result (0 success), the HTTP code and the body.
    virtual int HttpGet(const std::string& url, long* httpCode, std::string* body) = 0;

    // Downloader.
    virtual bool StartDownloader(int threads) = 0;
    virtual bool Download(const std::string& url, const std::string& path, Progress progress,
                          Completion completion) = 0;
    virtual void StopDownload(const std::string& url) = 0;
    virtual void LimitSpeed(int bytesPerSecond) = 0;
    // Cancels every transfer and waits for the running one; queued downloads never run.
    virtual void StopAllDownloads() = 0;

    // Installer. Install returns an Installer::Result (Installer.h).
    virtual int Install(const std::string& appPath, const std::string& package,
                        const std::string& strategy, const std::string& version) = 0;
    virtual bool IsTempFolderLocked(const std::string& version) = 0;
    virtual bool DoExitWork(const std::string& appPath) = 0;
    virtual int DeleteFolder(const std::string& dir, bool recursive, bool removeSelf,
                             bool breakAtOnce) = 0;
};

// The product's services.
std::unique_ptr<WorkerServices> MakeDefaultWorkerServices();

}  // namespace ketuupdate
