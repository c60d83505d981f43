// The product's services behind the worker: zhttp for the check and the downloads, the
// installer, and the analytics reporter.
#include <cstdio>
#include <memory>

#include "ketuupdate/AnalyticsReporter.h"
#include "ketuupdate/DebugLog.h"
#include "ketuupdate/HttpClient.h"
#include "ketuupdate/HttpDownLoader.h"
#include "ketuupdate/Installer.h"
#include "ketuupdate/worker/WorkerServices.h"

namespace ketuupdate {

namespace {

// Puts one downloader, owned by the object, and the static functions of the analytics reporter and
// the installer behind the worker's interface. Most methods only forward their arguments; Download
// also checks the finished file before it reports success.
class DefaultWorkerServices : public WorkerServices {
public:
    void InitAnalytics(const AnalyticsSetup& s) override {
        AnalyticsReporter::Init(s.stagingFile, s.serverUrl, s.distinctId, s.isLoginId, s.maxRecords,
                                s.version, s.platform, s.osVersion, s.userType);
    }
    void Track(const std::string& eventId, const std::string& text) override {
        AnalyticsReporter::Track(eventId, text);
    }

    int HttpGet(const std::string& url, long* httpCode, std::string* body) override {
        zhttp::HttpClient client;
        // The client is local to the call, so the code and body copied below belong to this
        // request. Both are written even when the result reports a failure, so the caller must
        // look at the result first, and neither pointer may be null.
        const int result = client.Get(url);
        *httpCode = client.StatusCode();
        *body = client.Response();
        return result;
    }

    bool StartDownloader(int threads) override { return downloader_.initDownloader(threads); }
    bool Download(const std::string& url, const std::string& path, Progress progress,
                  Completion completion) override {
        zhttp::CompletionCallback done;
        // Stays empty when the caller gave no completion. A lambda wrapped around an empty
        // std::function would look callable and throw std::bad_function_call once invoked.
        if (completion) {
            // The completion is captured by copy, because the parameter is gone once Download has
            // returned.
            done = [completion](zhttp::DownloadResult result, const std::string& msg) {
                // A reply cut short can pass as a whole transfer (a close-delimited body, a
                // server that lies about the length): only a complete ZIP file is a package.
                std::string problem;
                // Only on success is msg a file path. The result is tested first, so the text of a
                // failed or cancelled download is never handed to VerifyPackage as a path.
                if (result == zhttp::DownloadResult::kSuccess &&
                    !Installer::VerifyPackage(msg, &problem)) {
                    KETU_DEBUG_LOG("UpdateWorker::Download", DebugLog::kError, "%s: %s",
                                   problem.c_str(), msg.c_str());
                    // Removal comes before the report, so the completion does not run while the
                    // rejected file is still waiting to be deleted. The caller then gets kFailed
                    // with the reason in place of the path.
                    std::remove(msg.c_str());
                    completion(static_cast<int>(zhttp::DownloadResult::kFailed), problem);
                    return;
                }
                completion(static_cast<int>(result), msg);
            };
        }
        // The release note carries no checksum: the path without MD5.
        return downloader_.Download(url, path, std::move(progress), std::move(done), std::string());
    }
    void StopDownload(const std::string& url) override { downloader_.Stop(url); }
    void LimitSpeed(int bytesPerSecond) override { downloader_.LimitSpeed(bytesPerSecond); }
    void StopAllDownloads() override { downloader_.StopAll(); }

    int Install(const std::string& appPath, const std::string& package, const std::string& strategy,
                const std::string& version) override {
        return Installer::Install(appPath, package, strategy, version);
    }
    bool IsTempFolderLocked(const std::string& version) override {
        return Installer::IsTempFolderLocked(version);
    }
    bool DoExitWork(const std::string& appPath) override { return Installer::DoExitWork(appPath); }
    int DeleteFolder(const std::string& dir, bool recursive, bool removeSelf,
                     bool breakAtOnce) override {
        return Installer::DeleteFolder(dir, recursive, removeSelf, breakAtOnce);
    }

private:
    // Stop, LimitSpeed and StopAll must reach the same object that Download handed its transfers
    // to, hence one member instead of a downloader per call.
    zhttp::HttpDownLoader downloader_;
};

}  // namespace

std::unique_ptr<WorkerServices> MakeDefaultWorkerServices() {
    return std::make_unique<DefaultWorkerServices>();
}

}  // namespace ketuupdate
