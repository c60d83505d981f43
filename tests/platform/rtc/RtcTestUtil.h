// Helpers of the engine's tests: an event handler that records what the engine reports, and a
// second participant in a ketu-rtc-peer process driven through a FIFO.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/IRtcEngine.h"
#include "rtc/RtcTesting.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

namespace testsupport {

struct RecordedEvents {
    int joinSuccess = 0;
    int cameraReady = 0;
    int connectionLost = 0;
    int rejoined = 0;
    std::vector<agora::rtc::uid_t> joined;
    std::vector<std::pair<agora::rtc::uid_t, int>> offline;  // uid, reason
    std::vector<std::pair<agora::rtc::uid_t, bool>> mutedAudio, mutedVideo;
    std::vector<std::pair<agora::rtc::uid_t, int>> firstFrames;  // uid, width
    std::vector<std::chrono::steady_clock::time_point> indications;
    std::map<agora::rtc::uid_t, std::vector<unsigned>> volumes;
    std::vector<agora::rtc::RtcStats> rtcStats;
    std::vector<agora::rtc::RemoteAudioStats> audioStats;
    std::vector<agora::rtc::RemoteVideoStats> videoStats;
    std::vector<agora::rtc::LocalVideoStats> localVideoStats;
    std::vector<std::tuple<agora::rtc::uid_t, int, int>> quality;
};

class RecordingHandler : public agora::rtc::IRtcEngineEventHandler {
public:
    // Waits until the condition holds over the recorded events (under the handler's lock).
    bool WaitFor(const std::function<bool(const RecordedEvents&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));
    RecordedEvents Snapshot();

    void onJoinChannelSuccess(const char*, agora::rtc::uid_t, int) override;
    void onUserJoined(agora::rtc::uid_t uid, int) override;
    void onUserOffline(agora::rtc::uid_t uid, int reason) override;
    void onUserMuteAudio(agora::rtc::uid_t uid, bool muted) override;
    void onUserMuteVideo(agora::rtc::uid_t uid, bool muted) override;
    void onFirstRemoteVideoFrame(agora::rtc::uid_t uid, int width, int, int) override;
    void onAudioVolumeIndication(const agora::rtc::AudioVolumeInfo* speakers, unsigned count,
                                 int) override;
    void onRtcStats(const agora::rtc::RtcStats& stats) override;
    void onRemoteAudioStats(const agora::rtc::RemoteAudioStats& stats) override;
    void onRemoteVideoStats(const agora::rtc::RemoteVideoStats& stats) override;
    void onLocalVideoStats(const agora::rtc::LocalVideoStats& stats) override;
    void onNetworkQuality(agora::rtc::uid_t uid, int tx, int rx) override;
    void onCameraReady() override;
    void onConnectionLost() override;
    void onRejoinChannelSuccess(const char*, agora::rtc::uid_t, int) override;

private:
    std::mutex mu_;
    RecordedEvents events_;
};

// An initialised engine with audio and video on, reporting to handler.
agora::rtc::IRtcEngine* StartEngine(RecordingHandler& handler);
using agora::rtc::testing::SetObject;
using agora::rtc::testing::SetParameters;

// ketu-rtc-peer in the channel under uid, joined, taking further commands from a FIFO.
class PeerProcess {
public:
    PeerProcess(const std::string& channel, agora::rtc::uid_t uid,
                const std::vector<std::string>& extra = {});
    ~PeerProcess();
    bool started() const { return fd_ >= 0; }
    bool Send(const std::string& command);
    // Reads lines until one starts with prefix (the line in *line); false at the deadline.
    bool WaitLine(const std::string& prefix, std::string* line = nullptr,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ChildProcess& child() { return child_; }

private:
    TempDir dir_;
    ChildProcess child_;
    int fd_ = -1;
};

// The number after "key=" in a line of the peer ("probe uid=1 frames=30 ..."), or -1.
long long FieldOf(const std::string& line, const std::string& key);

}  // namespace testsupport
