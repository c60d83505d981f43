// The native classroom's only view of its media engine. A kit that lacks an operation keeps the
// default here; engine happenings come back as heap records through signal_EventReceived, which
// the receiver deletes after handling.
#pragma once

#include <json/json.h>

#include <QObject>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace agora {
namespace rtc {
class IRtcEngineParameter;
}
}  // namespace agora

class ZRLiveKitEvent {
public:
    enum Type {
        kCameraCaptureError = 1,
        kUserJoined = 5,
        kUserOffline = 6,
        kVolumeIndication = 10,
        kRemoteVideoMuted = 13,
        kSystemQuality = 14,
        kRemoteAudioMuted = 15,
    };

    int type = 0;
    uint32_t uid = 0;
    std::map<uint32_t, bool> muteFlags;
    std::map<uint32_t, int> volumes;  // uid 0 is the own user
    Json::Value payload;              // null unless kSystemQuality
};

struct ZRDeviceInfo {
    enum Type { kCamera = 0, kRecording = 1, kPlayback = 2 };
    std::string id;
    std::string name;
    int type = kCamera;
};

class ZRBaseLiveKit : public QObject {
    Q_OBJECT
public:
    // Media type codes of the mute operations; any other value is video only.
    enum MediaType { kAudioAndVideo = 1, kAudioOnly = 2 };

    ZRBaseLiveKit(uint32_t uid, const std::string& channelName);
    ~ZRBaseLiveKit() override;

    uint32_t GetUid() const { return m_uid; }
    const std::string& GetChannelName() const { return m_channelName; }

    virtual void Init(const std::string& appId, const std::string& token);
    virtual std::string GetSdkVersion();
    virtual int StartPreview(uintptr_t view, int unused);
    virtual int JoinChannel(uint32_t uid);
    virtual int LeaveChannel();
    virtual int SetupRemoteVideo(uintptr_t view, uint32_t uid);
    virtual int EnableAudio(bool on);
    virtual int EnableVideo(bool on);
    virtual int MuteLocalStream(int mediaType, bool mute);
    virtual int MuteRemoteStream(uint32_t uid, int mediaType, bool mute);
    virtual void StartAudioPlayout(const std::string& filePath, bool loopback, int startPosition);
    virtual void PauseAudioPlayout();
    virtual void ResumeAudioPlayout();
    virtual void StopAudioPlayout();
    virtual void PlayEffect(int soundId, const std::string& filePath, int loopCount,
                            bool sendToFarEnd);
    virtual void StopEffect(int soundId);
    virtual void StopAllEffects();
    virtual void Reserved(int32_t value);
    virtual void SetRemoteVideoStreamType(bool high, uint32_t uid);
    virtual std::vector<ZRDeviceInfo> GetDeviceList(int deviceType);
    virtual bool SetDevice(const ZRDeviceInfo& device);
    virtual int Destroy();

signals:
    // Emitted from whatever thread produced the event; connect queued.
    void signal_EventReceived(ZRLiveKitEvent* event);

private:
    const uint32_t m_uid;
    const std::string m_channelName;
};

Q_DECLARE_METATYPE(ZRLiveKitEvent*)

// Formats into 512 bytes (at most 511 characters, always terminated) and hands the text to the
// parameter interface; -7 without one.
int SetParameterObject(agora::rtc::IRtcEngineParameter* parameter, const char* key,
                       const char* format, ...);
int SetParameters(agora::rtc::IRtcEngineParameter* parameter, const char* format, ...);
