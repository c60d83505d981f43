/*
 * Runs the Agora engine for one user in one channel: the kit's calls become engine calls or JSON
 * parameter texts, and the engine's callbacks become events for the room. Init creates the engine
 * and has to come first; without one, the calls that return an engine code give
 * ERR_NOT_INITIALIZED and parameter changes are skipped. Callbacks arrive on engine threads, where
 * some are sent on as heap events through Emit and most are also passed to the shared
 * ZRAgoraEventHandler. That handler's own events come back through a queued connection and leave
 * by the same Emit. Destroy releases the engine, and the destructor does so if nobody has before.
 */
#include "liveroom/ZRAgoraLiveKit.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QMetaObject>
#include <QTimer>
#include <QtDebug>

#include "PwQos/QosManager.h"
#include "browser/ZRCefAppHelper.h"
#include "liveroom/CAgoraAudInputModel.h"
#include "liveroom/CAgoraCameraModel.h"
#include "liveroom/CAgoraPlayoutModel.h"
#include "liveroom/RtcSdk.h"
#include "liveroom/ZRAgoraEventHandler.h"
#include "liveroom/ZRAgoraQosEvent.h"
#include "liveroom/ZRNativeRoomToolHelper.h"
#include "pagedata/ZRJSPageData.h"

using namespace agora::rtc;

namespace {

const char kDefaultAppIdSetting[] = "liveroom.default_app_id";
const char kBuiltInAppId[] = "3d71c0b8e2964f5a9b07d13c8e6f2a45";
// Fifty seconds that StartPreview gives the camera to report ready before a capture error is
// raised.
const int kCaptureErrorMs = 50000;
const int kRenderFit = 1;

const char* Bool(bool value) {
    return value ? "true" : "false";
}

bool HasAudio(int mediaType) {
    return mediaType == ZRBaseLiveKit::kAudioAndVideo || mediaType == ZRBaseLiveKit::kAudioOnly;
}

// Whatever is not audio-only counts as video, so kAudioAndVideo passes both tests, while a value
// outside the known types is handled as video without audio.
bool HasVideo(int mediaType) {
    return mediaType != ZRBaseLiveKit::kAudioOnly;
}

// A view of 0 gives a canvas without a window, which unbinds the user's picture; LeaveChannel
// relies on this.
VideoCanvas Canvas(uintptr_t view, uid_t uid) {
    VideoCanvas canvas;
    canvas.view = reinterpret_cast<view_t>(view);
    canvas.renderMode = kRenderFit;
    canvas.uid = uid;
    return canvas;
}

// The engine's form of a path; the path itself when it has none.
std::string ConvertedPath(IRtcEngineParameter* parameters, const std::string& path, bool* ok) {
    IText* text = nullptr;
    *ok = parameters->convertPath(path.c_str(), &text) == 0 && text;
    // Copied before the release below, because the characters belong to the IText object.
    std::string converted = *ok ? text->c_str() : path;
    if (text) text->release();
    return converted;
}

// Allocated on the heap because the event may be delivered after the creating function has
// returned. The caller hands it to Emit, which either passes it on or deletes it.
ZRLiveKitEvent* NewEvent(int type, uint32_t uid = 0) {
    auto* event = new ZRLiveKitEvent;
    event->type = type;
    event->uid = uid;
    return event;
}

}  // namespace

ZRAgoraLiveKit::ZRAgoraLiveKit(uint32_t uid, const std::string& channelName)
    : ZRBaseLiveKit(uid, channelName) {
    ZRAgoraEventHandler* handler = ZRAgoraEventHandler::Instance();
    // Paired with DetachQosHelpers in the destructor.
    handler->AttachQosHelpers(uid, channelName);
    // Queued, so that a handler event raised inside an engine callback is taken up on the kit's
    // own thread. This depends on the event pointer type being registered with Qt, which
    // ZRBaseLiveKit.cpp does at start-up.
    connect(handler, &ZRAgoraEventHandler::signal_EventReceived, this,
            &ZRAgoraLiveKit::OnHandlerEvent, Qt::QueuedConnection);
}

ZRAgoraLiveKit::~ZRAgoraLiveKit() {
    // The handler is cut off before the flush below, so that it posts nothing more to a kit that
    // is going away.
    ZRAgoraEventHandler* handler = ZRAgoraEventHandler::Instance();
    disconnect(handler, &ZRAgoraEventHandler::signal_EventReceived, this,
               &ZRAgoraLiveKit::OnHandlerEvent);
    // Events still queued to the kit would be dropped with it: with nobody listening any more,
    // passing them on frees them.
    disconnect(this, &ZRBaseLiveKit::signal_EventReceived, nullptr, nullptr);
    // Runs the calls already posted: a waiting OnHandlerEvent reaches Emit, which finds no
    // listener and deletes the event. Qt allows this only on the thread the kit lives in, so the
    // kit must be destroyed there.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    handler->DetachQosHelpers();
    StopCaptureErrorTimer();
    // Destroy clears m_engine, so a kit that was already destroyed by its owner is not released
    // twice.
    if (m_engine) Destroy();
    m_cameraModel.reset();
    m_playoutModel.reset();
    m_recordingModel.reset();
}

// Fetches the engine's parameter interface, runs the call with it and releases it again, so the
// call must not keep the pointer. Without an engine or the interface the call does not run and the
// result is false. True means only that the call ran, not that the engine accepted the setting.
template <class Call>
bool ZRAgoraLiveKit::WithParameters(Call call) {
    void* p = nullptr;
    if (!m_engine || m_engine->queryInterface(AGORA_IID_RTC_ENGINE_PARAMETER, &p) != 0 || !p)
        return false;
    auto* parameters = static_cast<IRtcEngineParameter*>(p);
    call(parameters);
    parameters->release();
    return true;
}

// The caller's id wins, then the configured one, then the built-in one; an empty text at either of
// the first two steps means "not given".
std::string ZRAgoraLiveKit::EffectiveAppId(const std::string& appId) {
    if (!appId.empty()) return appId;
    std::string configured;
    ZRCefAppHelper::Instance()->GetCefSetting(0, kDefaultAppIdSetting, configured);
    return configured.empty() ? kBuiltInAppId : configured;
}

void ZRAgoraLiveKit::Init(const std::string& appId, const std::string& token) {
    // Kept for JoinChannel, which is where the engine gets it.
    m_token = token;
    m_engine = liveroom::CreateRtcEngine();
    if (!m_engine) return;
    // Has to be a named local: context.appId points into this string, which must live until
    // initialize() has returned.
    const std::string id = EffectiveAppId(appId);
    RtcEngineContext context;
    // The engine calls back into the kit itself, so the kit must outlive the engine; that is why
    // the destructor releases the engine before the members go.
    context.eventHandler = this;
    context.appId = id.c_str();
    if (m_engine->initialize(context) == 0) {
        // Profile and role are set here, ahead of JoinChannel, because the engine does not take a
        // new channel profile while in a channel.
        m_engine->setChannelProfile(1);
        m_engine->setClientRole(1);
        EnableAudio(true);
        EnableVideo(true);
        WithParameters([](IRtcEngineParameter* p) {
            // The %s stands without quotes, so "true" arrives as a JSON boolean and not as a
            // string.
            SetParameters(p,
                          "{\"rtc.video.web_h264_interop_enable\":%s,"
                          "\"che.video.web_h264_interop_enable\":%s}",
                          "true", "true");
            // Becomes {"interval":200,"smooth":3,"vad":0} under the one key. It asks for a volume
            // report every 200 ms, which arrives in onAudioVolumeIndication.
            SetParameterObject(p, "che.audio.volume_indication",
                               "{\"interval\":%d,\"smooth\":%d,\"vad\":%d}", 200, 3, 0);
            SetParameters(p,
                          "{\"rtc.video.prefer_frame_rate\":%s,"
                          "\"che.video.prefer_frame_rate\":%s}",
                          "true", "true");
            // Turns on sending a second, low stream. SetEncoderPresets gives its size, and
            // SetRemoteVideoStreamType lets a receiver choose it.
            SetParameters(p,
                          "{\"rtc.dual_stream_mode\":%s,\"che.video.enableLowBitRateStream\":%d}",
                          "true", 1);
        });
    }
    int build = 0;
    const char* version = m_engine->getVersion(&build);
    // A std::string must not be built from a null pointer, hence the empty text in its place.
    ZRAgoraEventHandler::Instance()->SetSdkVersion(version ? version : "");
    // Until these three models exist, GetDeviceList returns an empty list, and SetDevice and
    // StartDeviceTest return false.
    if (!m_cameraModel) {
        m_cameraModel = std::make_shared<CAgoraCameraModel>();
        m_cameraModel->Init(m_engine);
    }
    if (!m_playoutModel) {
        m_playoutModel = std::make_shared<CAgoraPlayoutModel>();
        m_playoutModel->Init(m_engine);
    }
    if (!m_recordingModel) {
        m_recordingModel = std::make_shared<CAgoraAudInputModel>();
        m_recordingModel->Init(m_engine);
    }
}

// Asks the SDK and not m_engine, so it can be called before Init.
std::string ZRAgoraLiveKit::GetSdkVersion() {
    const char* version = liveroom::GetRtcSdkVersion(nullptr);
    return version ? version : "";
}

// Uses m_engine without a check, so the caller must have made one. The main stream is 280x210 at
// 15 frames and 190 kbit/s, the low one 160x120 at 15 frames and 65 kbit/s; both are 4:3, so
// switching between them does not change the picture's shape.
void ZRAgoraLiveKit::SetEncoderPresets() {
    VideoEncoderConfiguration config;
    config.dimensions.width = 280;
    config.dimensions.height = 210;
    config.frameRate = 15;
    config.minFrameRate = -1;
    config.bitrate = 190;
    config.minBitrate = -1;
    config.orientationMode = 0;
    config.degradationPreference = 0;
    config.mirrorMode = 0;
    m_engine->setVideoEncoderConfiguration(config);
    WithParameters([](IRtcEngineParameter* p) {
        SetParameters(p,
                      "{\"che.video.lowBitRateStreamParameter\":{\"width\":%d,\"height\":%d,"
                      "\"frameRate\":%d,\"bitRate\":%d}}",
                      160, 120, 15, 65);
    });
}

// Encoder settings and the local canvas are in place before the preview starts. The second
// argument is ignored.
int ZRAgoraLiveKit::StartPreview(uintptr_t view, int) {
    if (!m_engine) return ERR_NOT_INITIALIZED;
    SetEncoderPresets();
    m_engine->setupLocalVideo(Canvas(view, GetUid()));
    // A repeated call drops the timer of the previous one, so no more than one capture error is
    // pending.
    StopCaptureErrorTimer();
    // A child of the kit, and a QTimer can be started only on the thread it lives in, so
    // StartPreview must be called on the kit's thread.
    m_captureErrorTimer = new QTimer(this);
    m_captureErrorTimer->setObjectName(QStringLiteral("captureErrorTimer"));
    m_captureErrorTimer->setSingleShot(true);
    connect(m_captureErrorTimer, &QTimer::timeout, this, &ZRAgoraLiveKit::OnCaptureErrorTimeout);
    // Runs whatever startPreview() returns. If onCameraReady arrives within the 50 seconds the
    // timer is deleted; otherwise OnCaptureErrorTimeout emits kCameraCaptureError once.
    m_captureErrorTimer->start(kCaptureErrorMs);
    return m_engine->startPreview();
}

// Works without a timer too, since deleting null does nothing. onCameraReady invokes this method
// by its name as a string, so it must stay known to Qt's meta-object system, and a new name has to
// be changed there as well; the compiler will not notice.
void ZRAgoraLiveKit::StopCaptureErrorTimer() {
    delete m_captureErrorTimer.data();
    m_captureErrorTimer = nullptr;
}

void ZRAgoraLiveKit::OnCaptureErrorTimeout() {
    Emit(NewEvent(ZRLiveKitEvent::kCameraCaptureError));
}

// An empty token goes to the engine as null, its form for "no token". The result tells only
// whether the request was taken; the join itself is confirmed later by onJoinChannelSuccess.
int ZRAgoraLiveKit::JoinChannel(uint32_t uid) {
    if (!m_engine) return ERR_NOT_INITIALIZED;
    return m_engine->joinChannel(m_token.empty() ? nullptr : m_token.c_str(),
                                 GetChannelName().c_str(), nullptr, uid);
}

// Unbinds the local view and stops the preview before leaving. The result is that of
// leaveChannel() alone.
int ZRAgoraLiveKit::LeaveChannel() {
    if (!m_engine) return ERR_NOT_INITIALIZED;
    m_engine->setupLocalVideo(Canvas(0, GetUid()));
    m_engine->stopPreview();
    return m_engine->leaveChannel();
}

int ZRAgoraLiveKit::SetupRemoteVideo(uintptr_t view, uint32_t uid) {
    if (!m_engine) return ERR_NOT_INITIALIZED;
    return m_engine->setupRemoteVideo(Canvas(view, uid));
}

int ZRAgoraLiveKit::EnableAudio(bool on) {
    if (!m_engine) return ERR_NOT_INITIALIZED;
    return on ? m_engine->enableAudio() : m_engine->disableAudio();
}

int ZRAgoraLiveKit::EnableVideo(bool on) {
    if (!m_engine) return ERR_NOT_INITIALIZED;
    return on ? m_engine->enableVideo() : m_engine->disableVideo();
}

// The argument says "off" while the parameters say "on": SetLocalCapture(true) sends false for all
// four keys. A call that would not change m_captureOff sends nothing.
void ZRAgoraLiveKit::SetLocalCapture(bool off) {
    if (off == m_captureOff) return;
    const char* on = Bool(!off);
    WithParameters([on](IRtcEngineParameter* p) {
        SetParameters(p,
                      "{\"rtc.video.capture\":%s,\"che.video.local.capture\":%s,"
                      "\"che.video.local.render\":%s,\"che.video.local.send\":%s}",
                      on, on, on, on);
    });
    m_captureOff = off;
}

int ZRAgoraLiveKit::MuteLocalStream(int mediaType, bool mute) {
    if (HasAudio(mediaType)) {
        WithParameters([mute](IRtcEngineParameter* p) {
            SetParameters(p, "{\"rtc.audio.mute_me\":%s,\"che.audio.mute_me\":%s}", Bool(mute),
                          Bool(mute));
        });
    }
    if (HasVideo(mediaType)) {
        // Video muting also switches the capture. With mute true, capture, render and send go to
        // false here, then the text below sets mute_me to true and send to false again; with mute
        // false each value is the opposite.
        SetLocalCapture(mute);
        WithParameters([mute](IRtcEngineParameter* p) {
            SetParameters(p, "{\"rtc.video.mute_me\":%s,\"che.video.local.send\":%s}", Bool(mute),
                          Bool(!mute));
        });
    }
    return -1;
}

// Acts on one user's streams as received here. For uid 42, kAudioAndVideo and mute true,
// {"uid":42,"mute":true} is sent under the audio key and again under the video key; kAudioOnly
// sends only the first and leaves the video as it was.
int ZRAgoraLiveKit::MuteRemoteStream(uint32_t uid, int mediaType, bool mute) {
    WithParameters([&](IRtcEngineParameter* p) {
        const char* format = "{\"uid\":%u,\"mute\":%s}";
        if (HasAudio(mediaType))
            SetParameterObject(p, "rtc.audio.mute_peer", format, uid, Bool(mute));
        if (HasVideo(mediaType))
            SetParameterObject(p, "rtc.video.mute_peer", format, uid, Bool(mute));
    });
    return -1;
}

void ZRAgoraLiveKit::StartAudioPlayout(const std::string& filePath, bool loopback,
                                       int startPosition) {
    if (filePath.empty()) return;
    WithParameters([&](IRtcEngineParameter* p) {
        bool converted = false;
        const std::string path = ConvertedPath(p, filePath, &converted);
        // The start command is sent only with a path the engine could convert. With replace false
        // the file is mixed with the microphone instead of taking its place, and cycle 1 plays it
        // once.
        if (converted) {
            SetParameterObject(p, "che.audio.start_file_as_playout",
                               "{\"filePath\":\"%s\",\"loopback\":%s,\"replace\":%s,\"cycle\":%d}",
                               path.c_str(), Bool(loopback), Bool(false), 1);
        }
        // The start object has no field for the position, so it follows as a parameter of its own.
        p->setInt("che.audio.mixing.file.position", startPosition);
    });
}

// Pausing and resuming are one key set to true or false; stopping has a separate key.
void ZRAgoraLiveKit::PauseAudioPlayout() {
    WithParameters(
        [](IRtcEngineParameter* p) { p->setBool("che.audio.pause_file_as_playout", true); });
}

void ZRAgoraLiveKit::ResumeAudioPlayout() {
    WithParameters(
        [](IRtcEngineParameter* p) { p->setBool("che.audio.pause_file_as_playout", false); });
}

void ZRAgoraLiveKit::StopAudioPlayout() {
    WithParameters(
        [](IRtcEngineParameter* p) { p->setBool("che.audio.stop_file_as_playout", true); });
}

void ZRAgoraLiveKit::PlayEffect(int soundId, const std::string& filePath, int loopCount,
                                bool sendToFarEnd) {
    WithParameters([&](IRtcEngineParameter* p) {
        bool converted = false;
        const std::string path = ConvertedPath(p, filePath, &converted);
        // A path the engine cannot convert is sent as it was given. Pitch 1.0, pan 0.0 and gain
        // 100 play the sound unchanged, centred and at its full volume. send2far is written as 1
        // or 0, not as a JSON boolean.
        SetParameterObject(p, "che.audio.game_play_effect",
                           "{\"soundId\":%d,\"filePath\":\"%s\",\"loopCount\":%d, "
                           "\"pitch\":%lf,\"pan\":%lf,\"gain\":%d, \"send2far\":%d, "
                           "\"startPos\":%d}",
                           soundId, path.c_str(), loopCount, 1.0, 0.0, 100, sendToFarEnd ? 1 : 0,
                           0);
    });
}

void ZRAgoraLiveKit::StopEffect(int soundId) {
    WithParameters(
        [soundId](IRtcEngineParameter* p) { p->setInt("che.audio.game_stop_effect", soundId); });
}

void ZRAgoraLiveKit::StopAllEffects() {
    WithParameters(
        [](IRtcEngineParameter* p) { p->setBool("che.audio.game_stop_all_effects", true); });
}

// Stream 0 is the high one and 1 the low one. For uid 42 and high false, both keys get
// {"uid":42,"stream":1}.
void ZRAgoraLiveKit::SetRemoteVideoStreamType(bool high, uint32_t uid) {
    const int stream = high ? 0 : 1;
    WithParameters([&](IRtcEngineParameter* p) {
        SetParameters(p,
                      "{\"rtc.video.set_remote_video_stream\":{\"uid\":%u,\"stream\":%d}, "
                      "\"che.video.setstream\":{\"uid\":%u,\"stream\":%d}}",
                      uid, stream, uid, stream);
    });
}

// An unknown type, or one whose model does not exist yet, leaves the map empty and so gives an
// empty list.
std::vector<ZRDeviceInfo> ZRAgoraLiveKit::GetDeviceList(int deviceType) {
    AgoraDeviceMap devices;
    if (deviceType == ZRDeviceInfo::kCamera && m_cameraModel)
        devices = m_cameraModel->GetDeviceList();
    else if (deviceType == ZRDeviceInfo::kRecording && m_recordingModel)
        devices = m_recordingModel->GetDeviceList();
    else if (deviceType == ZRDeviceInfo::kPlayback && m_playoutModel)
        devices = m_playoutModel->GetDeviceList();
    std::vector<ZRDeviceInfo> list;
    for (const auto& d : devices) list.push_back({d.first, d.second, deviceType});
    return list;
}

// Only the type and the id of the entry are used: the type picks the model and the id goes to it.
bool ZRAgoraLiveKit::SetDevice(const ZRDeviceInfo& device) {
    switch (device.type) {
        case ZRDeviceInfo::kCamera:
            return m_cameraModel && m_cameraModel->SetDevice(device.id);
        case ZRDeviceInfo::kRecording:
            return m_recordingModel && m_recordingModel->SetDevice(device.id);
        case ZRDeviceInfo::kPlayback:
            return m_playoutModel && m_playoutModel->SetDevice(device.id);
        default:
            return false;
    }
}

// May be called again: with no engine left it does nothing and returns 0.
int ZRAgoraLiveKit::Destroy() {
    qInfo() << "ZRAgoraLiveKit::Destroy()";
    if (m_engine) {
        qInfo() << "ZRAgoraLiveKit::Destroy() 1";
        // The synchronous form waits for the engine to shut down, so no callback reaches the kit
        // afterwards. For the same reason this must not be called from within an engine callback,
        // which would wait for itself.
        m_engine->release(true);
        m_engine = nullptr;
        qInfo() << "ZRAgoraLiveKit::Destroy() 2";
    }
    return 0;
}

bool ZRAgoraLiveKit::StartDeviceTest(bool start, uintptr_t window) {
    return m_cameraModel && m_cameraModel->StartDeviceTest(start, window);
}

void ZRAgoraLiveKit::OnHandlerEvent(ZRLiveKitEvent* event) {
    Emit(event);
}

// Runs on the kit's thread for handler events and the capture timer, but on engine threads for the
// callbacks below, so listeners must expect signals from both. The caller must not touch the event
// afterwards, as it may already be deleted.
void ZRAgoraLiveKit::Emit(ZRLiveKitEvent* event) {
    // The receiver owns the event; without one (the device check) nobody would free it.
    static const QMetaMethod signal = QMetaMethod::fromSignal(&ZRBaseLiveKit::signal_EventReceived);
    if (!isSignalConnected(signal)) {
        delete event;
        return;
    }
    emit signal_EventReceived(event);
}

// Turns the engine's scale, where 1 is best and 6 is worst, into a level where more is better: 1
// gives 5, 5 gives 1 and 6 gives 0. Quality 0 means unknown; it would give 6 and is therefore
// shown as 0.
int ZRAgoraLiveKit::NetStatusLevel(int txQuality) {
    const int level = 6 - txQuality;
    return level > 5 ? 0 : level;
}

// --- Engine callbacks (engine threads) ---------------------------------------------------------

void ZRAgoraLiveKit::onWarning(int warn, const char* msg) {
    ZRAgoraEventHandler::Instance()->onWarning(warn, msg);
}

void ZRAgoraLiveKit::onError(int err, const char* msg) {
    ZRAgoraEventHandler::Instance()->onError(err, msg);
}

void ZRAgoraLiveKit::onJoinChannelSuccess(const char* channel, uid_t uid, int elapsed) {
    ZRAgoraQosEvent event(kAgoraJoinChannelSuccess);
    // A null value is enough here, as FillEventParams starts from an empty object when it is not
    // given one.
    event.FillEventParams(Json::Value());
    ZRPW::ZRPWQosManager::Instance().RecordEvent(event);
    ZRAgoraEventHandler::Instance()->onJoinChannelSuccess(channel, uid, elapsed);
}

// Takes back the offline status that onConnectionLost reported; the first join does not report a
// status.
void ZRAgoraLiveKit::onRejoinChannelSuccess(const char* channel, uid_t uid, int elapsed) {
    ZRNativeRoomToolHelper::Instance()->NotifyOnlineStatus(true);
    ZRAgoraEventHandler::Instance()->onRejoinChannelSuccess(channel, uid, elapsed);
}

void ZRAgoraLiveKit::onUserJoined(uid_t uid, int elapsed) {
    Emit(NewEvent(ZRLiveKitEvent::kUserJoined, uid));
    ZRAgoraEventHandler::Instance()->onUserJoined(uid, elapsed);
}

void ZRAgoraLiveKit::onUserOffline(uid_t uid, int reason) {
    Emit(NewEvent(ZRLiveKitEvent::kUserOffline, uid));
    ZRAgoraEventHandler::Instance()->onUserOffline(uid, reason);
}

void ZRAgoraLiveKit::onConnectionLost() {
    ZRNativeRoomToolHelper::Instance()->NotifyOnlineStatus(false);
}

void ZRAgoraLiveKit::onRtcStats(const RtcStats& stats) {
    ZRNativeRoomToolHelper::Instance()->NotifyCpuUsage(RoundHalfUp(stats.cpuTotalUsage));
    ZRAgoraEventHandler::Instance()->onRtcStats(stats);
}

void ZRAgoraLiveKit::onNetworkQuality(uid_t uid, int txQuality, int rxQuality) {
    // The level comes from the sending side alone; rxQuality goes only to the handler.
    ZRNativeRoomToolHelper::Instance()->NotifyNetStatus(NetStatusLevel(txQuality));
    ZRAgoraEventHandler::Instance()->onNetworkQuality(uid, txQuality, rxQuality);
}

void ZRAgoraLiveKit::onLocalVideoStats(const LocalVideoStats& stats) {
    ZRAgoraEventHandler::Instance()->onLocalVideoStats(stats);
}

void ZRAgoraLiveKit::onRemoteVideoStats(const RemoteVideoStats& stats) {
    ZRAgoraEventHandler::Instance()->onRemoteVideoStats(stats);
}

void ZRAgoraLiveKit::onRemoteAudioStats(const RemoteAudioStats& stats) {
    ZRNativeRoomToolHelper* tools = ZRNativeRoomToolHelper::Instance();
    tools->NotifyDelay(stats.networkTransportDelay);
    tools->NotifyLostRate(stats.audioLossRate);
    ZRAgoraEventHandler::Instance()->onRemoteAudioStats(stats);
}

void ZRAgoraLiveKit::onAudioVolumeIndication(const AudioVolumeInfo* speakers,
                                             unsigned int speakerNumber, int totalVolume) {
    ZRLiveKitEvent* event = NewEvent(ZRLiveKitEvent::kVolumeIndication);
    // A null speaker array gives an event without volumes, which is still sent. If a uid came
    // twice, the later volume would stand.
    for (unsigned int i = 0; speakers && i < speakerNumber; ++i)
        event->volumes[speakers[i].uid] = static_cast<int>(speakers[i].volume);
    Emit(event);
    ZRAgoraEventHandler::Instance()->onAudioVolumeIndication(speakers, speakerNumber, totalVolume);
}

void ZRAgoraLiveKit::onUserMuteAudio(uid_t uid, bool muted) {
    ZRLiveKitEvent* event = NewEvent(ZRLiveKitEvent::kRemoteAudioMuted);
    // The user is the key in muteFlags, while event->uid stays 0, unlike in the joined and offline
    // events. The video counterpart below does the same.
    event->muteFlags[uid] = muted;
    Emit(event);
    ZRAgoraEventHandler::Instance()->onUserMuteAudio(uid, muted);
}

void ZRAgoraLiveKit::onUserMuteVideo(uid_t uid, bool muted) {
    ZRLiveKitEvent* event = NewEvent(ZRLiveKitEvent::kRemoteVideoMuted);
    event->muteFlags[uid] = muted;
    Emit(event);
    ZRAgoraEventHandler::Instance()->onUserMuteVideo(uid, muted);
}

void ZRAgoraLiveKit::onCameraReady() {
    // The timer belongs to the GUI thread.
    QMetaObject::invokeMethod(this, "StopCaptureErrorTimer", Qt::QueuedConnection);
}
