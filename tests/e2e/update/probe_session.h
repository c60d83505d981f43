// One run of update_channel_probe (the client side of the update channel) with the KetuUpdate
// it starts: commands go to the probe's standard input, its output lines come back stamped
// with their arrival time. The destructor ends both processes and removes the queues, whether
// or not the test passed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "testsupport/ProcessTree.h"  // BecomeSubreaper, ProcessGone

namespace testsupport {

struct ProbeLine {
    std::chrono::steady_clock::time_point at;
    std::string text;
};

class ProbeSession {
public:
    struct Options {
        std::string probe_path;
        std::string updater_path;
        std::string identity;
        std::string updater_log;  // the updater's standard error
        std::string sensors;
        bool debug = true;
        bool answer_heartbeats = true;
        // The probe prints "started" only once the updater registered: its "registered" line
        // comes first, as it may on a busy machine.
        bool started_after_register = false;
        std::map<std::string, std::string> environment;  // added to ours
    };

    ProbeSession() = default;
    ~ProbeSession();
    ProbeSession(const ProbeSession&) = delete;
    ProbeSession& operator=(const ProbeSession&) = delete;

    // Starts the probe and waits for its "started" line; false (with the reason in error())
    // when either did not start.
    bool Start(const Options& options, std::chrono::milliseconds timeout);

    bool Send(const std::string& command);
    // The next output line starting with prefix (lines before it are kept in history()).
    bool WaitForLine(const std::string& prefix, std::chrono::milliseconds timeout,
                     ProbeLine* line = nullptr);
    // Sends a command and waits for its "ok VERB" or "error VERB ..." answer; true on ok.
    bool Command(const std::string& command,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Every line read so far, in order.
    const std::vector<ProbeLine>& history() const { return history_; }
    std::vector<ProbeLine> LinesWithPrefix(const std::string& prefix) const;

    pid_t probe_pid() const { return probe_pid_; }
    pid_t updater_pid() const { return updater_pid_; }
    const std::string& error() const { return error_; }

    // Closes the probe's input ("quit"), waits for it to end; its exit code or -1.
    int Quit(std::chrono::milliseconds timeout);
    // Ends the probe at once, as a crash would (the queues stay until this object goes).
    void KillProbe();
    // Waits for KetuUpdate to end. It is the probe's child while the probe lives and ours
    // (we are the subreaper) once the probe has gone. Exit code, or -1 on time-out.
    int WaitForUpdaterExit(std::chrono::milliseconds timeout);
    bool UpdaterAlive() const;

private:
    bool ReadMore(std::chrono::steady_clock::time_point deadline);

    Options options_;
    pid_t probe_pid_ = -1;
    pid_t updater_pid_ = -1;
    bool probe_reaped_ = false;
    bool updater_reaped_ = false;
    int updater_code_ = -1;
    int to_probe_ = -1;
    int from_probe_ = -1;
    std::string buffer_;
    size_t next_line_ = 0;    // first history line not yet looked at by WaitForLine
    size_t answer_line_ = 0;  // first history line not yet looked at by Command
    std::vector<ProbeLine> history_;
    std::string error_;
};

}  // namespace testsupport
