#include "ketuupdate/AnalyticsReporter.h"

#include <memory>
#include <mutex>

#include "ketu/analytics/Kit.h"
#include "ketuupdate/DebugLog.h"
#include "ketuupdate/WorkerPool.h"

namespace ketuupdate {
namespace {

namespace kit = ketu::analytics;

// Read and written only by tasks on the pool's one thread.
struct TaskState {
    std::string deviceId;
    std::string buildVersion;
    std::string os;
    std::string osVersion;
    // Never known to the updater; sent empty.
    std::string studentId, classId, roomId, teacherId;
};

struct Reporter {
    Reporter() {
        // The kit's and the log's process-wide objects must outlive the pool thread, which the
        // destructor joins at exit when Uninit was never called: make them first, so that
        // they are destroyed after this.
        kit::Kit::IsInitialized();
        DebugLog::MinLevel();
    }

    std::mutex lifecycle;  // Init and Uninit, one at a time
    std::mutex lock;       // pool pointer and running flag; the posts themselves are ordered by it
    std::unique_ptr<WorkerPool> pool;
    bool running = false;
    int userType = 0;
    std::string appName = "pc_app_s";
    TaskState state;
};

Reporter& TheReporter() {
    static Reporter reporter;
    return reporter;
}

void SendEvent(const std::string& eventId, const std::string& text) {
    Reporter& r = TheReporter();
    const TaskState& s = r.state;
    kit::Properties props;
    props.SetString("event_id", eventId);
    props.SetString("sender", text);
    props.SetString("app_build_version", s.buildVersion);
    props.SetString("$os", s.os);
    props.SetString("$os_version", s.osVersion);
    props.SetString("$device_id", s.deviceId);
    props.SetString("student_id", s.studentId);
    props.SetString("class_id", s.classId);
    props.SetString("room_id", s.roomId);
    props.SetString("app_name", r.appName);
    props.SetString("u_id", r.userType == 1 ? s.teacherId : s.studentId);
    // Both do nothing when the kit refused its initialisation.
    kit::Kit::Track(AnalyticsReporter::kEventName, props);
    kit::Kit::Flush();
}

}  // namespace

const char* const AnalyticsReporter::kEventName = "page_trigger_onlineclassroom";

bool AnalyticsReporter::Init(const std::string& stagingFile, const std::string& serverUrl,
                             const std::string& distinctId, bool loginId, int maxRecords,
                             const std::string& buildVersion, const std::string& platform,
                             const std::string& osVersion, int userType) {
    Reporter& r = TheReporter();
    std::lock_guard<std::mutex> lifecycle(r.lifecycle);
    std::lock_guard<std::mutex> lock(r.lock);
    if (r.running) {
        KETU_DEBUG_LOG("AnalyticsReporter::Init", DebugLog::kNotable, "already initialised");
        return true;
    }
    // A fresh pool: tasks left in a stopped one must never run.
    r.pool = std::make_unique<WorkerPool>();
    r.pool->Start(1);
    r.running = true;
    r.userType = userType;
    r.appName = userType == 1 ? "pc_app_t" : "pc_app_s";

    kit::ClientOptions options;
    options.version = kit::KitVersion::V0_1;
    options.stagingFile = stagingFile;
    options.serverUrl = serverUrl;
    options.distinctId = distinctId;
    options.loginId = loginId;
    options.maxRecords = maxRecords > 0 ? static_cast<size_t>(maxRecords) : 1;
    r.pool->Post([options, buildVersion, platform, osVersion] {
        TaskState& s = TheReporter().state;
        s.deviceId = options.distinctId;
        s.buildVersion = buildVersion;
        s.os = platform;
        s.osVersion = osVersion;
        if (!kit::Kit::Init(options)) {
            KETU_DEBUG_LOG("AnalyticsReporter::Init", DebugLog::kNotable,
                           "analytics kit refused to start; no events this run");
        }
    });
    return true;
}

void AnalyticsReporter::Track(const std::string& eventId, const std::string& text) {
    Reporter& r = TheReporter();
    std::lock_guard<std::mutex> lock(r.lock);
    if (!r.running) return;
    r.pool->Post([eventId, text] { SendEvent(eventId, text); });
}

void AnalyticsReporter::Uninit() {
    Reporter& r = TheReporter();
    std::lock_guard<std::mutex> lifecycle(r.lifecycle);
    std::unique_ptr<WorkerPool> pool;
    {
        std::lock_guard<std::mutex> lock(r.lock);
        if (!r.running) return;
        r.running = false;
        r.pool->Post([] {});
        pool = std::move(r.pool);
    }
    // Outside the lock: draining may take a few collector time-outs, and callers of Track
    // must not wait for that.
    pool->Stop(true);
}

}  // namespace ketuupdate
