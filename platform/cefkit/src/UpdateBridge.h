// The update channel inside the library: the client's update messages 2 to 6 drive a KetuUpdate
// in worker mode over the update queues, and the updater's records come back as messages 7 to
// 11. See docs/cefkit-page-interface.md, "Update messages".
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "ketu/updatechannel/UpdateChannel.h"

namespace cefkit {

class UpdateBridge : public ketu::updatechannel::ChannelListener {
public:
    static UpdateBridge& Get();

    // A message 2 to 6 posted by the client (GUI thread).
    void OnClientMessage(int type);
    // The client is leaving: the updater is told to leave (after swapping in a staged background
    // install once this process has ended). Safe to call more than once and without a channel.
    void Shutdown();

    // From the channel's receive thread.
    void OnReleaseNote(const std::string& body) override;
    void OnProgress(const std::string& json) override;
    void OnResult(const std::string& json) override;
    void OnExitRequested() override;
    void OnUnregistered() override;
    void OnUpdaterExited(int status) override;

private:
    UpdateBridge() = default;

    bool EnsureStarted();
    void Check();
    std::string InstallFolder() const;

    std::mutex mutex_;  // never held across a channel Start or Stop
    std::unique_ptr<ketu::updatechannel::UpdateChannel> channel_;
    bool startFailed_ = false;
    bool shutDown_ = false;
    std::string offeredStrategy_;
    bool backgroundDownload_ = false;  // started on a declined background offer
    bool stagedForExit_ = false;       // its install was asked for
};

}  // namespace cefkit
