// The engine over GStreamer: one pipeline with the local capture, the encoders and an rtpbin
// that sends to every participant of the channel and receives from each of them.
#pragma once

#include <gio/gio.h>
#include <gst/gst.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "ChannelDirectory.h"
#include "SoundMixer.h"
#include "rtc/IRtcEngine.h"
#include "rtc/RtcTesting.h"

namespace agora::rtc::engine {

// The version text and build number of the engine.
const char* EngineVersion(int* build);

inline VideoEncoderConfiguration LowStreamDefaults() {
    VideoEncoderConfiguration low;
    low.dimensions = {160, 120};
    low.bitrate = 65;
    return low;
}

class Engine : public IRtcEngine {
public:
    Engine();

    int initialize(const RtcEngineContext& context) override;
    void release(bool sync) override;
    int setChannelProfile(int profile) override;
    int setClientRole(int role) override;
    int joinChannel(const char* token, const char* channelId, const char* info, uid_t uid) override;
    int leaveChannel() override;
    int queryInterface(int iid, void** inter) override;
    int enableVideo() override;
    int disableVideo() override;
    int enableAudio() override;
    int disableAudio() override;
    int setVideoProfile(int profile, bool swapWidthAndHeight) override;
    int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) override;
    int setupLocalVideo(const VideoCanvas& canvas) override;
    int setupRemoteVideo(const VideoCanvas& canvas) override;
    int startPreview() override;
    int stopPreview() override;
    const char* getVersion(int* build) override;

    // A private setting (a key of the parameter interface) with its value.
    int ApplyParameter(const std::string& key, const Json::Value& value);
    // Selected devices ("" = the test device).
    int SelectDevice(int kind, const std::string& id);

    bool Tap(uid_t uid, int x, int y, testing::VideoTap* tap);
    bool Level(uid_t uid, double* decibels);

private:
    ~Engine() override;

    struct VideoTapState {
        uint64_t frames = 0;
        int width = 0, height = 0;
        GstBuffer* last = nullptr;
    };
    struct Render {
        GstElement* tee = nullptr;
        GstPad* teePad = nullptr;
        GstElement* branch = nullptr;  // a bin: queue, converter, window sink
        view_t view = nullptr;
    };
    struct RemoteChain {  // one received stream (an rtpbin source pad)
        uint32_t ssrc = 0;
        bool video = false;
        std::vector<GstElement*> elements;
        GstElement* valve = nullptr;   // video: muting the peer
        GstElement* volume = nullptr;  // audio: muting the peer
        Render render;
    };
    struct Peer {
        ChannelEntry entry;
        bool silent = false;
    };

    void RunSync(const std::function<void()>& fn);
    void Post(std::function<void()> fn);
    bool OnEngineThread() const;
    GSource* AddTimer(unsigned ms, std::function<bool()> fn);
    void Loop();

    void SetEnabled(bool& flag, bool on);  // a media kind on or off, rebuilt when it changes
    bool Active() const { return previewing_ || joined_; }
    void Rebuild();
    bool Build();
    void Teardown();
    bool BuildVideoSend(bool network);
    bool BuildAudioSend();
    bool BuildNetwork();
    void OnPadAdded(GstPad* pad);
    void OnPadRemoved(GstPad* pad);
    void SyncRenders();
    // Every window sink takes its window's present size and draws its last picture again.
    void RefreshRenders();
    void SyncRender(Render& render, view_t want);
    void SetPeerClients(const ChannelEntry& entry, bool add);
    void ApplyMutes();
    void ApplyLoss();
    void ApplyLevelInterval();
    guint64 LevelInterval() const;
    GstElement* MakeSpeaker();
    bool Publish();  // our channel entry; false when it cannot be written
    void ScanPeers();
    void ReportStats();
    void ReportVolumes();
    void OnBusMessage(GstMessage* message);
    void NoteHeard(uint32_t ssrc);
    void ReportFirstFrames();
    uid_t UidOfSsrc(uint32_t ssrc) const;       // under mu_
    uint32_t ChosenVideoSsrc(uid_t uid) const;  // the stream of the user to show; under mu_
    GstElement* AddVideoEncoder(GstElement* tee, GstElement* funnel, int width, int height, int fps,
                                int kbps, uint32_t ssrc, bool counted);
    void ArmVolumeTimer();
    void AddMixProbe(GstElement* element, SoundMixer::Output output);
    int StartSound(bool playout, const Json::Value& value);

    static GstPadProbeReturn TapProbe(GstPad*, GstPadProbeInfo*, gpointer);

    // The engine thread and its loop; every operation and every timer runs there.
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::thread::id threadId_;

    IRtcEngineEventHandler* handler_ = nullptr;
    bool initialized_ = false;

    // Settings, touched on the engine thread only.
    bool videoEnabled_ = false;
    bool audioEnabled_ = true;
    VideoEncoderConfiguration encoder_;
    bool previewing_ = false;
    bool joined_ = false;
    std::string channel_;
    uid_t uid_ = 0;
    std::chrono::steady_clock::time_point joinedAt_;
    bool localAudioMuted_ = false;
    bool localVideoMuted_ = false;
    bool sendVideo_ = true;
    bool captureVideo_ = true;
    bool renderLocal_ = true;
    std::atomic<int> volumeInterval_{0};  // ms, 0 = no indications; read by streaming threads
    int sendLossPercent_ = 0;
    std::string cameraId_, microphoneId_, speakerId_;
    std::string builtSpeakerId_;
    std::string testPattern_;  // of the test camera; empty = its own  // speakerId_ as the pipeline
                               // was built, for its threads
    view_t localView_ = nullptr;
    std::map<uid_t, view_t> remoteViews_;
    std::set<uid_t> mutedPeerAudio_, mutedPeerVideo_;
    std::map<uid_t, int> remoteStreamType_;  // 0 high, 1 low; under mu_
    bool dualStream_ = false;
    VideoEncoderConfiguration lowStream_ = LowStreamDefaults();
    std::unique_ptr<ChannelDirectory> directory_;
    std::map<uid_t, Peer> peers_;
    bool connectionLost_ = false;
    std::chrono::steady_clock::time_point rejoinedAt_;  // the folder came back
    uint32_t videoSsrc_ = 0, videoLowSsrc_ = 0, audioSsrc_ = 0;

    // The pipeline.
    GstElement* pipeline_ = nullptr;
    GstElement* rtpbin_ = nullptr;
    GstElement* captureValve_ = nullptr;
    GstElement* sendValve_ = nullptr;
    GstElement* sendValveLow_ = nullptr;
    GstElement* micVolume_ = nullptr;
    GstElement* localLevel_ = nullptr;
    GstElement* lossVideo_ = nullptr;
    GstElement* lossAudio_ = nullptr;
    GstElement* sinks_[4] = {nullptr, nullptr, nullptr,
                             nullptr};  // video, video rtcp, audio, audio rtcp
    GSocket* sockets_[4] = {nullptr, nullptr, nullptr, nullptr};
    GSource* scanTimer_ = nullptr;
    GSource* renderTimer_ = nullptr;
    GSource* statsTimer_ = nullptr;
    GSource* volumeTimer_ = nullptr;
    Render localRender_;
    bool cameraReadyPending_ = false;

    // Shared with the streaming threads.
    SoundMixer mixer_;
    mutable std::mutex mu_;
    std::map<uint32_t, RemoteChain> chains_;  // by ssrc
    std::map<uint32_t, VideoTapState> taps_;  // by ssrc, 0 = local
    std::map<uint32_t, std::pair<double, std::chrono::steady_clock::time_point>> levels_;
    std::map<uint32_t, std::chrono::steady_clock::time_point> heard_;
    std::map<uint32_t, uint64_t> sentFrames_;
    std::set<uint32_t> firstFrameSeen_;
    std::set<uint32_t> firstFrameReported_;

    // Statistics between two reports.
    struct Counters {
        uint64_t packets = 0, lost = 0, octets = 0, frames = 0;
    };
    std::map<uint32_t, Counters> lastCounters_;
    uint64_t lastSentOctets_[2] = {0, 0};
    uint64_t lastSentFrames_ = 0;
    unsigned long long lastCpuTotal_ = 0, lastCpuIdle_ = 0, lastCpuSelf_ = 0;
    std::chrono::steady_clock::time_point lastStats_;
    uint64_t txBytes_ = 0, rxBytes_ = 0;
};

}  // namespace agora::rtc::engine
