// The client side of the update channel: creates the two update queues, starts KetuUpdate in
// worker mode and drives it with queue records.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ketu/updatechannel/QueueRecord.h"

namespace ketu::updatechannel {

enum class ChannelResult {
    kOk = 0,
    kInvalidArgument,  // bad options, or a text the record cannot carry whole
    kAlreadyStarted,
    kNotStarted,
    kQueueError,   // a queue could not be created, or a send raised an error
    kStartFailed,  // KetuUpdate could not be started
    kQueueFull,    // the updater is not reading; the record was not sent
};

const char* ChannelResultName(ChannelResult result);

struct ChannelOptions {
    std::string updater_path;  // the KetuUpdate program
    // Prefix of the queue names ("_send", "_recv") and of the updater's single-instance lock.
    std::string identity;
    std::string app = "student";  // client kind ("student" or "teacher")
    std::string mid;              // machine id
    std::string version;          // client version
    std::string sensors;          // analytics collector URL
    std::string dump;             // crash-report upload URL; empty: no crash reporting
    bool debug = false;           // "--debug=true": the updater's verbose log lines
    std::size_t capacity = 64;    // records each queue holds
    // Where the updater's standard error (its log lines) goes; empty: inherited.
    std::string updater_log_path;
    // Answer each heartbeat with one, which keeps the updater from giving up on a quiet client.
    bool answer_heartbeats = true;
};

// Events of the updater. Called on the channel's receive thread, one at a time; a listener
// must not call Stop() or destroy the channel from inside a callback.
class ChannelListener {
public:
    virtual ~ChannelListener() = default;
    virtual void OnRegistered(pid_t /*updater_pid*/) {}
    virtual void OnUnregistered() {}
    virtual void OnTestReply(const std::string& /*text*/) {}
    virtual void OnReleaseNote(const std::string& /*body*/) {}
    virtual void OnProgress(const std::string& /*json*/) {}
    virtual void OnResult(const std::string& /*json*/) {}
    virtual void OnHeartBeat() {}
    virtual void OnExitRequested() {}
    // Any other type that reached us with a sound header.
    virtual void OnOtherRecord(const QueueRecord& /*record*/) {}
    // A received record that was dropped (wrong size, not for us, unknown sender).
    virtual void OnDropped(const std::string& /*reason*/) {}
    // The started KetuUpdate process ended (exit code, or 128 + signal). Comes from the receive
    // thread, or after Stop() from the thread calling Stop() or WaitForUpdaterExit().
    virtual void OnUpdaterExited(int /*status*/) {}
};

class UpdateChannel {
public:
    explicit UpdateChannel(ChannelListener* listener);
    ~UpdateChannel();  // Stop()
    UpdateChannel(const UpdateChannel&) = delete;
    UpdateChannel& operator=(const UpdateChannel&) = delete;

    static std::string SendQueueName(const std::string& identity);     // identity + "_send"
    static std::string ReceiveQueueName(const std::string& identity);  // identity + "_recv"

    // Creates both queues (replacing stale ones of the same names), starts the receive thread
    // and starts KetuUpdate detached in a new session. On failure nothing is left behind.
    ChannelResult Start(const ChannelOptions& options);
    // Ends the receive thread and removes the queue names. The updater is not stopped: it
    // notices that the client has gone. Safe to call more than once.
    void Stop();
    bool started() const;

    // Process id the records go to: the sender of message 15 once it arrived, before that the
    // process that Start() launched. 0 when not started.
    pid_t updater_pid() const;
    pid_t launched_pid() const;
    bool registered() const;
    bool WaitForRegistered(std::chrono::milliseconds timeout) const;

    ChannelResult SendTest();                              // 1
    ChannelResult CheckUpdate(const std::string& url);     // 2
    ChannelResult Download();                              // 3
    ChannelResult StopDownload();                          // 4
    ChannelResult LimitSpeed(long long bytes_per_second);  // 5
    ChannelResult Install(const std::string& folder);      // 6
    ChannelResult SendHeartBeat();                         // 12
    ChannelResult NotifyExit();                            // 14

    // Sends the record as given (header fields included) for protocol tests.
    ChannelResult SendRecord(const QueueRecord& record);
    // Sends raw bytes as one queue message; sizes other than 1044 are not refused here, the
    // queue decides.
    ChannelResult SendBytes(const void* data, std::size_t size);

    // Waits for the launched KetuUpdate to end; its exit code (128 + signal when killed), or -1
    // on time-out or when nothing was launched.
    int WaitForUpdaterExit(std::chrono::milliseconds timeout);

    void set_answer_heartbeats(bool answer);
    std::string last_error() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ketu::updatechannel
