// The real-time media engine of the native classroom: the engine, its parameter interface, its
// device managers and the event handler through which it reports. Results are 0 on success and
// a negative code otherwise. Callbacks arrive on the engine's own threads.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(AGORA_RTC_SDK_BUILDING)
#define AGORA_RTC_API __attribute__((visibility("default")))
#else
#define AGORA_RTC_API
#endif

namespace agora {
namespace rtc {

typedef unsigned int uid_t;
typedef void* view_t;  // a native window id (an X11 window on Linux), null for none

enum ErrorCode {
    ERR_OK = 0,
    ERR_FAILED = -1,
    ERR_INVALID_ARGUMENT = -2,
    ERR_NOT_READY = -3,
    ERR_NOT_SUPPORTED = -4,
    ERR_REFUSED = -5,
    ERR_NOT_INITIALIZED = -7,
    ERR_JOIN_CHANNEL_REJECTED = -17,
};

enum InterfaceId {
    AGORA_IID_AUDIO_DEVICE_MANAGER = 1,
    AGORA_IID_VIDEO_DEVICE_MANAGER = 2,
    AGORA_IID_RTC_ENGINE_PARAMETER = 3,
};

enum UserOfflineReason {
    USER_OFFLINE_QUIT = 0,     // the user left
    USER_OFFLINE_DROPPED = 1,  // nothing heard from the user for a few seconds, or it died
};

constexpr size_t MAX_DEVICE_ID_LENGTH = 512;

struct RtcStats {
    unsigned int duration = 0;  // seconds in the channel
    unsigned int txBytes = 0;
    unsigned int rxBytes = 0;
    unsigned short txKBitRate = 0;
    unsigned short rxKBitRate = 0;
    unsigned int userCount = 0;  // participants including the own user
    double cpuAppUsage = 0;      // percent of the machine used by this process
    double cpuTotalUsage = 0;    // percent of the machine in use
};

struct LocalVideoStats {
    int sentBitrate = 0;    // kbps
    int sentFrameRate = 0;  // fps
};

struct RemoteVideoStats {
    uid_t uid = 0;
    int delay = 0;  // ms
    int width = 0;
    int height = 0;
    int receivedBitrate = 0;  // kbps
    int receivedFrameRate = 0;
    int packetLossRate = 0;  // percent
};

struct RemoteAudioStats {
    uid_t uid = 0;
    int quality = 0;                // network quality, 1 best to 6 down, 0 unknown
    int networkTransportDelay = 0;  // ms
    int jitterBufferDelay = 0;      // ms
    int audioLossRate = 0;          // percent
    int receivedBitrate = 0;        // kbps
};

struct AudioVolumeInfo {
    uid_t uid = 0;            // 0 is the own user
    unsigned int volume = 0;  // 0 to 255
};

// Where a video is drawn: a native window and the user whose video it shows.
struct VideoCanvas {
    view_t view = nullptr;
    int renderMode = 1;  // 1 fit into the window with bars (the only mode drawn here)
    char channelId[64] = {0};
    uid_t uid = 0;
    void* priv = nullptr;
};

struct VideoDimensions {
    int width = 280;
    int height = 210;
};

struct VideoEncoderConfiguration {
    VideoDimensions dimensions;
    int frameRate = 15;
    int minFrameRate = -1;
    int bitrate = 190;  // kbps
    int minBitrate = -1;
    int orientationMode = 0;
    int degradationPreference = 0;
    int mirrorMode = 0;
};

class IRtcEngineEventHandler {
public:
    virtual ~IRtcEngineEventHandler() {}

    virtual void onWarning(int warn, const char* msg) {
        (void)warn;
        (void)msg;
    }
    virtual void onError(int err, const char* msg) {
        (void)err;
        (void)msg;
    }
    virtual void onJoinChannelSuccess(const char* channel, uid_t uid, int elapsed) {
        (void)channel;
        (void)uid;
        (void)elapsed;
    }
    virtual void onRejoinChannelSuccess(const char* channel, uid_t uid, int elapsed) {
        (void)channel;
        (void)uid;
        (void)elapsed;
    }
    virtual void onLeaveChannel(const RtcStats& stats) { (void)stats; }
    virtual void onUserJoined(uid_t uid, int elapsed) {
        (void)uid;
        (void)elapsed;
    }
    virtual void onUserOffline(uid_t uid, int reason) {
        (void)uid;
        (void)reason;
    }
    virtual void onConnectionLost() {}
    virtual void onRtcStats(const RtcStats& stats) { (void)stats; }
    // Quality 0 unknown, 1 excellent ... 5 very bad, 6 down; uid 0 is the own user.
    virtual void onNetworkQuality(uid_t uid, int txQuality, int rxQuality) {
        (void)uid;
        (void)txQuality;
        (void)rxQuality;
    }
    virtual void onLocalVideoStats(const LocalVideoStats& stats) { (void)stats; }
    virtual void onRemoteVideoStats(const RemoteVideoStats& stats) { (void)stats; }
    virtual void onRemoteAudioStats(const RemoteAudioStats& stats) { (void)stats; }
    virtual void onAudioVolumeIndication(const AudioVolumeInfo* speakers,
                                         unsigned int speakerNumber, int totalVolume) {
        (void)speakers;
        (void)speakerNumber;
        (void)totalVolume;
    }
    virtual void onUserMuteAudio(uid_t uid, bool muted) {
        (void)uid;
        (void)muted;
    }
    virtual void onUserMuteVideo(uid_t uid, bool muted) {
        (void)uid;
        (void)muted;
    }
    virtual void onFirstRemoteVideoFrame(uid_t uid, int width, int height, int elapsed) {
        (void)uid;
        (void)width;
        (void)height;
        (void)elapsed;
    }
    virtual void onCameraReady() {}
};

struct RtcEngineContext {
    IRtcEngineEventHandler* eventHandler = nullptr;
    const char* appId = nullptr;
    void* context = nullptr;
};

// A text handed out by the engine; the receiver releases it after reading.
class IText {
public:
    virtual const char* c_str() const = 0;
    virtual void release() = 0;

protected:
    virtual ~IText() {}
};

// The engine's private settings, addressed by key. Released after each use.
class IRtcEngineParameter {
public:
    virtual void release() = 0;
    virtual int setBool(const char* key, bool value) = 0;
    virtual int setInt(const char* key, int value) = 0;
    virtual int setObject(const char* key, const char* value) = 0;  // value: a JSON text
    virtual int setParameters(const char* parameters) = 0;          // a JSON object of keys
    // The path as the engine opens it; 0 when it names an existing file.
    virtual int convertPath(const char* filePath, IText** value) = 0;

protected:
    virtual ~IRtcEngineParameter() {}
};

// A snapshot of the devices of one kind.
class IDeviceCollection {
public:
    virtual int getCount() = 0;
    // 0 when index names a device; name and id are terminated and cut to 512 bytes.
    virtual int getDevice(int index, char deviceName[MAX_DEVICE_ID_LENGTH],
                          char deviceId[MAX_DEVICE_ID_LENGTH]) = 0;
    virtual void release() = 0;

protected:
    virtual ~IDeviceCollection() {}
};

class IVideoDeviceManager {
public:
    virtual IDeviceCollection* enumerateVideoDevices() = 0;
    virtual int setDevice(const char deviceId[MAX_DEVICE_ID_LENGTH]) = 0;
    virtual void release() = 0;

protected:
    virtual ~IVideoDeviceManager() {}
};

class IAudioDeviceManager {
public:
    virtual IDeviceCollection* enumeratePlaybackDevices() = 0;
    virtual IDeviceCollection* enumerateRecordingDevices() = 0;
    virtual int setPlaybackDevice(const char deviceId[MAX_DEVICE_ID_LENGTH]) = 0;
    virtual int setRecordingDevice(const char deviceId[MAX_DEVICE_ID_LENGTH]) = 0;
    virtual void release() = 0;

protected:
    virtual ~IAudioDeviceManager() {}
};

class IRtcEngine {
public:
    virtual int initialize(const RtcEngineContext& context) = 0;
    // Leaves the channel, stops every stream and frees the engine; sync waits for all of it.
    virtual void release(bool sync = false) = 0;
    virtual int setChannelProfile(int profile) = 0;  // 1 live broadcasting
    virtual int setClientRole(int role) = 0;         // 1 broadcaster
    virtual int joinChannel(const char* token, const char* channelId, const char* info,
                            uid_t uid) = 0;
    virtual int leaveChannel() = 0;
    virtual int queryInterface(int iid, void** inter) = 0;
    virtual int enableVideo() = 0;
    virtual int disableVideo() = 0;
    virtual int enableAudio() = 0;
    virtual int disableAudio() = 0;
    virtual int setVideoProfile(int profile, bool swapWidthAndHeight) = 0;
    virtual int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) = 0;
    virtual int setupLocalVideo(const VideoCanvas& canvas) = 0;
    virtual int setupRemoteVideo(const VideoCanvas& canvas) = 0;
    virtual int startPreview() = 0;
    virtual int stopPreview() = 0;
    virtual const char* getVersion(int* build) = 0;

protected:
    virtual ~IRtcEngine() {}
};

}  // namespace rtc
}  // namespace agora

extern "C" {
// Creates an engine; released with IRtcEngine::release.
AGORA_RTC_API agora::rtc::IRtcEngine* createRtcEngine();
// The engine's version text; build, when given, receives the build number.
AGORA_RTC_API const char* getRtcSdkVersion(int* build);
}
