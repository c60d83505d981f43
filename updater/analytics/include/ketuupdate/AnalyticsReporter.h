// The update worker's analytics: every event "page_trigger_onlineclassroom" goes through the
// analytics kit (version 0.1) on a one-thread pool of its own, so that no caller ever waits
// for the collector. Each track is followed by a flush.
#pragma once

#include <string>

namespace ketuupdate {

class AnalyticsReporter {
public:
    // Starts the pool and queues the kit's initialisation. userType 0 is a student ("pc_app_s"),
    // 1 a teacher ("pc_app_t"). An empty or overlong distinct id makes the kit refuse, which
    // silently turns analytics off for the run. Always true.
    static bool Init(const std::string& stagingFile, const std::string& serverUrl,
                     const std::string& distinctId, bool loginId, int maxRecords,
                     const std::string& buildVersion, const std::string& platform,
                     const std::string& osVersion, int userType);

    // Queues one event (eventId "zu_log" or "zu_error", text in "sender"). Any thread; never
    // blocks on the network. Nothing is sent before Init or after Uninit.
    static void Track(const std::string& eventId, const std::string& text);

    // Lets every queued event be tracked and flushed, then stops the pool.
    static void Uninit();

    static const char* const kEventName;  // "page_trigger_onlineclassroom"
};

}  // namespace ketuupdate
