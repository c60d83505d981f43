// The live kit over the media engine: joins the class's channel as a broadcaster, controls the
// local and remote streams, plays background audio and effects through the engine's private
// parameters and lists and selects devices. Operations run on the GUI thread; the engine's
// callbacks arrive on its own threads and leave them only as queued signals and calls.
#pragma once

#include <QPointer>
#include <memory>

#include "liveroom/ZRBaseLiveKit.h"
#include "rtc/IRtcEngine.h"

class QTimer;
class CAgoraCameraModel;
class CAgoraPlayoutModel;
class CAgoraAudInputModel;

class ZRAgoraLiveKit : public ZRBaseLiveKit, public agora::rtc::IRtcEngineEventHandler {
    Q_OBJECT
public:
    // Attaches the quality helpers for uid and channel and relays their events.
    ZRAgoraLiveKit(uint32_t uid, const std::string& channelName);
    ~ZRAgoraLiveKit() override;

    void Init(const std::string& appId, const std::string& token) override;
    std::string GetSdkVersion() override;
    int StartPreview(uintptr_t view, int unused) override;
    int JoinChannel(uint32_t uid) override;
    int LeaveChannel() override;
    int SetupRemoteVideo(uintptr_t view, uint32_t uid) override;
    int EnableAudio(bool on) override;
    int EnableVideo(bool on) override;
    int MuteLocalStream(int mediaType, bool mute) override;
    int MuteRemoteStream(uint32_t uid, int mediaType, bool mute) override;
    void StartAudioPlayout(const std::string& filePath, bool loopback, int startPosition) override;
    void PauseAudioPlayout() override;
    void ResumeAudioPlayout() override;
    void StopAudioPlayout() override;
    void PlayEffect(int soundId, const std::string& filePath, int loopCount,
                    bool sendToFarEnd) override;
    void StopEffect(int soundId) override;
    void StopAllEffects() override;
    void SetRemoteVideoStreamType(bool high, uint32_t uid) override;
    std::vector<ZRDeviceInfo> GetDeviceList(int deviceType) override;
    bool SetDevice(const ZRDeviceInfo& device) override;
    int Destroy() override;

    // The device check's camera preview (start false ends it); false without a window.
    bool StartDeviceTest(bool start, uintptr_t window);

    // The app id Init hands the engine: the page's, else the setting "liveroom.default_app_id",
    // else the built-in one.
    static std::string EffectiveAppId(const std::string& appId);

    // Engine callbacks (engine threads).
    void onWarning(int warn, const char* msg) override;
    void onError(int err, const char* msg) override;
    void onJoinChannelSuccess(const char* channel, agora::rtc::uid_t uid, int elapsed) override;
    void onRejoinChannelSuccess(const char* channel, agora::rtc::uid_t uid, int elapsed) override;
    void onUserJoined(agora::rtc::uid_t uid, int elapsed) override;
    void onUserOffline(agora::rtc::uid_t uid, int reason) override;
    void onConnectionLost() override;
    void onRtcStats(const agora::rtc::RtcStats& stats) override;
    void onNetworkQuality(agora::rtc::uid_t uid, int txQuality, int rxQuality) override;
    void onLocalVideoStats(const agora::rtc::LocalVideoStats& stats) override;
    void onRemoteVideoStats(const agora::rtc::RemoteVideoStats& stats) override;
    void onRemoteAudioStats(const agora::rtc::RemoteAudioStats& stats) override;
    void onAudioVolumeIndication(const agora::rtc::AudioVolumeInfo* speakers,
                                 unsigned int speakerNumber, int totalVolume) override;
    void onUserMuteAudio(agora::rtc::uid_t uid, bool muted) override;
    void onUserMuteVideo(agora::rtc::uid_t uid, bool muted) override;
    void onCameraReady() override;

    // The title bar's network level for a transmit quality: 6 - tx, 0 above 5.
    static int NetStatusLevel(int txQuality);

private slots:
    // An event of the shared handler (system quality), passed on like the kit's own.
    void OnHandlerEvent(ZRLiveKitEvent* event);
    void StopCaptureErrorTimer();
    void OnCaptureErrorTimeout();

private:
    // Hands the event to the receiver, or frees it when nobody listens.
    void Emit(ZRLiveKitEvent* event);
    // Local camera capture, render and send, only when the flag changes.
    void SetLocalCapture(bool off);
    void SetEncoderPresets();
    void ReleaseEngine();
    // Runs call with a freshly queried parameter interface and releases it; false without one.
    template <class Call>
    bool WithParameters(Call call);

    agora::rtc::IRtcEngine* m_engine = nullptr;
    std::string m_token;
    bool m_captureOff = false;
    std::shared_ptr<CAgoraCameraModel> m_cameraModel;
    std::shared_ptr<CAgoraPlayoutModel> m_playoutModel;
    std::shared_ptr<CAgoraAudInputModel> m_recordingModel;
    QPointer<QTimer> m_captureErrorTimer;  // object name "captureErrorTimer", child of the kit
};
