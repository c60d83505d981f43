/*
 * Connects the client's update messages with one updater channel, in both directions. A check
 * creates the channel if needed, and OnClientMessage turns messages into channel requests. Records
 * from the updater arrive on the channel's receive thread, are parsed by the UpdateText functions
 * and reach the client through the Library's dispatcher queue. Both sides share the channel
 * pointer and the background state under mutex_. Shutdown takes the channel out of the bridge, and
 * messages that find none are dropped.
 */
#include "UpdateBridge.h"

#include <unistd.h>

#include <fstream>

#include "Library.h"
#include "UpdateText.h"
#include "cefkit/CefKit.h"
#include "ketu/os/module.h"
#include "ketu/os/settings.h"

namespace cefkit {

namespace {

using ketu::updatechannel::ChannelResult;
using ketu::updatechannel::ChannelResultName;

// The folder part of the module path, "/opt/app/client" giving "/opt/app"; a path without a slash
// gives the current folder.
std::string ProgramFolder() {
    const std::string program = ketu::os::ModulePath();
    const size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string(".") : program.substr(0, slash);
}

// The first file with a non-empty first line wins; the id is empty when neither has one.
std::string MachineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string id;
        if (std::getline(in, id) && !id.empty()) return id;
    }
    return std::string();
}

// Only queues the message, so the client's handler does not run on the channel's receive thread.
void DeliverUpdate(int type, const std::string& data = std::string()) {
    IncomingMessage message;
    message.type = type;
    message.data = data;
    Library::Get().Deliver(std::move(message));
}

void LogSend(const char* what, ChannelResult result) {
    if (result == ChannelResult::kOk) {
        Log(kLogInfo, std::string("update: ") + what + " sent to KetuUpdate");
    } else {
        Log(kLogWarning,
            std::string("update: ") + what + " not sent: " + ChannelResultName(result));
    }
}

}  // namespace

UpdateBridge& UpdateBridge::Get() {
    static UpdateBridge* bridge = new UpdateBridge;  // lives to the end of the process
    return *bridge;
}

std::string UpdateBridge::InstallFolder() const {
    return ketu::os::GetSetting("update.install_dir", ProgramFolder());
}

// Returns true at once when a channel exists. A failed start is remembered in startFailed_, which
// nothing resets, so later checks do not try again.
bool UpdateBridge::EnsureStarted() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shutDown_ || startFailed_) return false;
        if (channel_) return true;
    }
    // The lock is released from here until Start has returned, because the listener callbacks take
    // the same mutex.
    ketu::updatechannel::ChannelOptions options;
    options.updater_path =
        ketu::os::GetSetting("update.updater_path", ProgramFolder() + "/KetuUpdate");
    // User id and process id keep clients that run side by side apart, as in KetuLumaro_1000_4242.
    options.identity = "KetuLumaro_" + std::to_string(getuid()) + "_" + std::to_string(getpid());
    options.app = "student";
    options.mid = MachineId();
    options.version = ketu::os::GetSetting("version", "");
    options.sensors = ketu::os::GetSetting("update.sensors_url", "");
    options.debug = ketu::os::GetSetting("update.debug", "") == "true";
    options.updater_log_path = ketu::os::GetSetting("update.updater_log", "");
    options.answer_heartbeats = true;
    auto channel = std::make_unique<ketu::updatechannel::UpdateChannel>(this);
    const ChannelResult result = channel->Start(options);
    // Declared after channel, so on the failure path the lock is released before the unused
    // channel is destroyed.
    std::lock_guard<std::mutex> lock(mutex_);
    if (result != ChannelResult::kOk) {
        // Without an updater the client runs on; later requests are dropped quietly.
        startFailed_ = true;
        Log(kLogError, std::string("update: KetuUpdate not started (") + ChannelResultName(result) +
                           "): " + channel->last_error() + "; running without updates");
        return false;
    }
    Log(kLogInfo, "update: KetuUpdate " + options.updater_path + " started, pid " +
                      std::to_string(channel->launched_pid()) + ", identity " + options.identity);
    channel_ = std::move(channel);
    return true;
}

// Called by OnClientMessage with mutex_ held and channel_ set. It must not lock again, as the
// mutex is not recursive.
void UpdateBridge::Check() {
    const std::string url = ketu::os::GetSetting("update.note_url", "");
    if (url.empty()) {
        Log(kLogWarning, "update: no release-note URL (update.note_url); no check");
        return;
    }
    LogSend("check", channel_->CheckUpdate(url));
}

void UpdateBridge::OnClientMessage(int type) {
    // Only a check starts the updater; the other requests follow one.
    if (type == CEFKIT_MSG_UPDATE_CHECK) EnsureStarted();
    // The result of EnsureStarted is not needed: channel_ is tested under this lock, which also
    // covers a start that failed and a channel taken by Shutdown.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!channel_) {
        Log(kLogInfo, "update: no updater; message " + std::to_string(type) + " dropped");
        return;
    }
    switch (type) {
        case CEFKIT_MSG_UPDATE_CHECK:
            Check();
            return;
        case CEFKIT_MSG_UPDATE_ACCEPTED:
            LogSend("download", channel_->Download());
            return;
        // The client reports the failure here, and the updater is told to stop its download.
        case CEFKIT_MSG_UPDATE_DOWNLOAD_FAILED:
            LogSend("stop download", channel_->StopDownload());
            return;
        case CEFKIT_MSG_UPDATE_DOWNLOAD_SUCCEEDED:
            LogSend("install", channel_->Install(InstallFolder()));
            return;
        case CEFKIT_MSG_UPDATE_DECLINED:
            // A background offer is not shown: it downloads now and installs at the exit.
            if (offeredStrategy_ == "background" && !backgroundDownload_) {
                // Keeps a second decline of the same offer from downloading again, and tells
                // OnResult to request the install itself.
                backgroundDownload_ = true;
                LogSend("background download", channel_->Download());
            } else {
                Log(kLogDebug, "update: declined");
            }
            return;
        default:
            return;
    }
}

void UpdateBridge::OnReleaseNote(const std::string& body) {
    OfferText offer;
    if (!ReadReleaseNote(body, ketu::os::GetSetting("version", ""), &offer)) {
        Log(kLogWarning, "update: release note without a version title; ignored");
        return;
    }
    {
        // The new offer replaces the state of the previous one before the client is told, so an
        // answer to the message is judged by this offer's strategy.
        std::lock_guard<std::mutex> lock(mutex_);
        offeredStrategy_ = offer.strategy;
        backgroundDownload_ = false;
        stagedForExit_ = false;
    }
    if (offer.latest) {
        DeliverUpdate(CEFKIT_MSG_UPDATE_LATEST);
    } else {
        DeliverUpdate(CEFKIT_MSG_UPDATE_NEW_VERSION, offer.json);
    }
}

void UpdateBridge::OnProgress(const std::string& json) {
    std::string progress;
    if (!ReadProgress(json, &progress)) {
        Log(kLogWarning, "update: progress record is not the expected JSON; ignored");
        return;
    }
    DeliverUpdate(CEFKIT_MSG_UPDATE_PROGRESS, progress);
}

void UpdateBridge::OnResult(const std::string& json) {
    std::string result;
    bool success = false;
    if (!ReadResult(json, &result, &success)) {
        Log(kLogWarning, "update: result record is not the expected JSON; ignored");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first success after a background download requests the install; stagedForExit_ keeps
        // further success results from requesting it again. channel_ is null once Shutdown has
        // taken it.
        if (backgroundDownload_ && success && channel_ && !stagedForExit_) {
            // The updater stages the copy now and swaps it in once this process has ended.
            stagedForExit_ = true;
            LogSend("background install", channel_->Install(InstallFolder()));
        }
    }
    // The client gets the result in either case, also for a background download.
    DeliverUpdate(CEFKIT_MSG_UPDATE_RESULT, result);
}

// Passes the updater's wish on to the client; nothing is closed here.
void UpdateBridge::OnExitRequested() {
    DeliverUpdate(CEFKIT_MSG_UPDATE_APP_CLOSE);
}

void UpdateBridge::OnUnregistered() {
    Log(kLogInfo, "update: KetuUpdate stopped serving");
}

void UpdateBridge::OnUpdaterExited(int status) {
    Log(kLogInfo, "update: KetuUpdate ended with " + std::to_string(status));
}

void UpdateBridge::Shutdown() {
    std::unique_ptr<ketu::updatechannel::UpdateChannel> channel;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutDown_ = true;
        // Moving the channel out lets Stop run without the lock, which callbacks may need, and
        // makes a second call find nothing to do.
        channel = std::move(channel_);
    }
    if (!channel) return;
    // With a staged background install the updater waits for this process to end, then swaps.
    LogSend("exit", channel->NotifyExit());
    channel->Stop();
}

}  // namespace cefkit
