// A client for the worker's tests: creates the two queues as the client application does and
// records what the worker asks of its services.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "ketu/updatechannel/QueueRecord.h"
#include "ketuupdate/worker/WorkerServices.h"
#include "testsupport/Wait.h"

namespace testsupport {

namespace bip = boost::interprocess;
using ketu::updatechannel::QueueRecord;
using Clock = std::chrono::steady_clock;

// Lets a test play both neighbours of the update worker: the client process on the far side of two
// Boost message queues, and the services the worker calls. TestClient creates the queues, encodes
// records onto one and decodes what arrives on the other. FakeServices does no real work: it
// writes each call into a FakeState and answers from values the test has put there. The test and
// the FakeServices object share that state, and its one mutex guards access from both sides. A
// test sets the answers first, sends records, then waits for a reply or a track before it checks
// the recorded calls.
constexpr auto kQueueWait = std::chrono::seconds(10);

// The client's ends of the queues: identity + "_send" (to the worker, maximum message size
// sendMax) and identity + "_recv" (from the worker, 1044).
class TestClient {
public:
    explicit TestClient(const std::string& identity, std::size_t sendMax = 1044)
        : sendName_(identity + "_send"), recvName_(identity + "_recv") {
        // Named queues outlive the process that made them, and create_only throws if the name
        // exists, so leftovers from an aborted run must go first. Removing a name that isn't there
        // just returns false.
        bip::message_queue::remove(sendName_.c_str());
        bip::message_queue::remove(recvName_.c_str());
        // Holds up to 64 messages; a further send blocks until the worker takes one. A message
        // longer than sendMax makes send throw.
        toWorker_ =
            std::make_unique<bip::message_queue>(bip::create_only, sendName_.c_str(), 64, sendMax);
        fromWorker_ =
            std::make_unique<bip::message_queue>(bip::create_only, recvName_.c_str(), 256, 1044);
    }
    ~TestClient() {
        // Drop this side's mappings before removing the names, so the client no longer holds the
        // queues open when they are deleted.
        toWorker_.reset();
        fromWorker_.reset();
        bip::message_queue::remove(sendName_.c_str());
        bip::message_queue::remove(recvName_.c_str());
    }

    // Sends the bytes unencoded, so a test can also pass a record of the wrong length. Every
    // message has priority 0, which keeps them in sending order.
    void SendBytes(const void* data, std::size_t size) { toWorker_->send(data, size, 0); }

    void Send(const QueueRecord& record) {
        unsigned char bytes[ketu::updatechannel::kRecordSize];
        ketu::updatechannel::EncodeRecord(record, bytes, sizeof(bytes));
        SendBytes(bytes, sizeof(bytes));
    }

    // The next record from the worker; false when none came in time.
    bool Receive(QueueRecord* out, std::chrono::milliseconds timeout = kQueueWait) {
        // try_receive throws if the buffer is smaller than the queue's maximum message size, so
        // kRecordSize must not fall below the 1044 given in the constructor.
        unsigned char bytes[ketu::updatechannel::kRecordSize];
        std::size_t got = 0;
        const bool received = WaitUntil(
            [&] {
                unsigned int priority = 0;
                return fromWorker_->try_receive(bytes, sizeof(bytes), got, priority);
            },
            timeout, std::chrono::milliseconds(2));
        // Also false when a message came but did not decode; that message has already left the
        // queue.
        return received && ketu::updatechannel::DecodeRecord(bytes, got, out);
    }

private:
    std::string sendName_;
    std::string recvName_;
    std::unique_ptr<bip::message_queue> toWorker_;
    std::unique_ptr<bip::message_queue> fromWorker_;
};

// What the worker asked of its services, and how they answer.
struct FakeState {
    // Mutable so that the const queries can lock it. It is not recursive: don't call HasTrack,
    // CountTracksStartingWith or Get while holding it.
    mutable std::mutex mutex;

    ketuupdate::AnalyticsSetup setup;
    int analyticsInits = 0;
    std::vector<std::pair<std::string, std::string>> tracks;

    // A URL with no entry here gets return value 7 and code 0 from HttpGet.
    std::map<std::string, std::tuple<int, long, std::string>> http;  // url -> rst, code, body
    std::vector<std::string> httpUrls;

    int downloaderThreads = 0;
    // When false, Download still records the request but returns false and leaves the stored
    // callbacks as they were.
    bool downloadAccepts = true;
    std::vector<std::pair<std::string, std::string>> downloads;  // url, path
    // Replaced by each accepted Download, so only the latest pair is kept. Copy them out with Get
    // and call them unlocked, since a callback that reaches a service on the same thread would
    // lock the mutex again.
    ketuupdate::WorkerServices::Progress progress;
    ketuupdate::WorkerServices::Completion completion;
    std::vector<std::string> stops;
    std::vector<int> limits;
    int stopAlls = 0;

    int installResult = 0;
    std::vector<std::vector<std::string>> installs;  // appPath, package, strategy, version
    // Install adds to this set but nothing here removes from it; a test that wants the lock
    // released must erase the version itself.
    std::set<std::string> locked;
    bool exitWorkResult = true;
    std::vector<std::string> exitWorks;
    std::vector<std::string> deletes;

    bool HasTrack(const std::string& id, const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& t : tracks) {
            if (t.first == id && t.second == text) {
                return true;
            }
        }
        return false;
    }
    // The mutex is taken inside HasTrack for each check, not across the wait, so the worker can
    // add tracks in between.
    bool WaitTrack(const std::string& id, const std::string& text) const {
        return WaitUntil([&] { return HasTrack(id, text); }, kQueueWait);
    }
    int CountTracksStartingWith(const std::string& prefix) const {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const auto& t : tracks) {
            // A text shorter than the prefix does not match: "do" against "down" compares unequal.
            // An empty prefix counts every track.
            n += t.second.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        }
        return n;
    }
    // Returns a copy made under the lock, for example Get(&FakeState::stopAlls), so the caller can
    // inspect it while the worker goes on recording.
    template <class T>
    T Get(T FakeState::*member) const {
        std::lock_guard<std::mutex> lock(mutex);
        return this->*member;
    }
};

class FakeServices : public ketuupdate::WorkerServices {
public:
    explicit FakeServices(std::shared_ptr<FakeState> state) : s_(std::move(state)) {}

    void InitAnalytics(const ketuupdate::AnalyticsSetup& setup) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->setup = setup;
        s_->analyticsInits += 1;
    }
    void Track(const std::string& eventId, const std::string& text) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->tracks.emplace_back(eventId, text);
    }
    int HttpGet(const std::string& url, long* httpCode, std::string* body) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        // Recorded before the lookup, so requests that fail are listed too.
        s_->httpUrls.push_back(url);
        const auto it = s_->http.find(url);
        if (it == s_->http.end()) {
            *httpCode = 0;
            return 7;  // could not connect
        }
        *httpCode = std::get<1>(it->second);
        *body = std::get<2>(it->second);
        return std::get<0>(it->second);
    }
    bool StartDownloader(int threads) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->downloaderThreads = threads;
        return true;
    }
    bool Download(const std::string& url, const std::string& path, Progress progress,
                  Completion completion) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->downloads.emplace_back(url, path);
        if (!s_->downloadAccepts) {
            return false;
        }
        s_->progress = std::move(progress);
        s_->completion = std::move(completion);
        return true;
    }
    // Only notes the URL. The stored completion is not called, so a test that expects the download
    // to end must call it.
    void StopDownload(const std::string& url) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->stops.push_back(url);
    }
    void LimitSpeed(int bytesPerSecond) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->limits.push_back(bytesPerSecond);
    }
    void StopAllDownloads() override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->stopAlls += 1;
    }
    int Install(const std::string& appPath, const std::string& package, const std::string& strategy,
                const std::string& version) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->installs.push_back({appPath, package, strategy, version});
        // Result 12 locks the version, so a later IsTempFolderLocked for the same version returns
        // true; other results leave the set alone.
        if (s_->installResult == 12) {
            s_->locked.insert(version);  // a staged install holds its lock, as the installer's
        }
        return s_->installResult;
    }
    bool IsTempFolderLocked(const std::string& version) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        return s_->locked.count(version) != 0;
    }
    bool DoExitWork(const std::string& appPath) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->exitWorks.push_back(appPath);
        return s_->exitWorkResult;
    }
    int DeleteFolder(const std::string& dir, bool recursive, bool removeSelf,
                     bool breakAtOnce) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        // Flags become suffixes in a fixed order: "/tmp/a" with recursive and removeSelf set is
        // stored as "/tmp/a r self". Nothing on disk is touched.
        s_->deletes.push_back(dir + (recursive ? " r" : "") + (removeSelf ? " self" : "") +
                              (breakAtOnce ? " break" : ""));
        return 0;
    }

private:
    std::shared_ptr<FakeState> s_;
};

}  // namespace testsupport
